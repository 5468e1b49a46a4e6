#include "text/codepage.h"

#include <gtest/gtest.h>

#include <random>

namespace vardelle::text {
namespace {

// 小说 in GBK and in UTF-8.
constexpr std::string_view kNovelGbk = "\xD0\xA1\xCB\xB5";
constexpr std::string_view kNovelUtf8 = "\xE5\xB0\x8F\xE8\xAF\xB4";

struct ConversionCase {
    const char* name;
    std::string input;
    std::string expected;
};

class Cp936ToUtf8 : public testing::TestWithParam<ConversionCase> {};
TEST_P(Cp936ToUtf8, Converts) { EXPECT_EQ(cp936_to_utf8(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Cp936ToUtf8,
    testing::Values(
        ConversionCase{"ascii", "abc <a href=\"x\">", "abc <a href=\"x\">"},
        ConversionCase{"double_byte", std::string(kNovelGbk), std::string(kNovelUtf8)},
        ConversionCase{"empty", "", ""},
        ConversionCase{"euro_sign", "\x80", "\xE2\x82\xAC"},
        ConversionCase{"invalid_byte", "a\xFF" "b\xFF" "c", "a?b?c"},
        // A lead byte whose next byte cannot be a trail byte: only the lead is refused.
        ConversionCase{"lead_without_trail", "\x81 x", "? x"},
        ConversionCase{"lead_at_end", std::string("ab\xD0", 3), "ab?"},
        ConversionCase{"stops_at_zero", std::string("ab\0\xD0\xA1", 5), "ab"},
        ConversionCase{"cr_lf_kept", "a\r\nb", "a\r\nb"}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

class Utf8ToCp936 : public testing::TestWithParam<ConversionCase> {};
TEST_P(Utf8ToCp936, Converts) { EXPECT_EQ(utf8_to_cp936(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToCp936,
    testing::Values(
        ConversionCase{"double_byte", std::string(kNovelUtf8), std::string(kNovelGbk)},
        ConversionCase{"euro_sign", "\xE2\x82\xAC", "\x80"},
        // Thai ก (U+0E01) and an emoji have no place in code page 936.
        ConversionCase{"unrepresentable", "a\xE0\xB8\x81" "b", "a?b"},
        ConversionCase{"four_byte_unrepresentable", "\xF0\x9F\x98\x80!", "?!"},
        ConversionCase{"invalid_byte", "\xC3(", "?("},
        ConversionCase{"overlong", "\xC0\xAF", "??"},
        ConversionCase{"encoded_surrogate", "\xED\xA0\x80x", "???x"},
        ConversionCase{"cut_off_at_end", "ok\xE5\xB0", "ok?"},
        ConversionCase{"lone_continuation", "a\x80" "b", "a?b"},
        ConversionCase{"stops_at_zero", std::string("x\0y", 3), "x"},
        ConversionCase{"many_errors_never_stop", "\xFF\xFE\xFD" "end", "???end"}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST(CodePage, EveryDoubleByteCharacterRoundTrips) {
    // Walk the whole GBK double-byte range; every character that converts to something
    // other than "?" must come back as the same two bytes.
    int converted = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = cp936_to_utf8(gbk);
            if (utf8 == "?") continue;
            ++converted;
            ASSERT_EQ(utf8_to_cp936(utf8), gbk) << std::hex << lead << ' ' << trail;
            ASSERT_EQ(utf16_to_cp936(cp936_to_utf16(gbk)), gbk) << std::hex << lead << ' ' << trail;
        }
    }
    // GBK holds 21,886 characters; CP936 maps nearly all of its double-byte codes.
    EXPECT_GT(converted, 21000);
}

TEST(CodePage, LongTextWithScatteredErrorsKeepsEverythingElse) {
    std::mt19937 random(7);
    std::string gbk;
    std::string expected_utf8;
    for (int i = 0; i < 20000; ++i) {
        switch (random() % 3) {
            case 0: gbk += "ab"; expected_utf8 += "ab"; break;
            case 1: gbk += kNovelGbk; expected_utf8 += kNovelUtf8; break;
            default: gbk += '\xFF'; expected_utf8 += '?'; break;
        }
    }
    EXPECT_EQ(cp936_to_utf8(gbk), expected_utf8);
}

TEST(CodePage, Utf16ForTheWindows) {
    EXPECT_EQ(cp936_to_utf16(std::string(kNovelGbk) + "a"), u"\u5C0F\u8BF4a");
    EXPECT_EQ(utf16_to_cp936(u"\u5C0F\u8BF4a"), std::string(kNovelGbk) + "a");
    EXPECT_EQ(cp936_to_utf16("a\xFF" "b"), u"a?b");
    // A lone surrogate is ill-formed; a pair for a character outside GBK is one "?".
    EXPECT_EQ(utf16_to_cp936(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x?y");
    EXPECT_EQ(utf16_to_cp936(u"\U0001F600!"), "?!");
    EXPECT_EQ(utf16_to_cp936(std::u16string(u"ab\0cd", 5)), "ab");
}

}  // namespace
}  // namespace vardelle::text
