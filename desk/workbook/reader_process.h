// A program run as a child process of the desk, bounded in memory, processor time, wall time and the
// size of what it writes on its standard output, which is its answer.  The desk reads .xls files this
// way (see XlsReader in workbook.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace desk {

// Whether this build runs under AddressSanitizer, which changes how a child is bounded and how it ends
// on a fault the sanitizer catches (exit status 1 after its report, not the signal).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

struct ChildLimits {
    uint64_t memory_bytes;  // address space; resident size where the desk is built with AddressSanitizer
    unsigned cpu_seconds;
    std::chrono::milliseconds wall;
    size_t output_bytes;
};

struct ChildEnd {
    enum class How {
        Exited,          // code: its exit status
        Signalled,       // code: the signal that ended it
        TimedOut,        // killed at the wall-time limit
        OutputTooLarge,  // killed when its output passed the limit
        NotStarted,      // code: the errno of the failure
    };
    How how = How::NotStarted;
    int code = 0;
    std::string output;  // what it wrote on its standard output
    // Processor time (user and system) the child used, as its end reports it; 0 when it was not
    // waited for.
    std::chrono::milliseconds cpu_time{0};
    // Signalled only: the signal came with the processor-time limit, which the child had used up; a
    // SIGKILL or SIGXCPU it got before that came from outside (another process, or the system short
    // of memory).
    bool at_cpu_limit = false;
};

// Runs argv[0] (a path) with argv, standard input from /dev/null, standard error the desk's own, in a
// process group of its own, with nothing else of the desk's open files, and waits for its end within
// the limits; idle, when given, is called every 20 ms or so meanwhile.  The child and anything it
// started are killed when a limit is passed, when the desk ends or when idle throws.
ChildEnd RunBounded(const std::vector<std::string>& argv, const ChildLimits& limits,
                    const std::function<void()>& idle);

// The first of the given paths, each relative to dir, that is an executable file; empty when none is.
std::string FindExecutable(const std::string& dir, const std::vector<std::string>& relative_paths);

}  // namespace desk
