// The line a list of hits shows: the hit in some of its paragraph, cut with "…", white
// space as single spaces, the hit marked where it lies.
#include "find/hit_line.h"

#include <gtest/gtest.h>

#include <string>

namespace vardelle::find {
namespace {

// The line for the first place `hit` stands in `text`, with the mark shown as [ ].
std::string shown(const std::string& text, const std::string& hit) {
    const std::size_t at = text.find(hit);
    EXPECT_NE(at, std::string::npos) << hit;
    const HitLine line = hit_line(text, {at, at + hit.size()});
    EXPECT_LE(line.mark.begin, line.mark.end);
    EXPECT_LE(line.mark.end, line.text.size());
    return line.text.substr(0, line.mark.begin) + "[" +
           line.text.substr(line.mark.begin, line.mark.end - line.mark.begin) + "]" +
           line.text.substr(line.mark.end);
}

std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(HitLine, ShowsTheHitInItsParagraph) {
    const std::string twenty_five = repeat("一二三四五", 5);  // 25 characters
    const std::string fifty = twenty_five + twenty_five;
    const struct {
        const char* name;
        std::string text;
        std::string hit;
        std::string line;
    } cases[] = {
        {"a short paragraph whole, without its indent or line break",
         "    第一段。\r\n    夜里的雾港很静。\r\n    第三段。\r\n", "雾港", "夜里的[雾港]很静。"},
        {"a hit that begins the text", "雾港很静。", "雾港", "[雾港]很静。"},
        {"a hit that ends the text without a line break", "夜里的雾港", "雾港", "夜里的[雾港]"},
        {"a long paragraph cut either side", "    " + fifty + "雾港" + fifty + "\r\n", "雾港",
         "…" + fifty.substr(fifty.size() - 20 * 3) + "[雾港]" + fifty.substr(0, 40 * 3) + "…"},
        {"no ellipsis where only the indent was cut", "    " + repeat("一", 20) + "雾港\r\n",
         "雾港", repeat("一", 20) + "[雾港]"},
        {"a hit across a line break shows it as one space",
         "    海上起了雾\r\n    港口的灯亮起。\r\n", "雾\r\n    港", "海上起了[雾 港]口的灯亮起。"},
        {"runs of white space inside as one space",
         "a  \t b\xE3\x80\x80\xE3\x80\x80"
         "c d",
         "c", "a b [c] d"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(shown(test.text, test.hit), test.line);
    }
}

TEST(HitLine, StaysShortWhateverTheParagraph) {
    // A paragraph of a megabyte on one line: the line shown is its part around the hit.
    const std::string text = repeat("字", 500000) + "雾港" + repeat("字", 500000);
    const HitLine line = hit_line(text, {500000 * 3, 500002 * 3});
    EXPECT_EQ(line.text, "…" + repeat("字", 20) + "雾港" + repeat("字", 40) + "…");
}

}  // namespace
}  // namespace vardelle::find
