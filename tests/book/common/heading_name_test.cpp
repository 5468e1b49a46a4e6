// The one form of a chapter's name that our TXT writer writes and an update compares.
#include "book/common/heading_name.h"

#include <gtest/gtest.h>

#include <string>

#include "text/codepage.h"

namespace vardelle::book {
namespace {

std::string gbk(const std::string& utf8) { return text::utf8_to_cp936(utf8); }

// Whether a name is in the form is what spares an update a copy of every name: it must
// agree with the form itself, or the site's and the book's names would be keyed apart.
TEST(HeadingName, IsTheFormAndKnowsItWithoutMakingIt) {
    std::string long_chinese;
    for (int i = 0; i < 86; ++i) long_chinese += "长";  // one past the bound in UTF-8
    const std::string names[] = {
        "第5章 起",
        "第5章 起 ",
        " 第5章 起",
        "第5章  起",
        "第5章\t起",
        "第5章\r\n起",
        "　第5章",
        "第5章　",
        "第5章　起",
        "第5章 　起",
        "",
        " ",
        "　",
        "未命名",
        "控制\x01字符",
        "删除\x7F字符",
        "/以斜线开头",
        long_chinese,
        long_chinese.substr(0, 85 * 3),
        std::string(256, 'a'),
        std::string(257, 'a'),
    };
    for (const std::string& utf8 : names) {
        SCOPED_TRACE(utf8);
        const std::string name = gbk(utf8);
        const std::string form = heading_name(name);
        EXPECT_TRUE(is_heading_name(form));
        EXPECT_EQ(heading_name(form), form);
        EXPECT_EQ(is_heading_name(name), form == name);
        EXPECT_LE(text::cp936_to_utf8(form).size(), kMaxHeadingBytes);
    }
}

TEST(HeadingName, CollapsesTrimsAndCutsAtACharacter) {
    EXPECT_EQ(heading_name(gbk("第5章 起 ")), gbk("第5章 起"));
    EXPECT_EQ(heading_name(gbk(" \t第5章 \r\n 起")), gbk("第5章 起"));
    EXPECT_EQ(heading_name(gbk("　　第5章　起　")), gbk("第5章　起"));
    EXPECT_EQ(heading_name(""), gbk("未命名"));
    // A cut never splits a character, and leaves no space at the end.
    std::string name(254, 'a');
    name += " 长";
    EXPECT_EQ(heading_name(gbk(name)), std::string(254, 'a'));
    // The euro sign's byte stands alone in CP936 and is three bytes in UTF-8.
    EXPECT_EQ(heading_name(std::string(100, '\x80')), std::string(85, '\x80'));
}

}  // namespace
}  // namespace vardelle::book
