/*
 * Checks is_chapter_heading against a table of lines that must and must not count as chapter
 * headings, pins its length limit at exactly 40 characters, and checks that trim_blanks strips
 * ASCII spaces, tabs and ideographic spaces from both ends of a line.
 */
#include "book/reader/chapter_headings.h"

#include <gtest/gtest.h>

namespace vardelle::book {
namespace {

// One table row: a line as given to is_chapter_heading and whether it must be taken for a heading.
struct HeadingCase {
    const char* line;
    bool heading;
};

TEST(ChapterHeadings, TellsHeadingsFromProse) {
    const HeadingCase cases[] = {
        // 第…章/节/回/卷 with Chinese numerals, digits and full-width digits.
        {"第一章", true},
        {"第一章 雾起", true},
        {"第一章　雾起", true},
        {"第一章：雾起", true},
        {"第十二回 夜航", true},
        {"第三卷", true},
        {"第2节 码头", true},
        {"第 4 章 空格", true},
        {"第１２３章 全角", true},
        {"第两千零一章", true},
        {"第〇章 零", true},
        {"第壹佰贰拾章 大写", true},
        {"  　第一章 缩进的标题  ", true},
        {"序章", true},
        {"序章 开始之前", true},
        {"楔子", true},
        {"楔子：雨夜", true},
        {"番外", true},
        {"番外一 后来", true},
        {"番外2", true},
        {"Chapter 1", true},
        {"CHAPTER 7: The Fog", true},
        {"chapter 12 - again", true},
        {"Chapter12", true},
        // Prose that begins like a heading, and lines that are not headings at all.
        {"第二天清晨，他又来到码头。", false},
        {"第一章里说的那件事，其实没有人记得了。", false},
        {"第一个人", false},
        {"第章", false},
        {"第一", false},
        {"序章里的信", false},
        {"楔子般的开场", false},
        {"Chapter", false},
        {"Chapters 1", false},
        {"The chapter 1", false},
        {"一章", false},
        {"", false},
        {"　　", false},
        // Longer than 40 characters: a sentence, not a heading.
        {"第五章 "
         "这一行实在太长了所以不算标题这一行实在太长了所以不算标题这一行实在太长了所以不算标题",
         false},
        // Broken UTF-8 is never a heading.
        {"第一章 \xE9\x9B", false},
        {"\xFF\xFE", false},
    };
    for (const HeadingCase& c : cases) {
        // Streaming the line makes a failing row name itself in the test output.
        EXPECT_EQ(is_chapter_heading(c.line), c.heading) << c.line;
    }
}

TEST(ChapterHeadings, FortyCharactersMakeAHeadingAndFortyOneDoNot) {
    // The limit counts characters, not bytes: the three CJK characters take 9 bytes in UTF-8, so
    // the 40-character heading built below is 9 + 1 + 36 × 3 = 118 bytes.
    std::string heading = "第一章 ";  // 4 characters
    for (int i = 0; i < 36; ++i) heading += "雾";
    EXPECT_TRUE(is_chapter_heading(heading));
    EXPECT_FALSE(is_chapter_heading(heading + "雾"));
}

TEST(ChapterHeadings, TrimsSpacesTabsAndIdeographicSpaces) {
    EXPECT_EQ(trim_blanks(" \t　第一章 雾起　 \t"), "第一章 雾起");
    // A line of one ideographic space trims to empty, like the blank row of the table, which is no
    // heading.
    EXPECT_EQ(trim_blanks("　"), "");
}

}  // namespace
}  // namespace vardelle::book
