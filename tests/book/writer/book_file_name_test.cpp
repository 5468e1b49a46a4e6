/*
 * Checks book_file_name, which turns a book title into a file name with the format's extension:
 * .txt for both TXT formats and .epub for EPUB. The table covers characters that become an
 * underscore (path separators, characters Windows refuses, C0 and C1 controls, zero bytes). It
 * also covers spaces, dots and ideographic spaces trimmed at the ends, titles that leave nothing
 * and become 未命名, and a long title cut between characters.
 */
#include "book/writer/book_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vardelle::book {
namespace {

struct FileNameCase {
    const char* name;
    std::string title;
    BookFormat format;
    std::string expected;
};

// The long case expects 66 characters back. Each takes 3 bytes in UTF-8, so that is 198 bytes; a
// 67th would make 201, more than the name keeps.
TEST(BookFileName, ProposesASafeNameWithTheFormatsExtension) {
    std::string hundred_chinese;
    for (int i = 0; i < 100; ++i) hundred_chinese += "字";  // 300 bytes
    std::string sixty_six_chinese;
    for (int i = 0; i < 66; ++i) sixty_six_chinese += "字";  // 198 bytes, the most that fit

    const FileNameCase cases[] = {
        {"plain title, TXT UTF-8", "雾港纪事", BookFormat::txt_utf8, "雾港纪事.txt"},
        {"plain title, TXT GBK", "雾港纪事", BookFormat::txt_gbk, "雾港纪事.txt"},
        {"plain title, EPUB", "雾港纪事", BookFormat::epub, "雾港纪事.epub"},
        {"slash", "上/下", BookFormat::txt_utf8, "上_下.txt"},
        {"every character Windows refuses", "a\\b:c*d?e\"f<g>h|i", BookFormat::epub,
         "a_b_c_d_e_f_g_h_i.epub"},
        {"control characters", "甲\t乙\r\n丙\x7F", BookFormat::txt_utf8, "甲_乙__丙_.txt"},
        {"C1 control character", "甲\xC2\x85乙", BookFormat::txt_utf8, "甲_乙.txt"},
        {"zero byte", std::string("甲\0乙", 7), BookFormat::txt_utf8, "甲_乙.txt"},
        {"spaces and dots at the ends", "  .雾港. 纪事. ", BookFormat::txt_utf8, "雾港. 纪事.txt"},
        {"ideographic spaces at the ends", "\xE3\x80\x80雾港\xE3\x80\x80", BookFormat::epub,
         "雾港.epub"},
        {"empty", "", BookFormat::txt_utf8, "未命名.txt"},
        {"only spaces", "   ", BookFormat::epub, "未命名.epub"},
        {"dot", ".", BookFormat::txt_utf8, "未命名.txt"},
        {"dot dot", "..", BookFormat::epub, "未命名.epub"},
        {"only forbidden characters stay visible", "///", BookFormat::txt_utf8, "___.txt"},
        {"long title cut at a character boundary", hundred_chinese, BookFormat::epub,
         sixty_six_chinese + ".epub"},
    };
    // Each title is checked on its own with its format, and the expected name includes the
    // extension.
    for (const FileNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(book_file_name(c.title, c.format), c.expected);
    }
}

}  // namespace
}  // namespace vardelle::book
