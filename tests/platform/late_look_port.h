// A serial port for the waits' time-outs, on a fake clock: its wait for input lets the clock run to the
// wait's end, and the first look that finds nothing can hold the reader that long again, as a busy
// machine holds a thread between two of its steps, while a byte arrives meanwhile.  It notes the clock
// at every look.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"

namespace tarvix::fakes {

class LateLookPort final : public platform::SerialPort {
  public:
    struct Plan {
        uint32_t hold_ms = 0;        // how long the first empty look holds the reader (0: not at all)
        bool byte_meanwhile = true;  // a byte arrives while it is held
    };
    LateLookPort(platform::FakeClock& clock, Plan plan, std::vector<uint32_t>& looks)
        : clock_(clock), plan_(plan), looks_(looks) {}

    bool Open(const std::string&, uint32_t) override { return open_ = true; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool SetBaudRate(uint32_t) override { return true; }
    size_t QueuedBytes() override { return input_.size(); }
    bool TakeLineErrors() override { return false; }
    void Purge() override { input_.clear(); }
    size_t ReadAvailable(uint8_t* buffer, size_t size) override {
        looks_.push_back(clock_.TickMs());
        if (input_.empty() && plan_.hold_ms != 0) {
            clock_.Advance(plan_.hold_ms);
            if (plan_.byte_meanwhile) input_.push_back(0x00);
            plan_.hold_ms = 0;
            return 0;
        }
        size_t n = 0;
        for (; n < size && !input_.empty(); ++n) {
            buffer[n] = input_.front();
            input_.pop_front();
        }
        return n;
    }
    bool WaitReadable(uint32_t timeout_ms, const std::atomic<bool>*) override {
        if (input_.empty()) clock_.Advance(timeout_ms);
        return !input_.empty();
    }
    size_t Write(const uint8_t*, size_t size, uint32_t) override { return size; }

  private:
    platform::FakeClock& clock_;
    Plan plan_;
    std::vector<uint32_t>& looks_;
    std::deque<uint8_t> input_;
    bool open_ = false;
};

// The cases of a wait of 50 ms on such a port, as both families' waits meet them.
struct LateLookCase {
    const char* name;
    LateLookPort::Plan plan;
    bool taken;  // the wait gives the byte
};
constexpr uint32_t kLateLookTimeoutMs = 50;
inline const LateLookCase kLateLookCases[] = {
    {"HeldPastTheTimeOutWhileTheAnswerCame", {80, true}, true},
    {"HeldWithinTheTimeOutWhileTheAnswerCame", {20, true}, true},
    {"HeldPastTheTimeOutAndNothingCame", {80, false}, false},
    {"NothingCame", {0, false}, false},
};
inline std::string LateLookName(const ::testing::TestParamInfo<LateLookCase>& info) {
    return info.param.name;
}

// A wait's test on the fake clock, each case of the table: the ports it gives note their looks here.
class LateLookTest : public ::testing::TestWithParam<LateLookCase> {
  protected:
    void SetUp() override { platform::SetClock(&clock_); }
    void TearDown() override { platform::SetClock(nullptr); }
    platform::FakeClock clock_;
    std::vector<uint32_t> looks_;
};

}  // namespace tarvix::fakes
