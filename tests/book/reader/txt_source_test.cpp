// Text files read as books: encodings told from the bytes, chapters found at headings,
// our own downloads read back chapter for chapter, and files that try to break it.
#include "book/reader/txt_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "book/writer/book_file.h"
#include "book/reader/book_source.h"
#include "book/reader/txt_splitter.h"
#include "tests/book/test_files.h"

namespace vardelle::book {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

using test_support::txt_fixtures;
using test_support::write_file;

struct Read {
    BookInfo info;
    std::vector<std::string> names;
    std::vector<std::string> texts;
};

// The book in `file` with the text of every chapter; an empty book when it does not open
// (the test has failed then).
Read read_book(const fs::path& file) {
    Read read;
    auto source = open_book_file(file);
    EXPECT_TRUE(source) << file << ": " << (source ? "" : source.error().message());
    if (!source) return read;
    read.info = (*source)->info();
    for (std::size_t i = 0; i < read.info.chapters.size(); ++i) {
        read.names.push_back(read.info.chapters[i].name);
        auto text = (*source)->chapter_text(i);
        EXPECT_TRUE(text) << file << " chapter " << i;
        read.texts.push_back(text ? *text : std::string());
    }
    return read;
}

// --- Headings ---

TEST(TxtSource, SplitsAtHeadingsOfEachFormWithTheTextBeforeTheFirstAsAPreamble) {
    const std::vector<std::string> names = {
        "前言",         "第一章 雾起",     "第2节：码头",  "第十二回　夜航", "第三卷",
        "第 4 章 空格", "序章 开始之前",   "楔子",         "番外一 后来",    "CHAPTER 7: The Fog",
        "chapter 8",    "第３章 全角数字", "第壹佰章 大写"};
    // The same book with LF and no mark, and with CR LF and a UTF-8 mark.
    for (const char* file : {"headings.txt", "headings_bom.txt"}) {
        SCOPED_TRACE(file);
        const Read book = read_book(txt_fixtures() / file);
        EXPECT_EQ(book.names, names);
        ASSERT_EQ(book.texts.size(), names.size());
        EXPECT_EQ(book.info.title, fs::path(file).stem().string());
        EXPECT_EQ(book.info.author, "");
        EXPECT_EQ(book.texts[0], "这是一本用来试读的书。\r\n作者的话写在最前面。\r\n\r\n");
        // Prose that begins with "第" stays in the chapter, as does a heading-like line
        // too long for a heading.
        EXPECT_EQ(book.texts[1], "　　第一章的正文。\r\n第二天清晨，他又来到码头。\r\n");
        EXPECT_EQ(book.texts[4], "");  // a volume heading followed at once by a chapter
        EXPECT_EQ(
            book.texts[5],
            "　　正文四。\r\n第一章里说的那件事，其实没有人记得了。\r\n"
            "第五章 "
            "这一行实在太长了所以不算标题这一行实在太长了所以不算标题这一行实在太长了所以不算标题"
            "\r\n");
        EXPECT_EQ(book.texts[9], "　　英文章。\r\n");
        EXPECT_EQ(book.texts[12], "　　y\r\n");
    }
}

struct EncodingCase {
    const char* file;
    std::vector<std::string> names;
    std::size_t chapter;
    std::string text;
};

TEST(TxtSource, ToldApartFromTheBytesEachEncodingReadsAlike) {
    const EncodingCase cases[] = {
        {"utf16le_bom.txt",
         {"第一章 雾中的灯", "第二章 退潮之前"},
         0,
         "　　雾从海面上漫过来。\r\n\r\n"},
        {"utf16be_bom.txt",
         {"第一章 雾中的灯", "第二章 退潮之前"},
         1,
         "　　陆远把衣领竖起来。\r\n"},
        // GB18030 with a character of four bytes and one GBK has not (the euro sign).
        {"gb18030.txt",
         {"前言", "第一章 雾中的灯", "第二章 退潮之前"},
         1,
         "　　吉字的异体𠮷在这里，欧元符号€也在。\r\n"},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.file);
        const Read book = read_book(txt_fixtures() / c.file);
        EXPECT_EQ(book.names, c.names);
        ASSERT_LT(c.chapter, book.texts.size());
        EXPECT_EQ(book.texts[c.chapter], c.text);
    }
}

TEST(TxtSource, EveryLineEndBecomesCrLf) {
    const Read book = read_book(txt_fixtures() / "line_ends.txt");
    EXPECT_EQ(book.names, std::vector<std::string>{"第一章 换行"});
    EXPECT_EQ(book.texts, std::vector<std::string>{"甲\r\n乙\r\n丙\r\n\r\n丁\r\n"});
}

// Lines that end in CR alone, as old Mac files have them, through many reads.
TEST(TxtSource, LinesEndingInCrAloneAreSplitThroughALongFile) {
    const TempFolder folder;
    std::string text;
    for (int i = 0; text.size() < 1024 * 1024; ++i)
        text += "x" + std::to_string(i % 1000000) + "\r";
    text += "第一章 末\r尾\r";
    write_file(folder / "mac.txt", text);
    auto source = open_book_file(folder / "mac.txt");
    ASSERT_TRUE(source) << source.error().message();
    const std::vector<ChapterInfo>& chapters = (*source)->info().chapters;
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0].name, "前言");
    EXPECT_EQ(chapters[1].name, "第一章 末");
    auto last = (*source)->chapter_text(1);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, "尾\r\n");
    auto first = (*source)->chapter_text(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("x0\r\nx1\r\nx2\r\n"));
}

TEST(TxtSource, WithoutHeadingsTheWholeTextIsOnePartWhenShort) {
    const Read book = read_book(txt_fixtures() / "no_headings.txt");
    EXPECT_EQ(book.names, std::vector<std::string>{"第1部分"});
    EXPECT_EQ(book.texts, std::vector<std::string>{"　　雾从海面上漫过来，先吞掉了防波堤。\r\n"
                                                   "　　陆远把衣领竖起来，站在码头的尽头。\r\n\r\n"
                                                   "　　渡轮本该在十一点靠岸。\r\n"});
}

TEST(TxtSource, ALongTextWithoutHeadingsIsCutIntoPartsAtLineEnds) {
    const TempFolder folder;
    std::string whole;
    for (int i = 0; whole.size() < 100 * 1024; ++i) {
        whole += "　　第" + std::to_string(i) + "段，雾从海面上漫过来，先吞掉了防波堤。\r\n";
    }
    write_file(folder / "story.txt", whole);
    const Read book = read_book(folder / "story.txt");
    ASSERT_EQ(book.names.size(), 4u);  // 32 KB each and the rest
    std::string joined;
    for (std::size_t i = 0; i < book.names.size(); ++i) {
        EXPECT_EQ(book.names[i], "第" + std::to_string(i + 1) + "部分");
        if (i + 1 < book.names.size()) {
            EXPECT_GE(book.texts[i].size(), TxtBounds{}.part_bytes);
            EXPECT_LT(book.texts[i].size(), TxtBounds{}.part_bytes + 200);
        }
        EXPECT_TRUE(book.texts[i].starts_with("　　第")) << i;
        joined += book.texts[i];
    }
    EXPECT_EQ(joined, whole);
}

// A line longer than the bound, in each encoding: cut between two characters, so that
// nothing of it is lost or broken.
TEST(TxtSource, ALineTooLongIsCutBetweenCharactersAndTheChapterGoesOn) {
    // Characters of one to four bytes; between one and two bounds long in each encoding.
    std::string line;
    for (int i = 0; i < 35000; ++i) line += "雾𠮷港a";
    const std::string text = "第一章 长\n" + line + "\n第二章 后\n正文\n";
    struct Case {
        TextEncoding encoding;
        std::string mark;
    };
    const Case cases[] = {{TextEncoding::utf8, ""},
                          {TextEncoding::gb18030, ""},
                          {TextEncoding::utf16le, "\xFF\xFE"},
                          {TextEncoding::utf16be, "\xFE\xFF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(encoding_name(c.encoding));
        const TempFolder folder;
        const std::string encoded = TextDecoder::encode(text, c.encoding);
        ASSERT_FALSE(encoded.empty());
        write_file(folder / "long.txt", c.mark + encoded);
        const Read book = read_book(folder / "long.txt");
        EXPECT_EQ(book.names,
                  (std::vector<std::string>{"第一章 长", "第一章 长（续1）", "第二章 后"}));
        ASSERT_EQ(book.texts.size(), 3u);
        ASSERT_TRUE(book.texts[0].ends_with("\r\n"));
        ASSERT_TRUE(book.texts[1].ends_with("\r\n"));
        const std::size_t first = book.texts[0].size() - 2;
        EXPECT_EQ(book.texts[0].substr(0, first) + book.texts[1], line + "\r\n");
        EXPECT_EQ(book.texts[2], "正文\r\n");
    }
}

TEST(TxtSource, BrokenUtf16OpensWithAReplacementCharacterForTheBrokenUnit) {
    const Read book = read_book(txt_fixtures() / "invalid_utf16.txt");
    EXPECT_EQ(book.names, std::vector<std::string>{"第一章 坏"});
    EXPECT_EQ(book.texts, std::vector<std::string>{"前\xEF\xBF\xBD后\r\n"});
}

TEST(TxtSource, OneLineOf200MegabytesOpensInPartsOfABoundedSize) {
    const TempFolder folder;
    const fs::path file = folder / "one_line.txt";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(1000 * 1000, 'x');
        for (int i = 0; i < 200; ++i) out << block;
    }
    auto source = open_book_file(file);
    ASSERT_TRUE(source) << source.error().message();
    const std::size_t bound = TxtBounds{}.line_bytes;
    const std::vector<ChapterInfo>& chapters = (*source)->info().chapters;
    ASSERT_EQ(chapters.size(), (200'000'000 + bound - 1) / bound);
    EXPECT_EQ(chapters.front().name, "第1部分");
    EXPECT_EQ(chapters.back().name, "第" + std::to_string(chapters.size()) + "部分");
    for (std::size_t i : {std::size_t{0}, chapters.size() - 1}) {
        auto text = (*source)->chapter_text(i);
        ASSERT_TRUE(text);
        EXPECT_LE(text->size(), bound + 2);
        EXPECT_TRUE(text->starts_with("xxxx") && text->ends_with("x\r\n"));
    }
}

TEST(TxtSource, MoreChaptersThanTheBoundAreTooLarge) {
    const TempFolder folder;
    const std::size_t bound = TxtBounds{}.chapters;
    std::string text;
    for (std::size_t i = 1; i <= bound; ++i) text += "第" + std::to_string(i) + "章\n";
    write_file(folder / "just_enough.txt", text);
    auto within = open_book_file(folder / "just_enough.txt");
    ASSERT_TRUE(within) << within.error().message();
    EXPECT_EQ((*within)->info().chapters.size(), bound);

    write_file(folder / "too_many.txt", text + "第" + std::to_string(bound + 1) + "章\n");
    auto beyond = open_book_file(folder / "too_many.txt");
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().kind, OpenError::Kind::too_large);
}

TEST(TxtSource, AFileThatShrankSinceItOpenedGivesAReadErrorForWhatIsGone) {
    const TempFolder folder;
    const fs::path file = folder / "book.txt";
    write_file(file, "第一章 甲\n甲文\n第二章 乙\n乙文\n");
    auto source = open_book_file(file);
    ASSERT_TRUE(source);
    fs::resize_file(file, 10);
    auto gone = (*source)->chapter_text(1);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, OpenError::Kind::read_failed);
    EXPECT_EQ(gone.error().file, file);
}

// --- Our own downloads, read back ---

struct OwnChapter {
    std::string name;  // as the details window listed it
    std::string text;  // as the online reader showed it
    bool came;
    std::string name_read;  // what reading the file gives back
    std::string text_read;
};

// Chapters as the site's cleaning leaves them: paragraphs indented by four spaces, each
// ending in CR LF. The last rows show what the layout cannot keep.
const std::vector<OwnChapter>& own_chapters() {
    static const std::vector<OwnChapter> chapters = {
        {"第1章 雾中的灯", "    第一段。\r\n    第二段。\r\n", true, "", ""},
        // Names that are no heading form are chapters all the same.
        {"楔子里的信", "    章名不是标题的样子。\r\n", true, "", ""},
        {"Chapter 9: 英文", "    English.\r\n第二天清晨。\r\n", true, "", ""},
        {"尾声", "    一段。\r\n\r\n    空行之后的一段。\r\n", true, "", ""},
        {"没有下载到", "", false, "", "（本章下载失败）\r\n"},
        {"空章", "", true, "", ""},
        {"全角缩进", "　　全角缩进的一段\r\n", true, "", ""},
        {"第十二章\r\n终", "    全书完。\r\n", true, "第十二章 终", ""},
        {"无换行结尾", "    最后一行没有换行", true, "", "    最后一行没有换行\r\n"},
        {"仅LF", "    用LF分行\n    第二行\n", true, "", "    用LF分行\r\n    第二行\r\n"},
        {"结尾有空行", "    最后。\r\n\r\n", true, "", ""},
    };
    return chapters;
}

TEST(TxtSource, OurOwnDownloadsOpenWithExactlyTheirChapters) {
    for (BookFormat format : {BookFormat::txt_utf8, BookFormat::txt_gbk}) {
        SCOPED_TRACE(static_cast<int>(format));
        const TempFolder folder;
        const fs::path target = folder / "雾港夜航.txt";
        ASSERT_EQ(test_support::write_book_file(target, format, {"雾港夜航", "林澈", "悬疑小说", {}},
                                                own_chapters()),
                  "");

        const Read book = read_book(target);
        EXPECT_EQ(book.info.title, "雾港夜航");
        EXPECT_EQ(book.info.author, "林澈");
        ASSERT_EQ(book.names.size(), own_chapters().size());
        for (std::size_t i = 0; i < book.names.size(); ++i) {
            const OwnChapter& chapter = own_chapters()[i];
            EXPECT_EQ(book.names[i], chapter.name_read.empty() ? chapter.name : chapter.name_read);
            EXPECT_EQ(book.texts[i], chapter.text_read.empty() ? chapter.text : chapter.text_read)
                << chapter.name;
        }
    }
}

// Names the site may give that no name line could hold as they are: each is written in a
// form read back as that very chapter, and its text stays its own.
TEST(TxtSource, EveryChapterNameWeWriteIsReadBackAsItsOwnChapter) {
    struct Name {
        std::string written;
        std::string read;
    };
    std::string repeated_long;  // 100 characters: 200 bytes in GBK, 300 in UTF-8
    for (int i = 0; i < 100; ++i) repeated_long += "长";
    const std::vector<Name> names = {
        {" 开头有空格", "开头有空格"},
        {"", "未命名"},
        {"   ", "未命名"},
        {"\t制表开头", "制表开头"},
        {"　　全角空格开头", "全角空格开头"},
        {"结尾有空格 　", "结尾有空格"},
        {"中间　有 \t 空白", "中间　有 空白"},
        {"控制\x01字符\x7F", "控制字符"},
        {std::string(300, 'a'), std::string(256, 'a')},
        {repeated_long, repeated_long.substr(0, 85 * 3)},
        {"第十二章\r\n终", "第十二章 终"},
    };
    for (BookFormat format : {BookFormat::txt_utf8, BookFormat::txt_gbk}) {
        SCOPED_TRACE(static_cast<int>(format));
        std::vector<OwnChapter> chapters;
        for (std::size_t i = 0; i < names.size(); ++i) {
            chapters.push_back(
                {names[i].written, "    正文" + std::to_string(i) + "\r\n", true, "", ""});
        }
        const TempFolder folder;
        const fs::path target = folder / "book.txt";
        ASSERT_EQ(test_support::write_book_file(target, format, {"书", "人", "类", {}}, chapters),
                  "");
        const Read book = read_book(target);
        ASSERT_EQ(book.names.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(book.names[i], names[i].read) << i;
            EXPECT_EQ(book.texts[i], chapters[i].text) << i;
        }
    }
}

TEST(TxtSource, OurHeaderWithoutChaptersIsABookWithNone) {
    const TempFolder folder;
    write_file(folder / "empty.txt", "书\r\n作者：人\r\n类型：类\r\n\r\n");
    const Read book = read_book(folder / "empty.txt");
    EXPECT_EQ(book.info.title, "书");
    EXPECT_EQ(book.info.author, "人");
    EXPECT_TRUE(book.names.empty());
}

TEST(TxtSource, AHeaderLikeOursButNotOursIsReadAsAnyOtherFile) {
    // The third line is no genre line: the headings split it, and the first lines are its
    // preamble.
    const TempFolder folder;
    write_file(folder / "other.txt", "书\n作者：人\n简介：一本书\n\n第一章 甲\n甲文\n");
    const Read book = read_book(folder / "other.txt");
    EXPECT_EQ(book.info.title, "other");
    EXPECT_EQ(book.info.author, "");
    EXPECT_EQ(book.names, (std::vector<std::string>{"前言", "第一章 甲"}));
    EXPECT_EQ(book.texts[0], "书\r\n作者：人\r\n简介：一本书\r\n\r\n");
}

}  // namespace
}  // namespace vardelle::book
