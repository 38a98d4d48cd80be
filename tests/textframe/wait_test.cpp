// The byte wait of the text-frame line: a time-out is told only after a look made once the time was
// up, so an answer that came while the waiting thread was held (a busy machine) is taken, not lost.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/late_look_port.h"
#include "textframe/serial_line.h"

namespace tarvix {
namespace {

using fakes::LateLookCase;

using TextWait = fakes::LateLookTest;

TEST_P(TextWait, TimesOutOnlyAfterALookPastTheTimeOut) {
    const LateLookCase& c = GetParam();
    tf::SerialLine line;
    line.UsePort(std::make_unique<fakes::LateLookPort>(clock_, c.plan, looks_));
    ASSERT_TRUE(line.Open(1, 115200));
    uint8_t byte = 0xFF;
    EXPECT_EQ(line.ReadByte(&byte, fakes::kLateLookTimeoutMs, false) == tf::ReadByteOk, c.taken);
    if (c.taken) {
        EXPECT_EQ(byte, 0x00);
    }
    ASSERT_FALSE(looks_.empty());
    if (!c.taken) {
        EXPECT_GE(looks_.back(), fakes::kLateLookTimeoutMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TextWait, ::testing::ValuesIn(fakes::kLateLookCases), fakes::LateLookName);

}  // namespace
}  // namespace tarvix
