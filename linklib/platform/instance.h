// The instance guard's data: 8 bytes shared by every process that has the library loaded, zero when
// the first of them maps it and gone after the last one unloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tarvix::platform {

struct SharedInstanceData {
    std::atomic<uint32_t> count;
    std::atomic<uint32_t> window;
};
static_assert(sizeof(SharedInstanceData) == 8);

// Maps the shared data (idempotent); nullptr when the mapping failed.  The name is taken from
// TARVIX_SHM_NAME when set (tests), else a per-user default.
SharedInstanceData* AttachInstanceData();
// Unmaps it; the last process removes it.
void DetachInstanceData();
// Removes what an instance name (as TARVIX_SHM_NAME gives it) leaves on the system between its
// processes: on Linux its two lock files and its shared data, on Windows nothing.  Only for a name
// that no process uses any more, such as a test's own once its processes have ended.  The library
// never removes the lock files itself: a process that opened one just before its removal would lock
// a file that the next process no longer finds, and the two would each take themselves for alone.
// A host's default name is one per user, so its files do not pile up.
void RemoveInstanceTraces(const std::string& name);

}  // namespace tarvix::platform
