#include "text/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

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

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class Cp936ToUtf8 : public testing::TestWithParam<ConversionCase> {};
TEST_P(Cp936ToUtf8, Converts) { EXPECT_EQ(cp936_to_utf8(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Cp936ToUtf8,
    testing::Values(
        ConversionCase{"ascii", "abc <a href=\"x\">", "abc <a href=\"x\">"},
        ConversionCase{"double_byte", std::string(kNovelGbk), std::string(kNovelUtf8)},
        ConversionCase{"empty", "", ""}, ConversionCase{"euro_sign", "\x80", "\xE2\x82\xAC"},
        ConversionCase{"invalid_byte",
                       "a\xFF"
                       "b\xFF"
                       "c",
                       "a?b?c"},
        // A lead byte whose next byte cannot be a trail byte: only the lead is refused.
        ConversionCase{"lead_without_trail", "\x81 x", "? x"},
        ConversionCase{"lead_at_end", std::string("ab\xD0", 3), "ab?"},
        // After a refused byte the next character starts right behind it: 81 41 is U+4E04.
        ConversionCase{"refused_byte_then_pair", "\xFF\x81\x41x", "?\xE4\xB8\x84x"},
        ConversionCase{"stops_at_zero", std::string("ab\0\xD0\xA1", 5), "ab"},
        ConversionCase{"cr_lf_kept", "a\r\nb", "a\r\nb"}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

class Utf8ToCp936 : public testing::TestWithParam<ConversionCase> {};
TEST_P(Utf8ToCp936, Converts) { EXPECT_EQ(utf8_to_cp936(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToCp936,
    testing::Values(ConversionCase{"double_byte", std::string(kNovelUtf8), std::string(kNovelGbk)},
                    ConversionCase{"euro_sign", "\xE2\x82\xAC", "\x80"},
                    // Thai ก (U+0E01) and an emoji have no place in code page 936.
                    ConversionCase{"unrepresentable",
                                   "a\xE0\xB8\x81"
                                   "b",
                                   "a?b"},
                    ConversionCase{"four_byte_unrepresentable", "\xF0\x9F\x98\x80!", "?!"},
                    ConversionCase{"invalid_byte", "\xC3(", "?("},
                    ConversionCase{"overlong", "\xC0\xAF", "??"},
                    ConversionCase{"encoded_surrogate", "\xED\xA0\x80x", "???x"},
                    ConversionCase{"cut_off_at_end", "ok\xE5\xB0", "ok?"},
                    ConversionCase{"lone_continuation",
                                   "a\x80"
                                   "b",
                                   "a?b"},
                    ConversionCase{"stops_at_zero", std::string("x\0y", 3), "x"},
                    ConversionCase{"many_errors_never_stop",
                                   "\xFF\xFE\xFD"
                                   "end",
                                   "???end"}),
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

// One call of glibc's own converter: the bytes it gives, or "?" where it refuses.
std::string iconv_or_question_mark(const char* to, const char* from, const std::string& input) {
    iconv_t handle = iconv_open(to, from);
    std::string output(16, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char* out = output.data();
    std::size_t out_left = output.size();
    const bool refused =
        iconv(handle, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1);
    iconv_close(handle);
    if (refused || in_left != 0) return "?";
    output.resize(output.size() - out_left);
    return output;
}

TEST(CodePage, AgreesWithGlibcForEveryCharacter) {
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            // Only valid trail bytes make a pair; others are read as characters of their own.
            const bool pair = lead >= 0x81 && lead <= 0xFE && trail != 0x7F;
            const std::string gbk =
                pair ? std::string{static_cast<char>(lead), static_cast<char>(trail)}
                     : std::string{static_cast<char>(lead)};
            ASSERT_EQ(cp936_to_utf8(gbk), iconv_or_question_mark("UTF-8", "CP936", gbk))
                << std::hex << lead << ' ' << trail;
            if (!pair) break;
        }
    }
    for (char32_t code_point = 1; code_point < 0x10000; ++code_point) {
        if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
        const std::u16string unit(1, static_cast<char16_t>(code_point));
        const std::string utf16_bytes{static_cast<char>(code_point & 0xFF),
                                      static_cast<char>(code_point >> 8)};
        const std::string expected = iconv_or_question_mark("CP936", "UTF-16LE", utf16_bytes);
        ASSERT_EQ(utf16_to_cp936(unit), expected) << std::hex << static_cast<unsigned>(code_point);
        ASSERT_EQ(utf8_to_cp936(iconv_or_question_mark("UTF-8", "UTF-16LE", utf16_bytes)), expected)
            << std::hex << static_cast<unsigned>(code_point);
    }
}

TEST(CodePage, LongTextWithScatteredErrorsKeepsEverythingElse) {
    std::mt19937 random(7);
    std::string gbk;
    std::string expected_utf8;
    for (int i = 0; i < 20000; ++i) {
        switch (random() % 3) {
            case 0:
                gbk += "ab";
                expected_utf8 += "ab";
                break;
            case 1:
                gbk += kNovelGbk;
                expected_utf8 += kNovelUtf8;
                break;
            default:
                gbk += '\xFF';
                expected_utf8 += '?';
                break;
        }
    }
    EXPECT_EQ(cp936_to_utf8(gbk), expected_utf8);

    // A long double-byte stretch that starts one byte off its pairs.
    const std::string odd = "\xFF" + std::string(kNovelGbk) + [] {
        std::string run;
        for (int i = 0; i < 3000; ++i) run += kNovelGbk;
        return run;
    }();
    std::string odd_expected = "?";
    for (int i = 0; i < 3001; ++i) odd_expected += kNovelUtf8;
    EXPECT_EQ(cp936_to_utf8(odd), odd_expected);
}

// Random text built from pieces whose conversions are known, so that ASCII runs of every
// length, characters straddling the 16-byte blocks of the ASCII path, lone euro bytes
// (one byte in, three out) and refused bytes meet at every offset.
TEST(CodePage, MixedPiecesConvertAtEveryOffset) {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        std::string gbk;
        std::string utf8;
        std::string gbk_back;  // what the UTF-8 converts back to
        const int pieces = static_cast<int>(random() % 60);
        for (int i = 0; i < pieces; ++i) {
            switch (random() % 4) {
                case 0: {
                    const std::string run(random() % 40, static_cast<char>('a' + random() % 26));
                    gbk += run;
                    utf8 += run;
                    gbk_back += run;
                    break;
                }
                case 1:
                    gbk += kNovelGbk;
                    utf8 += kNovelUtf8;
                    gbk_back += kNovelGbk;
                    break;
                case 2:
                    gbk += '\x80';
                    utf8 += "\xE2\x82\xAC";
                    gbk_back += '\x80';
                    break;
                default:
                    gbk += '\xFF';
                    utf8 += '?';
                    gbk_back += '?';
                    break;
            }
        }
        ASSERT_EQ(cp936_to_utf8(gbk), utf8) << "round " << round;
        ASSERT_EQ(utf8_to_cp936(utf8), gbk_back) << "round " << round;
        // Whatever follows a zero byte is not part of the text.
        ASSERT_EQ(cp936_to_utf8(gbk + '\0' + gbk), utf8) << "round " << round;
        ASSERT_EQ(utf8_to_cp936(utf8 + '\0' + utf8), gbk_back) << "round " << round;
    }
}

TEST(CodePage, TextThatTriplesInSizeIsConvertedWhole) {
    std::string utf8;
    for (int i = 0; i < 5000; ++i) utf8 += "\xE2\x82\xAC";
    EXPECT_EQ(cp936_to_utf8(std::string(5000, '\x80')), utf8);
}

// Chinese text shrinks by a third on its way to GBK: the result's buffer is sized for
// what it holds, not for the input, so that a long page's text cut out and kept (four of
// them at once in a download) holds nothing beside its own bytes.
TEST(CodePage, LongTextComesBackInABufferOfItsOwnSize) {
    std::string utf8;
    std::string gbk_expected;
    for (int i = 0; i < 100000; ++i) {
        utf8 += kNovelUtf8;
        utf8 += i % 10 == 0 ? "<br />\r\n" : "";
        gbk_expected += kNovelGbk;
        gbk_expected += i % 10 == 0 ? "<br />\r\n" : "";
    }
    const std::string gbk = utf8_to_cp936(utf8);
    EXPECT_EQ(gbk, gbk_expected);
    EXPECT_LE(gbk.capacity(), gbk.size() + gbk.size() / 100);
}

TEST(CodePage, ConversionIntoABufferReplacesItsContent) {
    std::string buffer = "a much longer text that was there before";
    utf8_to_cp936(kNovelUtf8, buffer);
    EXPECT_EQ(buffer, kNovelGbk);
    utf8_to_cp936("", buffer);
    EXPECT_EQ(buffer, "");
}

TEST(CodePage, Utf16ForTheWindows) {
    EXPECT_EQ(cp936_to_utf16(std::string(kNovelGbk) + "a"), u"\u5C0F\u8BF4a");
    EXPECT_EQ(utf16_to_cp936(u"\u5C0F\u8BF4a"), std::string(kNovelGbk) + "a");
    EXPECT_EQ(cp936_to_utf16("a\xFF"
                             "b"),
              u"a?b");
    // A lone surrogate is ill-formed; a pair for a character outside GBK is one "?".
    EXPECT_EQ(utf16_to_cp936(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x?y");
    EXPECT_EQ(utf16_to_cp936(u"\U0001F600!"), "?!");
    EXPECT_EQ(utf16_to_cp936(std::u16string(u"ab\0cd", 5)), "ab");
}

}  // namespace
}  // namespace vardelle::text
