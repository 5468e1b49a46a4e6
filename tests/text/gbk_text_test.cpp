#include "text/gbk_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vardelle::text {
namespace {

// GBK spellings used below. 啊 = B0 A1, 阿 = B0 A2; "\xA1\xA1" is the ideographic space.
// The pair B0 41 is not a character's start at offset 1: 41 ('A') is the trail of B0 41.
constexpr const char* kAh = "\xB0\xA1";
constexpr const char* kA = "\xB0\xA2";

struct FindCase {
    const char* name;
    std::string haystack;
    std::string needle;
    int start;
    LetterCase letter_case;
    int expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class TextFind : public testing::TestWithParam<FindCase> {};

TEST_P(TextFind, FindsOnlyAtCharacterStarts) {
    const FindCase& c = GetParam();
    EXPECT_EQ(text_find(c.haystack, c.needle, c.start, c.letter_case), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFind,
    testing::Values(
        FindCase{"first", "abcabc", "bc", 1, LetterCase::exact, 2},
        FindCase{"from_position", "abcabc", "bc", 3, LetterCase::exact, 5},
        FindCase{"start_below_one", "abc", "a", -4, LetterCase::exact, 1},
        FindCase{"start_past_end", "abc", "a", 9, LetterCase::exact, -1},
        FindCase{"absent", "abc", "d", 1, LetterCase::exact, -1},
        FindCase{"empty_needle", "abc", "", 1, LetterCase::exact, -1},
        FindCase{"case_differs_exact", "Hello", "hello", 1, LetterCase::exact, -1},
        FindCase{"case_ignored", "xHeLLo", "hello", 1, LetterCase::ignore_ascii, 2},
        // The trail byte A1 of 啊 followed by the lead B0 of 阿 spells "\xA1\xB0" across two
        // characters; it must not be found there.
        FindCase{"not_across_characters", std::string(kAh) + kA, "\xA1\xB0", 1, LetterCase::exact,
                 -1},
        // "A" is the trail byte of B0 41; only the stand-alone "A" counts.
        FindCase{"not_on_trail_byte",
                 "\xB0"
                 "AxA",
                 "A", 1, LetterCase::exact, 4},
        FindCase{"double_byte_needle", std::string("ab") + kAh + kA, kA, 1, LetterCase::exact, 5},
        // A start inside a double-byte character moves on to the next character.
        FindCase{"start_inside_character", std::string(kAh) + "A", "A", 2, LetterCase::exact, 3},
        // Case folding is ASCII only: double-byte bytes compare exactly.
        FindCase{"fold_leaves_double_byte", std::string("X") + kAh, std::string("x") + kAh, 1,
                 LetterCase::ignore_ascii, 1}),
    [](const testing::TestParamInfo<FindCase>& info) { return info.param.name; });

// Character by character, as the definition reads: the reference the search is held to.
int reference_find(std::string_view haystack, std::string_view needle, int start, bool fold) {
    const auto same = [fold](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        return fold ? lower(a) == lower(b) : a == b;
    };
    if (needle.empty()) return -1;
    for (std::size_t at = 0; at + needle.size() <= haystack.size();
         at += gbk_char_length(static_cast<unsigned char>(haystack[at]))) {
        if (static_cast<int>(at) + 1 < start) continue;
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + at, same))
            return static_cast<int>(at) + 1;
    }
    return -1;
}

// Long runs of double-byte text with ASCII-looking trail bytes, searched from every kind
// of start, so that every way of telling a trail byte from a character start is met.
TEST(TextFind, AgreesWithACharacterWalkOnRandomText) {
    std::mt19937 random(5);
    const std::vector<std::string> alphabet = {"a", "A", "b", "\xB0", "\x80", "\xFF", "<", " "};
    for (int round = 0; round < 2000; ++round) {
        std::string haystack;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) haystack += alphabet[random() % alphabet.size()];
        std::string needle;
        const int needle_length = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < needle_length; ++i) needle += alphabet[random() % alphabet.size()];
        const int start = static_cast<int>(random() % 42) - 1;
        for (const bool fold : {false, true}) {
            const LetterCase letter_case = fold ? LetterCase::ignore_ascii : LetterCase::exact;
            ASSERT_EQ(text_find(haystack, needle, start, letter_case),
                      reference_find(haystack, needle, start, fold))
                << "round " << round << (fold ? " ignoring case" : "");
        }
    }
}

struct ReplaceCase {
    std::string subject;
    std::string from;
    std::string to;
    LetterCase letter_case;
    std::string expected;
};

// Both the copying and the in-place form, on one table.
TEST(TextReplaceAll, ReplacesLeftToRightWithoutRescanningInsertedText) {
    const ReplaceCase cases[] = {
        {"aaa", "a", "aa", LetterCase::exact, "aaaaaa"},
        {"aaaa", "aa", "b", LetterCase::exact, "bb"},
        {"abab", "ab", "", LetterCase::exact, ""},
        {"xAbx", "ab", "-", LetterCase::ignore_ascii, "x-x"},
        {"xAbx", "ab", "-", LetterCase::exact, "xAbx"},
        {"abc", "", "z", LetterCase::exact, "abc"},
        {"", "a", "", LetterCase::exact, ""},
        {"ab<br />cd<br />", "<br />", "\n", LetterCase::exact, "ab\ncd\n"},
        // Never inside a double-byte character: only the second "A" is a character of its own.
        {"\xB0"
         "AA",
         "A", "z", LetterCase::exact,
         "\xB0"
         "Az"},
        {std::string(kAh) + kA + kAh, kAh, "!", LetterCase::exact, std::string("!") + kA + "!"},
    };
    for (const ReplaceCase& c : cases) {
        EXPECT_EQ(text_replace_all(c.subject, c.from, c.to, c.letter_case), c.expected)
            << c.subject;
        std::string in_place = c.subject;
        text_replace_all_in_place(in_place, c.from, c.to, c.letter_case);
        EXPECT_EQ(in_place, c.expected) << c.subject;
    }
}

TEST(TextReplaceAll, InPlaceWithTextsTakenFromTheSubjectItself) {
    std::string subject = "ab-ab-ab";
    text_replace_all_in_place(subject, std::string_view(subject).substr(0, 2), "");
    EXPECT_EQ(subject, "--");
    subject = "xyz xyz";
    text_replace_all_in_place(subject, "xyz", std::string_view(subject).substr(1, 2));
    EXPECT_EQ(subject, "yz yz");
}

// Rewriting a text where it lies reads only what it has not yet written over.
TEST(TextReplaceAll, InPlaceAgreesWithTheCopyOnRandomText) {
    std::mt19937 random(9);
    const std::vector<std::string> alphabet = {"a",
                                               "b",
                                               "\xB0",
                                               "\xB0"
                                               "a",
                                               "ab",
                                               " "};
    const std::vector<std::string> replacements = {"", "z", "zz", "zzz"};
    for (int round = 0; round < 2000; ++round) {
        std::string subject;
        const int length = static_cast<int>(random() % 30);
        for (int i = 0; i < length; ++i) subject += alphabet[random() % alphabet.size()];
        const std::string& from = alphabet[random() % alphabet.size()];
        const std::string& to = replacements[random() % replacements.size()];
        std::string in_place = subject;
        text_replace_all_in_place(in_place, from, to);
        ASSERT_EQ(in_place, text_replace_all(subject, from, to)) << "round " << round;
    }
}

TEST(TextSplit, KeepsInnerEmptyPiecesAndDropsTrailingOne) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(text_split("a,b,c", ","), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(text_split("a,,b", ","), (Pieces{"a", "", "b"}));
    EXPECT_EQ(text_split("a,b,", ","), (Pieces{"a", "b"}));
    EXPECT_EQ(text_split(",a", ","), (Pieces{"", "a"}));
    EXPECT_EQ(text_split("a,,", ","), (Pieces{"a", ""}));
    EXPECT_EQ(text_split("a\r\n\r\nb\r\n", "\r\n"), (Pieces{"a", "", "b"}));
    EXPECT_EQ(text_split("", ","), Pieces{});
    EXPECT_EQ(text_split("abc", ""), Pieces{"abc"});
    // A separator byte that is the trail of a double-byte character does not split.
    EXPECT_EQ(text_split("\xB0"
                         "A"
                         "A1",
                         "A"),
              (Pieces{"\xB0"
                      "A",
                      "1"}));
}

TEST(TextTrim, RemovesSpacesAndIdeographicSpacesOnly) {
    EXPECT_EQ(text_trim("  a b  "), "a b");
    EXPECT_EQ(text_trim("\xA1\xA1 a \xA1\xA1"), "a");
    EXPECT_EQ(text_trim("\ta\r\n"), "\ta\r\n");
    EXPECT_EQ(text_trim("   "), "");
    EXPECT_EQ(text_trim(""), "");
    EXPECT_EQ(text_trim(std::string(" ") + kAh + " "), kAh);
    // A1 A1 that straddles two characters is not an ideographic space: the trail A1 of
    // B0 A1 and a following lone A1 must stay.
    EXPECT_EQ(text_trim("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
}

TEST(TextLeft, CountsBytesAndGivesNothingForZeroOrLess) {
    EXPECT_EQ(text_left("abcdef", 2), "ab");
    EXPECT_EQ(text_left("abc", 0), "");
    EXPECT_EQ(text_left("abc", 10), "abc");
}

TEST(BytesToText, StopsAtFirstZeroByte) {
    EXPECT_EQ(bytes_to_text(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(bytes_to_text(std::string("\0ab", 3)), "");
    EXPECT_EQ(bytes_to_text("abc"), "abc");
}

struct IntCase {
    const char* name;
    std::string text;
    std::int32_t expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class TextToInt : public testing::TestWithParam<IntCase> {};

TEST_P(TextToInt, FollowsTheIntegerRule) {
    EXPECT_EQ(text_to_int(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextToInt,
    testing::Values(IntCase{"plain", "1234", 1234}, IntCase{"stops_at_comma", "1,234", 1},
                    IntCase{"leading_white_space", " \t\r\n42", 42}, IntCase{"signs", "-17", -17},
                    IntCase{"plus", "+8x", 8}, IntCase{"no_digits", "", 0},
                    IntCase{"word_first", "about 12", 0}, IntCase{"sign_only", "-", 0},
                    // Full-width digits A3 B1 A3 B2 A3 B3 are 1 2 3; A3 AD is the full-width
                    // minus; A1 A1 the ideographic space.
                    IntCase{"full_width_digits", "\xA3\xB1\xA3\xB2\xA3\xB3", 123},
                    IntCase{"full_width_sign_and_space", "\xA1\xA1\xA3\xAD\xA3\xB5", -5},
                    IntCase{"mixed_widths",
                            "1\xA3\xB0"
                            "0",
                            100},
                    IntCase{"chinese_suffix", "25\xB8\xF6", 25},
                    IntCase{"clamped_high", "99999999999", 2147483647},
                    IntCase{"clamped_low", "-99999999999", -2147483647 - 1}),
    [](const testing::TestParamInfo<IntCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vardelle::text
