// The pure parts of the text-frame family: frames, checks, digits, command packets, file entries,
// dates and short names, checked against the byte vectors the handheld's firmware expects.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "textframe/commands.h"
#include "textframe/file_info.h"
#include "textframe/frame_codec.h"
#include "textframe/short_name.h"

namespace tarvix::tf {
namespace {

using codec::FrameDecoder;

// Runs the encoder into a stack buffer of kMaxFrame bytes, the size the longest frame test shows
// any 256-byte block fits in, and returns only the n bytes written.
std::string Encode(uint32_t number, const std::string& payload) {
    uint8_t out[codec::kMaxFrame];
    const size_t n =
        codec::EncodeFrame(number, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), out);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Feeds the line one byte at a time, as a serial read would, and hands back the decoder so a test
// can call Finish() and read the number and payload.
FrameDecoder Decode(const std::string& line) {
    FrameDecoder d;
    for (char c : line) d.Feed(static_cast<uint8_t>(c));
    return d;
}

// Pins the check of the nine digits "123456789" and the exact bytes of the abort frame, both built
// by the encoder and held as the kAbortFrame constant.
TEST(FrameCodec, GoldenVectors) {
    const std::string digits = "123456789";
    EXPECT_EQ(codec::Crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x31C3);
    EXPECT_EQ(Encode(codec::kAbortBlock, ""), "#00000000$10C6");
    EXPECT_EQ(std::string(codec::kAbortFrame.begin(), codec::kAbortFrame.end()), "#00000000$10C6");
    // Numbers and checks are written lowest digit first.
    EXPECT_EQ(Encode(1, "A").substr(0, 9), "#10000000");
    EXPECT_EQ(Encode(0xFFFFFFFF, "").substr(0, 10), "#FFFFFFFF$");
    // Low digit first, 0x12345678 has its nibbles 8,7,6,5,4,3,2,1 written in that order, which
    // gives "87654321" after the '#'.
    EXPECT_EQ(Encode(0x12345678, "").substr(1, 8), "87654321");
}

TEST(FrameCodec, EscapesAndTheLongestFrame) {
    // The frame header takes 9 bytes ('#' and eight number digits), so the escaped payload starts
    // at offset 9: '@' becomes "@A", '#' "@B" and '$' "@C".
    EXPECT_EQ(Encode(1, "a@b#c$d").substr(9, 10), "a@Ab@Bc@Cd");
    const std::string hashes(256, '#');
    // Every '#' escapes to two bytes, so 256 of them give 512 payload bytes; with '#', 8 number
    // digits, '$' and 4 check digits that is 526, and the test requires kMaxFrame to equal it.
    EXPECT_EQ(Encode(1, hashes).size(), codec::kMaxFrame);
    // The check covers the escaped form as it travels.
    const std::string frame = Encode(7, "@#$");
    // The check runs from the leading '#' up to but not including '$', over the payload in its
    // escaped form.
    const uint16_t crc = codec::Crc16(reinterpret_cast<const uint8_t*>(frame.data()), frame.find('$'));
    uint8_t digits[4];
    codec::FormatHex(crc, 4, digits);
    EXPECT_EQ(frame.substr(frame.size() - 4), std::string(digits, digits + 4));
}

TEST(FrameCodec, DecodesWhatItEncodes) {
    std::string payload;
    // All 256 byte values, the three framing bytes among them, so the round trip exercises every
    // escape.
    for (int i = 0; i < 256; ++i) payload.push_back(static_cast<char>(i));
    FrameDecoder d = Decode(Encode(42, payload));
    ASSERT_EQ(d.Finish(), FrameDecoder::Ok);
    EXPECT_EQ(d.number(), 42u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.payload()), d.payload_size()), payload);
}

TEST(FrameDecoder, Outcomes) {
    struct Case {
        const char* what;
        std::string line;
        int outcome;
    };
    std::string bad_check = Encode(1, "data");
    // Changing the last check digit to '1' if it was '0' and to '0' otherwise guarantees it
    // differs from the right one.
    bad_check.back() = bad_check.back() == '0' ? '1' : '0';
    // Inserting one byte inside a frame that already carries 256 payload bytes gives 257 bytes
    // before '$', one more than a block.
    const std::string overlong = Encode(1, std::string(256, 'x')).insert(100, 1, 'y');
    const Case cases[] = {
        {"nothing", "", FrameDecoder::Nothing},
        {"junk only", "xyz", FrameDecoder::Garbled},
        {"cut short", Encode(1, "data").substr(0, 12), FrameDecoder::Garbled},
        {"wrong check", bad_check, FrameDecoder::BadCheck},
        {"more than a block", overlong, FrameDecoder::Garbled},
        {"a byte after the check", Encode(1, "data") + "x", FrameDecoder::Garbled},
        {"junk before the frame", "zz" + Encode(1, "data"), FrameDecoder::Ok},
        {"a new frame restarts", Encode(1, "data").substr(0, 8) + Encode(2, "ok"), FrameDecoder::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(c.line).Finish(), c.outcome);
    }
    // Only upper-case letters are check digits.
    std::string lower = Encode(3, "\x01");
    for (size_t i = lower.size() - 4; i < lower.size(); ++i)
        lower[i] = static_cast<char>(std::tolower(lower[i]));
    if (lower != Encode(3, "\x01")) {
        EXPECT_EQ(Decode(lower).Finish(), FrameDecoder::BadCheck);
    }
}

TEST(FrameDecoder, UnusualEscapes) {
    // '@' before an ordinary byte yields that byte; '@' before '$' leaves the escape open and ends
    // the payload.  The check is taken over the bytes as they were on the line.
    auto framed = [](const std::string& body) {
        // The number digits are written by hand, low digit first, for the number 1, and the body
        // goes in unescaped, so the decoder sees escape sequences the encoder never produces.
        std::string f = "#10000000" + body;
        const uint16_t crc = codec::Crc16(reinterpret_cast<const uint8_t*>(f.data()), f.size());
        uint8_t digits[4];
        codec::FormatHex(crc, 4, digits);
        return f + "$" + std::string(digits, digits + 4);
    };
    FrameDecoder d = Decode(framed("@Dx"));
    ASSERT_EQ(d.Finish(), FrameDecoder::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.payload()), d.payload_size()), "Dx");
    d = Decode(framed("ab@"));
    ASSERT_EQ(d.Finish(), FrameDecoder::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.payload()), d.payload_size()), "ab");
}

TEST(CommandPacket, LayoutAndStatusReplies) {
    const std::string text(25, 'T');
    auto packet = BuildCommandPacket(CmdShowText, 0, static_cast<uint16_t>(text.size()),
                                     reinterpret_cast<const uint8_t*>(text.data()));
    // The 25-byte text is cut to 20: byte 2 carries the length actually sent and the data starts
    // at byte 4.
    EXPECT_EQ(packet[0], 73);
    EXPECT_EQ(packet[2], 20);
    EXPECT_EQ(packet[3], 0);
    EXPECT_EQ(std::string(packet.begin() + 4, packet.end()), std::string(20, 'T'));
    packet = BuildCommandPacket(CmdShowText, 0, 5, reinterpret_cast<const uint8_t*>("hello"));
    EXPECT_EQ(packet[2], 5);
    // A 5-byte text is padded with zeros to the same 20-byte data area, so bytes 9 onward are all
    // zero.
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 9, packet.end()), std::vector<uint8_t>(15, 0));

    // The sweep over sub-commands 0 to 63 checks that CmdFile expects a status reply for exactly
    // seven of them, and that CmdUploadEnd expects one for every sub-command.
    for (int sub = 0; sub < 64; ++sub) {
        const bool expected =
            sub == 2 || sub == 3 || sub == 4 || sub == 5 || sub == 12 || sub == 13 || sub == 33;
        EXPECT_EQ(HasStatusReply(CmdFile, static_cast<uint8_t>(sub)), expected) << sub;
        EXPECT_TRUE(HasStatusReply(CmdUploadEnd, static_cast<uint8_t>(sub)));
    }
    EXPECT_FALSE(HasStatusReply(CmdLinkTest, 0));
}

TEST(FileEntries, DateAndTimeWords) {
    uint16_t date = 0;
    uint16_t time = 0;
    // The text is "YYYY-MM-DD" followed at once by "hh:mm:ss", 18 characters; the date word is
    // (year-1980)<<9 | month<<5 | day and the time word is hour<<11 | minute<<5 | second/2, so 48
    // seconds store as 24.
    ParseDateTime("2010-06-2107:11:48", &date, &time);
    EXPECT_EQ(date, (30 << 9) | (6 << 5) | 21);
    EXPECT_EQ(time, (7 << 11) | (11 << 5) | 24);
    ParseDateTime("1979-12-3123:59:59", &date, &time);
    // Before 1980 the year part goes negative and wraps: (-1<<9) in 16 bits is 0xFE00, and with
    // 12<<5 and 31 this gives 0xFF9F.
    EXPECT_EQ(date, 0xFF9F);
    EXPECT_EQ(time, (23 << 11) | (59 << 5) | 29);
}

TEST(FileEntries, ReplyToRecord) {
    uint8_t reply[kFileInfoReplySize] = {};
    reply[0] = 1;
    // The name field runs over bytes 1 to 32 with no terminator; the record keeps 31 of those
    // characters and ends them with a NUL.
    std::memset(reply + 1, 'N', 32);  // a name without terminator
    // Bytes 33 to 36 hold the size lowest byte first, so 78 56 34 12 reads as 0x12345678.
    reply[33] = 0x78;
    reply[34] = 0x56;
    reply[35] = 0x34;
    reply[36] = 0x12;
    reply[37] = kKindFolder;
    std::memcpy(reply + 38, "2010-06-2107:11:48", 18);
    HcFileRecord record{};
    ASSERT_TRUE(ParseFileInfoReply(reply, &record));
    EXPECT_EQ(std::string(record.name), std::string(31, 'N'));
    // The unary plus hands EXPECT_EQ a plain value rather than a reference to the record's member.
    EXPECT_EQ(+record.size, 0x12345678u);
    EXPECT_EQ(record.kind, kKindFolder);
    EXPECT_EQ(+record.date, (30 << 9) | (6 << 5) | 21);
    // With a first byte of 0xFF the same reply is refused.
    reply[0] = 0xFF;
    EXPECT_FALSE(ParseFileInfoReply(reply, &record));
}

TEST(Names, ShortNamesAndNameParts) {
    const std::pair<const char*, const char*> cases[] = {
        {"\\APP\\LONGFILENAME.TXT", "\\APP\\LONGFI~1.TXT"},
        {"\\APP\\DATA.JSON", "\\APP\\DATA.JSO"},
        {"\\APP\\ABCDEFGH.TXT", "\\APP\\ABCDEFGH.TXT"},
        {"\\APP\\README", "\\APP\\README"},
        {"\\APP\\NAME.", "\\APP\\NAME."},
        {"\\APP\\VERYLONGNAME.", "\\APP\\VERYLO~1."},
        {"./longfilename.txt", "./long~1.txt"},
        {"longfilename.txt", "longfi~1.txt"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(MakeShortName(name), expected) << name;
    // Both '\\' and '/' end a folder part, and a name with neither comes back unchanged.
    EXPECT_EQ(NameFromPath("C:\\data\\A.DBF"), "A.DBF");
    EXPECT_EQ(NameFromPath("\\APP\\DATA.TXT"), "DATA.TXT");
    EXPECT_EQ(NameFromPath("dir/x.bin"), "x.bin");
    EXPECT_EQ(NameFromPath("plain"), "plain");
}

}  // namespace
}  // namespace tarvix::tf
