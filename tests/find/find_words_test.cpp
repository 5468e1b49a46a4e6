// What matches what: the words taken literally, case and the width of Latin letters and
// digits not mattering, white space counting nowhere, hits of whole characters only.
#include "find/find_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/codepage.h"

namespace vardelle::find {
namespace {

// The text of each hit of `words` in `text`, in order.
std::vector<std::string> hits_of(const std::string& words, const std::string& text) {
    auto parsed = FindWords::parse(words);
    EXPECT_TRUE(parsed) << words;
    if (!parsed) return {};
    auto matcher = WordMatcher::create(*parsed);
    EXPECT_TRUE(matcher) << (matcher ? "" : matcher.error());
    if (!matcher) return {};
    std::vector<std::string> found;
    matcher->for_each_hit(text, [&](TextSpan span) {
        found.push_back(text.substr(span.begin, span.end - span.begin));
    });
    return found;
}

struct MatchCase {
    const char* name;
    std::string words;
    std::string text;
    std::vector<std::string> hits;
};

TEST(FindWords, MatchesAsAReaderExpects) {
    const MatchCase cases[] = {
        {"a word as it stands", "雾港", "    夜里的雾港很静。\r\n", {"雾港"}},
        {"across a paragraph's line break and the next one's indent",
         "雾港",
         "    海上起了雾\r\n    港口的灯一盏盏亮起。\r\n",
         {"雾\r\n    港"}},
        {"across an ideographic space", "雾港", "　　雾　港", {"雾　港"}},
        {"spaces typed count for nothing",
         "fog harbour",
         "the fogharbour and the fog  harbour",
         {"fogharbour", "fog  harbour"}},
        {"nor a line break typed", "雾\n港", "雾港", {"雾港"}},
        {"case", "Harbour", "HARBOUR harbour hArBoUr", {"HARBOUR", "harbour", "hArBoUr"}},
        {"case beyond Latin", "ωμέγα", "ΩΜΈΓΑ", {"ΩΜΈΓΑ"}},
        {"full-width letters typed find half-width ones", "ＡＢｃ", "abc ABC", {"abc", "ABC"}},
        {"half-width letters typed find full-width ones",
         "abc",
         "ａｂｃ and ＡＢＣ",
         {"ａｂｃ", "ＡＢＣ"}},
        {"digits of either width", "2024", "２０２４年 and 2024年", {"２０２４", "2024"}},
        {"mixed widths within a word", "ａ1Ｂ", "A１b", {"A１b"}},
        {"full-width punctuation is not its ASCII form", "，", "a,b", {}},
        {"taken literally: no pattern syntax", ".*", "ab .* a.b", {".*"}},
        {"brackets and backslashes too", "[a]\\(", "[a]\\( a(", {"[a]\\("}},
        {"hits do not overlap", "aa", "aaaaa", {"aa", "aa"}},
        {"a word that is nowhere", "灯塔", "    夜里的雾港很静。\r\n", {}},
    };
    for (const MatchCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(hits_of(test.words, test.text), test.hits);
    }
}

TEST(FindWords, AHitIsWholeCharactersEvenWhereGbkBytesWouldMatchAcrossTwo) {
    // In GBK, "中文" is D6 D0 CE C4: its middle bytes D0 CE are "形". The text is searched as
    // characters (UTF-8), so the bytes straddling two characters are never a hit.
    ASSERT_EQ(text::utf8_to_cp936("中文").substr(1, 2), text::utf8_to_cp936("形"));
    EXPECT_TRUE(hits_of("形", "中文").empty());
    EXPECT_EQ(hits_of("文", "中文"), std::vector<std::string>{"文"});
}

TEST(FindWords, RefusesWordsThatFindNothing) {
    using Refusal = FindWords::Refusal;
    const struct {
        const char* name;
        std::string words;
        Refusal refusal;
    } cases[] = {
        {"nothing", "", Refusal::nothing_to_find},
        {"white space only", " \t\r\n\xE3\x80\x80 ", Refusal::nothing_to_find},
        {"not UTF-8 (GBK)", "\xD6\xD0", Refusal::not_utf8},
        {"half of a character", "\xE4\xB8", Refusal::not_utf8},
        {"too long", std::string(FindWords::kMaxCharacters + 1, 'a'), Refusal::too_long},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto parsed = FindWords::parse(test.words);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), test.refusal);
    }
    // As long as it may be, spaces aside.
    const std::string longest = std::string(FindWords::kMaxCharacters, 'a') + "   ";
    const auto parsed = FindWords::parse(longest);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->characters(), std::string(FindWords::kMaxCharacters, 'a'));
}

TEST(FindWords, ATextThatIsNotUtf8HasNoHits) {
    EXPECT_TRUE(hits_of("a", std::string("a\xFF") + "a").empty());
}

}  // namespace
}  // namespace vardelle::find
