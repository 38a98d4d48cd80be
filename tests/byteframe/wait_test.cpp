// The byte wait under the frames: a time-out is told only after a look made once the time was up, so
// an answer that came while the waiting thread was held (a busy machine) is taken, not lost.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "byteframe/line.h"
#include "platform/clock.h"
#include "platform/late_look_port.h"

namespace bftest {
namespace {

using namespace tarvix;
using fakes::LateLookCase;

using ByteWait = fakes::LateLookTest;

TEST_P(ByteWait, TimesOutOnlyAfterALookPastTheTimeOut) {
    const LateLookCase& c = GetParam();
    bf::Line line;
    line.UsePort(std::make_unique<fakes::LateLookPort>(clock_, c.plan, looks_));
    ASSERT_NE(line.ComInit(1, 115200), -1);
    uint8_t byte = 0xFF;
    EXPECT_EQ(line.WaitByte(&byte, fakes::kLateLookTimeoutMs, nullptr), c.taken);
    if (c.taken) {
        EXPECT_EQ(byte, 0x00);
    }
    ASSERT_FALSE(looks_.empty());
    if (!c.taken) {
        EXPECT_GE(looks_.back(), fakes::kLateLookTimeoutMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ByteWait, ::testing::ValuesIn(fakes::kLateLookCases), fakes::LateLookName);

}  // namespace
}  // namespace bftest
