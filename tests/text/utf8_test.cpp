/*
 * Checks the UTF-8 helpers against a table of byte strings. Each case gives the length of its
 * first character, whether the whole string is well formed, and its repaired form. A second table
 * checks the code point read from one character.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vardelle::text {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::size_t first_length;  // of the character at the start, 0 for none
    std::string repaired;
};

TEST(Utf8, TellsWellFormedCharactersAndRepairsTheRest) {
    const std::string replacement(kReplacementCharacterUtf8);
    // In these cases every byte of an overlong form, a surrogate, a code past U+10FFFF or a
    // cut-off sequence becomes its own replacement, so "\xE4\xB8" repairs to two of them.
    const Utf8Case cases[] = {
        {"ASCII", "ab", 1, "ab"},
        {"two bytes", "\xC3\xA9x", 2, "\xC3\xA9x"},
        {"three bytes", "\xE4\xB8\xAD", 3, "\xE4\xB8\xAD"},
        {"four bytes", "\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80"},
        {"a stray continuation byte",
         "\x9C"
         "a",
         0, replacement + "a"},
        {"a sequence cut off", "\xE4\xB8", 0, replacement + replacement},
        {"a lead byte before ASCII",
         "\xE4"
         "a",
         0, replacement + "a"},
        {"an overlong two-byte form", "\xC0\xAF", 0, replacement + replacement},
        {"an overlong three-byte form", "\xE0\x80\xAF", 0, replacement + replacement + replacement},
        {"a surrogate", "\xED\xA0\x80", 0, replacement + replacement + replacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0,
         replacement + replacement + replacement + replacement},
        {"the largest code point", "\xF4\x8F\xBF\xBF", 4, "\xF4\x8F\xBF\xBF"},
        {"a byte never in UTF-8", "\xFF", 0, replacement},
        {"empty", "", 0, ""},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_character_length(c.bytes), c.first_length);
        // A string counts as UTF-8 exactly when repairing leaves it unchanged, which ties is_utf8
        // to the repaired column.
        EXPECT_EQ(is_utf8(c.bytes), c.repaired == c.bytes);
        // The "<" already in the target checks that repairing appends and keeps what was there.
        std::string repaired = "<";
        append_utf8_repaired(repaired, c.bytes);
        EXPECT_EQ(repaired, "<" + c.repaired);
    }
}

TEST(Utf8, GivesTheCodePointOfACharacter) {
    const struct {
        std::string bytes;
        char32_t code_point;
    } cases[] = {
        {"a", U'a'},
        {"\xC3\xA9", U'\u00E9'},
        {"\xE3\x80\x80", U'\u3000'},
        {"\xEF\xBC\xA1", U'\uFF21'},
        {"\xF0\x9F\x98\x80", U'\U0001F600'},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.code_point));
        // The length from utf8_character_length tells utf8_code_point how many bytes make up the
        // character.
        EXPECT_EQ(utf8_code_point(c.bytes, utf8_character_length(c.bytes)), c.code_point);
    }
}

}  // namespace
}  // namespace vardelle::text
