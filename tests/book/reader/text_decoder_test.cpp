/*
 * Checks the GB18030 decoder's validity answer against hand-picked byte strings and against iconv
 * on many random strings. iconv_takes converts the whole input once and counts it as valid when
 * iconv reports no error, so it serves as a second reference beside the decoder.
 */
#include "book/reader/text_decoder.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>

namespace vardelle::book {
namespace {

// What iconv itself says of the bytes, the way a decoder checked them before it learned
// GB18030's byte ranges.
bool iconv_takes(std::string_view bytes) {
    const iconv_t handle = iconv_open("UTF-8", "GB18030");
    EXPECT_NE(handle, reinterpret_cast<iconv_t>(-1));
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    // Each GB18030 character of one, two or four bytes becomes at most four UTF-8 bytes, so this
    // buffer never runs out and a failure can only come from the input bytes.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* out_at = out.data();
    std::size_t out_left = out.size();
    // iconv returns (size_t)-1 for an invalid sequence and also for an incomplete one at the end
    // of input, so the cut-off cases count as invalid here too.
    const bool taken = iconv(handle, &in, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1);
    iconv_close(handle);
    return taken;
}

TEST(TextDecoder, Gb18030ValidityByCase) {
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"ASCII", "abc\r\n", true},
        {"two-byte characters", "\xB5\xDA\xD2\xBB\xD5\xC2", true},
        {"a four-byte character (U+0080)", "a\x81\x30\x81\x30z", true},
        {"a four-byte character beyond the plane (U+10000)", "\x90\x30\x81\x30", true},
        {"a four-byte code assigned to nothing", "\x84\x31\xA5\x30", false},
        {"a lead byte cut off at the end", "ab\xB5", false},
        {"a four-byte code cut off", "\x81\x30\x81", false},
        {"0x80 alone", "a\x80", false},
        {"0xFF alone", "\xFF" "a", false},
        {"a lead byte before a control character", "\xB5\x0A", false},
        {"a lead byte before 0x7F", "\xB5\x7F", false},
        {"a digit pair with no lead between", "\x81\x30\x30\x30", false},
    };
    auto decoder = TextDecoder::open(TextEncoding::gb18030);
    ASSERT_TRUE(decoder);
    for (const Case& each : cases) {
        EXPECT_EQ(decoder->valid(each.bytes), each.valid) << each.what;
        // Checking each case against iconv as well keeps the table's expected answers tied to the
        // reference.
        EXPECT_EQ(iconv_takes(each.bytes), each.valid) << each.what << " (iconv)";
    }
}

// Bytes drawn mostly from GB18030's ranges, so that most strings are nearly valid and the
// few faults fall anywhere: the decoder agrees with iconv on every one.
TEST(TextDecoder, Gb18030ValidityAgreesWithIconv) {
    auto decoder = TextDecoder::open(TextEncoding::gb18030);
    ASSERT_TRUE(decoder);
    // The fixed seed makes any failing string reproducible from run to run.
    std::mt19937 random(26);
    const auto byte_in = [&](int low, int high) {
        return static_cast<char>(std::uniform_int_distribution<int>(low, high)(random));
    };
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        const int pieces = std::uniform_int_distribution<int>(1, 6)(random);
        for (int piece = 0; piece < pieces; ++piece) {
            // Of ten outcomes, two give printable ASCII, four the shape of a two-byte character,
            // two the shape of a four-byte code, and two any byte at all.
            switch (std::uniform_int_distribution<int>(0, 9)(random)) {
                case 0:
                case 1:
                    bytes += byte_in(0x20, 0x7E);
                    break;
                case 2:
                case 3:
                case 4:
                case 5:
                    bytes += byte_in(0x81, 0xFE);
                    bytes += byte_in(0x40, 0xFE);
                    break;
                case 6:
                case 7:
                    bytes += byte_in(0x81, 0xFE);
                    bytes += byte_in(0x30, 0x39);
                    bytes += byte_in(0x81, 0xFE);
                    bytes += byte_in(0x30, 0x39);
                    break;
                default:
                    bytes += byte_in(0, 0xFF);
                    break;
            }
        }
        const bool expected = iconv_takes(bytes);
        valid += expected ? 1 : 0;
        // ASSERT stops at the first disagreement and prints the bytes that caused it.
        ASSERT_EQ(decoder->valid(bytes), expected) << testing::PrintToString(bytes);
    }
    // Both answers come up often enough for the comparison to mean something.
    EXPECT_GT(valid, 2000);
    // These bounds are 10% and 90% of the 20000 rounds.
    EXPECT_LT(valid, 18000);
}

}  // namespace
}  // namespace vardelle::book
