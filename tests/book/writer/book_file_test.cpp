/*
 * Tests BookFile, which writes a downloaded book as TXT in UTF-8, TXT in GBK, or EPUB. Chapters
 * arrive in GBK through add_chapter, add_failed_chapter, or prepare_chapter followed by
 * add_prepared_chapter, and commit puts the finished file in place of the target. Most tests write
 * the twelve chapters of test_chapters through write_book_file, then compare the result with
 * stored files, open the EPUB with libzip, or run epubcheck on it. The last group checks what the
 * folder holds after a commit, abandon, destruction, cancelled commit or failed write: the new
 * book, or what was there before with no part file beside it. A hook set through
 * set_part_created_hook, plus a few globals, lets a test act right after a part is made.
 */
#include "book/writer/book_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "book/reader/book_source.h"
#include "book/writer/epub_book.h"
#include "book/writer/part_file.h"
#include "book/writer/part_file_seam.h"
#include "tests/book/command_run.h"
#include "tests/book/test_files.h"
#include "tests/support/file_size_limit.h"
#include "text/codepage.h"

namespace vardelle::book {
namespace {

namespace fs = std::filesystem;
// BookFile takes names and text in code page 936, as write_book_file passes them. Tests that call
// BookFile directly convert their UTF-8 literals with this.
std::string gbk(const std::string& utf8) { return text::utf8_to_cp936(utf8); }

// --- The twelve-chapter book (UTF-8 here, GBK when written) ---

struct TestChapter {
    // `came` false writes the chapter as a failed download. `heading` and `paragraphs` are what
    // the EPUB shows: "第十二章\r\n终" becomes "第十二章 终", BEL is dropped while a tab stays, and blank or
    // all-space lines give no paragraph.
    std::string name;
    std::string text;
    bool came;
    std::string heading;                  // the name as the EPUB shows it
    std::vector<std::string> paragraphs;  // the text as the EPUB's paragraphs
};

// The title and author hold &, <, >, " and ', so every place the EPUB writes them must escape
// them. The source is empty.
const BookHeader& test_header() {
    static const BookHeader header{"雾港纪事 & <续>", "\"林'晚\"", "玄幻", ""};
    return header;
}

// The chapters each cover one case: markup characters, blank lines, a missing final line end, a
// failed download, full-width indent, control characters, LF-only lines, an empty chapter, long
// punctuation, and a line break inside a name.
const std::vector<TestChapter>& test_chapters() {
    static const std::vector<TestChapter> chapters = {
        {"第一章 雾起",
         "    第一段。\r\n    第二段。\r\n",
         true,
         "第一章 雾起",
         {"第一段。", "第二段。"}},
        {"第二章 A&B",
         "    甲说：\"你好\"。\r\n    乙答：'好'。\r\n",
         true,
         "第二章 A&B",
         {"甲说：\"你好\"。", "乙答：'好'。"}},
        {"第三章 <港口>", "    x < y && y > z\r\n", true, "第三章 <港口>", {"x < y && y > z"}},
        {"第四章 空行",
         "    开头\r\n\r\n    \r\n    结尾\r\n",
         true,
         "第四章 空行",
         {"开头", "结尾"}},
        {"第五章 无换行结尾",
         "    最后一行没有换行",
         true,
         "第五章 无换行结尾",
         {"最后一行没有换行"}},
        {"第六章 下载失败", "", false, "第六章 下载失败", {"（本章下载失败）"}},
        {"第七章 全角空格", "　　全角缩进的一段\r\n", true, "第七章 全角空格", {"全角缩进的一段"}},
        {"第八章 控制字符",
         "    响铃\x07在此\r\n    制表\t在此\r\n",
         true,
         "第八章 控制字符",
         {"响铃在此", "制表\t在此"}},
        {"第九章 仅LF", "    用LF分行\n    第二行\n", true, "第九章 仅LF", {"用LF分行", "第二行"}},
        {"第十章 空章", "", true, "第十章 空章", {}},
        {"第十一章 长段",
         "    一段较长的文字，包含标点：《书名》、“引号”、……省略号。\r\n",
         true,
         "第十一章 长段",
         {"一段较长的文字，包含标点：《书名》、“引号”、……省略号。"}},
        {"第十二章\r\n终", "    全书完。\r\n", true, "第十二章 终", {"全书完。"}},
    };
    return chapters;
}

// Converts title, author and genre to GBK and drops the source, so books written through it record
// no address.
BookHeader gbk_header(const BookHeader& header) {
    return {gbk(header.title), gbk(header.author), gbk(header.genre), ""};
}

// Writes the test book; the message of the step that failed, if one did.
std::string write_test_book(const fs::path& target, BookFormat format,
                            const BookHeader& header = test_header()) {
    // Writes through test_support::write_book_file, which converts to GBK and then adds, fails or
    // commits chapter by chapter.
    return test_support::write_book_file(target, format, header, test_chapters());
}

// The message of a failed step, or "" for one that went well.
std::string message_of(const FileStatus& status) { return status ? "" : status.error().message(); }

// --- Files and folders ---

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Sorted, so that comparisons do not depend on directory order. Part files begin with "." and are
// listed too, which lets tests see any left behind.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Expected files live under VARDELLE_TEST_DATA_DIR/book_file. read_file gives "" when one is
// missing, which the callers assert against.
std::string expected_file(const std::string& name) {
    return read_file(fs::path(VARDELLE_TEST_DATA_DIR) / "book_file" / name);
}

// --- TXT ---

struct TxtCase {
    BookFormat format;
    const char* expected;
};

// The book page's address goes after the genre; nothing else in the file changes.
TEST(BookFileTxt, RecordsTheSourceAfterTheGenre) {
    // The book is written twice, once with a source and once without. The file with a source must
    // be the plain one with one line inserted after the genre line.
    for (const BookFormat format : {BookFormat::txt_utf8, BookFormat::txt_gbk}) {
        const TempFolder folder;
        const fs::path with = folder / "with.txt";
        const fs::path without = folder / "without.txt";
        BookHeader header = test_header();
        ASSERT_EQ(write_test_book(without, format, header), "");
        header.source = "http://h.example/book/7.html";
        ASSERT_EQ(write_test_book(with, format, header), "");
        const std::string plain = read_file(without);
        // The genre line is searched for in the file's own encoding, since a GBK file holds the
        // GBK bytes of 类型：玄幻.
        const std::string genre_line = format == BookFormat::txt_gbk ? gbk("类型：玄幻\r\n")
                                                                      : std::string("类型：玄幻\r\n");
        const std::size_t after_genre = plain.find(genre_line);
        ASSERT_NE(after_genre, std::string::npos);
        std::string expected = plain;
        // The label is encoded like the rest of the file, while the ASCII address is the same
        // bytes in either encoding.
        const std::string source_line =
            (format == BookFormat::txt_gbk ? gbk("来源：") : std::string("来源：")) +
            "http://h.example/book/7.html\r\n";
        expected.insert(after_genre + genre_line.size(), source_line);
        EXPECT_EQ(read_file(with), expected);
    }
}

TEST(BookFileTxt, WritesTheLayoutByteForByte) {
    const TxtCase cases[] = {
        {BookFormat::txt_utf8, "twelve_chapters.utf8.txt"},
        {BookFormat::txt_gbk, "twelve_chapters.gbk.txt"},
    };
    for (const TxtCase& c : cases) {
        SCOPED_TRACE(c.expected);
        const TempFolder folder;
        const fs::path target = folder / "book.txt";
        ASSERT_EQ(write_test_book(target, c.format), "");
        const std::string expected = expected_file(c.expected);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(read_file(target), expected);
        EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"book.txt"});
    }
}

// --- EPUB ---

// The command that runs epubcheck: Debian installs it as an executable jar, which needs a
// registered jar handler to run directly; java runs it anywhere.
std::string epubcheck_command() {
    // "command -v" prints the path of epubcheck if it is on PATH. An empty result makes the
    // caller's assertion fail with an install hint.
    FILE* which = ::popen("command -v epubcheck", "r");
    if (which == nullptr) return {};
    char line[4096] = {};
    const bool found = std::fgets(line, sizeof line, which) != nullptr;
    ::pclose(which);
    if (!found) return {};
    std::string path(line);
    // Strips the line end that fgets keeps, so the path can be opened and quoted.
    path.erase(path.find_last_not_of("\r\n") + 1);
    // A file starting "PK" is a zip archive, here a jar, so it runs through java -jar. Otherwise
    // it runs as a program. Single quotes protect spaces in the path.
    return read_file(path).starts_with("PK") ? "java -jar '" + path + "'" : "'" + path + "'";
}

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only.
struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

class EpubArchive {
public:
    explicit EpubArchive(const fs::path& path) {
        int error = 0;
        // ZIP_CHECKCONS makes libzip check the archive's consistency on open. Any failure leaves
        // m_zip null and is_open false; the error code is not looked at.
        m_zip.reset(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    }
    bool is_open() const { return m_zip != nullptr; }
    zip_t* get() const { return m_zip.get(); }

    // Reads a whole entry by name using the size from zip_stat. A missing entry and a failed open
    // both give "", so the callers cannot tell them from an empty entry.
    std::string read(const std::string& name) const {
        zip_stat_t stat;
        if (zip_stat(m_zip.get(), name.c_str(), 0, &stat) != 0) return {};
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
            zip_fopen(m_zip.get(), name.c_str(), 0), zip_fclose);
        if (!file) return {};
        std::string bytes(stat.size, '\0');
        const zip_int64_t got = zip_fread(file.get(), bytes.data(), bytes.size());
        // A negative count from zip_fread, meaning a read error, also gives "". A short read keeps
        // only the bytes that came.
        bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return bytes;
    }

private:
    std::unique_ptr<zip_t, ZipClose> m_zip;
};

// Character data as text: tags stripped, references decoded.
std::string plain_text(std::string_view xml) {
    std::string text;
    for (std::size_t i = 0; i < xml.size();) {
        if (xml[i] == '<') {
            i = xml.find('>', i);
            i = i == std::string_view::npos ? xml.size() : i + 1;
        } else if (xml[i] == '&') {
            const std::size_t end = xml.find(';', i);
            const std::string_view name = xml.substr(i + 1, end - i - 1);
            if (name == "amp")
                text += '&';
            else if (name == "lt")
                text += '<';
            else if (name == "gt")
                text += '>';
            else if (name == "quot")
                text += '"';
            else if (name == "apos" || name == "#39")
                text += '\'';
            else
                text += "\xEF\xBF\xBD";  // an unexpected reference shows as a mismatch
            i = end + 1;
        } else {
            text += xml[i++];
        }
    }
    return text;
}

// The plain text of every `<tag …>…</tag>` in `xml`, in order.
std::vector<std::string> elements(std::string_view xml, const std::string& tag) {
    std::vector<std::string> found;
    const std::string close = "</" + tag + ">";
    for (std::size_t at = 0;;) {
        std::size_t open = xml.find("<" + tag + ">", at);
        const std::size_t open_with_attributes = xml.find("<" + tag + " ", at);
        // When neither form is found, both finds are npos and so is their minimum, which ends the
        // loop.
        open = std::min(open, open_with_attributes);
        if (open == std::string_view::npos) return found;
        const std::size_t start = xml.find('>', open) + 1;
        const std::size_t end = xml.find(close, start);
        found.push_back(plain_text(xml.substr(start, end - start)));
        at = end + close.size();
    }
}

// The href of every `<a href="…">` in `xml`, in order.
std::vector<std::string> link_targets(std::string_view xml) {
    std::vector<std::string> targets;
    const std::string_view open = "<a href=\"";
    for (std::size_t at = xml.find(open); at != std::string_view::npos;
         at = xml.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        targets.emplace_back(xml.substr(start, xml.find('"', start) - start));
    }
    return targets;
}

// The nav element of `type` in the navigation document `nav`, from its start tag to its
// end tag; empty when there is none.
std::string nav_part(std::string_view nav, const std::string& type) {
    const std::size_t start = nav.find("<nav epub:type=\"" + type + "\"");
    if (start == std::string_view::npos) return {};
    const std::size_t end = nav.find("</nav>", start);
    return std::string(nav.substr(start, end == std::string_view::npos ? end : end - start));
}

// Chapter entries are numbered from 1 and padded to five digits: 1 gives c00001.xhtml and 700
// gives c00700.xhtml.
std::string chapter_entry(std::size_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "c%05zu.xhtml", number);
    return name;
}

// The test fails rather than being skipped when epubcheck is missing. Any WARNING or ERROR in its
// output also fails the test, as does a non-zero exit.
TEST(BookFileEpub, PassesEpubcheckWithoutWarnings) {
    const std::string epubcheck = epubcheck_command();
    ASSERT_FALSE(epubcheck.empty()) << "epubcheck is not installed (scripts install it)";
    const TempFolder folder;
    const fs::path target = folder / "book.epub";
    ASSERT_EQ(write_test_book(target, BookFormat::epub), "");

    const test_support::CommandResult check =
        test_support::run_command(epubcheck + " '" + target.string() + "'");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("ERROR"), std::string::npos) << check.output;
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"book.epub"});
}

// The book page's address and each chapter page's, escaped, where a reader of ours finds
// them; the book still passes epubcheck.
TEST(BookFileEpub, RecordsWhereTheBookAndEachChapterCameFrom) {
    // Chapter addresses go through write_book_file's `address` field, which it reads only when the
    // chapter type has one.
    struct Chapter {
        std::string name;
        std::string text;
        bool came;
        std::string address;
    };
    // The first address holds & so that it must appear as &amp;. The second belongs to a failed
    // chapter, which has no page of text but still records its source.
    const std::vector<Chapter> chapters = {
        {"第一章", "    正文。\r\n", true, "http://h.example/7/1.html?a=1&b=2"},
        {"第二章", "", false, "http://h.example/7/2.html"},
    };
    const TempFolder folder;
    const fs::path target = folder / "book.epub";
    ASSERT_EQ(test_support::write_book_file(target, BookFormat::epub,
                                            {"雾港", "林晚", "玄幻", "http://h.example/book/7.html?x=\"1\""},
                                            chapters),
              "");
    const EpubArchive archive(target);
    ASSERT_TRUE(archive.is_open());
    const std::string package = archive.read("OEBPS/content.opf");
    // The book's address holds double quotes, which must appear escaped as &quot; inside
    // dc:source.
    EXPECT_NE(package.find("<dc:source>http://h.example/book/7.html?x=&quot;1&quot;</dc:source>"),
              std::string::npos)
        << package;
    EXPECT_NE(package.find("<meta name=\"generator\" content=\"Vardelle Reader\"/>"),
              std::string::npos);
    EXPECT_NE(archive.read("OEBPS/" + chapter_entry(1))
                  .find("<meta name=\"dc.source\" content=\"http://h.example/7/1.html?a=1&amp;b=2\"/>"),
              std::string::npos);
    const std::string nav = archive.read("OEBPS/nav.xhtml");
    // The failed chapter's address is found on its table-of-contents link as data-source, right
    // after the href.
    EXPECT_NE(nav.find("href=\"" + chapter_entry(2) + "\" data-source=\"http://h.example/7/2.html\""),
              std::string::npos)
        << nav;

    // The same book must still pass epubcheck with these additions, under the same conditions as
    // PassesEpubcheckWithoutWarnings.
    const std::string epubcheck = epubcheck_command();
    ASSERT_FALSE(epubcheck.empty()) << "epubcheck is not installed (scripts install it)";
    const test_support::CommandResult check =
        test_support::run_command(epubcheck + " '" + target.string() + "'");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("ERROR"), std::string::npos) << check.output;
}

TEST(BookFileEpub, StartsWithTheStoredMimetype) {
    const TempFolder folder;
    const fs::path target = folder / "book.epub";
    ASSERT_EQ(write_test_book(target, BookFormat::epub), "");
    const EpubArchive archive(target);
    ASSERT_TRUE(archive.is_open());
    // Index 0 is the first entry of the central directory, so mimetype must come first.
    EXPECT_STREQ(zip_get_name(archive.get(), 0, 0), "mimetype");
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive.get(), 0, 0, &stat), 0);
    // ZIP_CM_STORE means no compression, so the type's bytes appear as-is in the file. The check
    // below then reads them from offset 30 + 8 = 38.
    EXPECT_EQ(stat.comp_method, ZIP_CM_STORE);
    EXPECT_EQ(archive.read("mimetype"), "application/epub+zip");
    // Readers look for the type at byte 38: the local header (30 bytes) and the name, no
    // extra field in between.
    EXPECT_EQ(read_file(target).substr(30, 28), "mimetypeapplication/epub+zip");
}

TEST(BookFileEpub, HoldsEveryChapterAsParagraphsInListOrder) {
    const TempFolder folder;
    const fs::path target = folder / "book.epub";
    ASSERT_EQ(write_test_book(target, BookFormat::epub), "");
    const EpubArchive archive(target);
    ASSERT_TRUE(archive.is_open());

    // The title page shows the escaped title in h1, then the author and genre as paragraphs.
    // elements decodes the escapes before comparing.
    const std::string title_page = archive.read("OEBPS/title.xhtml");
    EXPECT_EQ(elements(title_page, "h1"), std::vector<std::string>{test_header().title});
    EXPECT_EQ(elements(title_page, "p"),
              (std::vector<std::string>{"作者：\"林'晚\"", "类型：玄幻"}));

    const auto& chapters = test_chapters();
    std::vector<std::string> expected_targets = {"title.xhtml"};
    std::vector<std::string> expected_labels = {test_header().title};
    // Each chapter document uses the shown heading as both its title and its h2, with one p per
    // non-blank line.
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        SCOPED_TRACE(chapters[i].heading);
        const std::string document = archive.read("OEBPS/" + chapter_entry(i + 1));
        ASSERT_FALSE(document.empty());
        EXPECT_EQ(elements(document, "title"), std::vector<std::string>{chapters[i].heading});
        EXPECT_EQ(elements(document, "h2"), std::vector<std::string>{chapters[i].heading});
        EXPECT_EQ(elements(document, "p"), chapters[i].paragraphs);
        expected_targets.push_back(chapter_entry(i + 1));
        expected_labels.push_back(chapters[i].heading);
    }

    const std::string nav = archive.read("OEBPS/nav.xhtml");
    const std::string toc = nav_part(nav, "toc");
    EXPECT_FALSE(toc.empty()) << nav;
    // The table of contents starts with the title page and then lists every chapter in list order,
    // with the same labels as the headings.
    EXPECT_EQ(link_targets(toc), expected_targets);
    EXPECT_EQ(elements(toc, "a"), expected_labels);
    // The landmarks mark the title page as one: readers do not take it for a chapter.
    const std::string landmarks = nav_part(nav, "landmarks");
    // Landmarks are matched as raw text, because link_targets only recognises links where href
    // comes first.
    EXPECT_NE(landmarks.find("<a epub:type=\"titlepage\" href=\"title.xhtml\">"), std::string::npos)
        << nav;
    EXPECT_NE(landmarks.find("<a epub:type=\"bodymatter\" href=\"c00001.xhtml\">"),
              std::string::npos)
        << nav;

    const std::string package = archive.read("OEBPS/content.opf");
    EXPECT_EQ(elements(package, "dc:title"), std::vector<std::string>{test_header().title});
    EXPECT_EQ(elements(package, "dc:creator"), std::vector<std::string>{test_header().author});
    EXPECT_EQ(elements(package, "dc:subject"), std::vector<std::string>{test_header().genre});
    // The language is zh for every book here, whatever the header says.
    EXPECT_EQ(elements(package, "dc:language"), std::vector<std::string>{"zh"});
}

// Chapters are compressed as they come and copied into the book at the end: a long book,
// with failed chapters among them, keeps every chapter compressed (its CRC checked as it
// is read back), in its place and in the table of contents.
TEST(BookFileEpub, KeepsEveryChapterOfALongBookInItsPlace) {
    // 700 chapters, with every 97th one failed: 97, 194, and so on up to 679, which is seven of
    // them. The failed chapters are spread through the spool between good ones.
    constexpr std::size_t kChapters = 700;
    const TempFolder folder;
    const fs::path target = folder / "long.epub";
    {
        auto file = BookFile::open(target, BookFormat::epub, gbk_header(test_header()));
        ASSERT_TRUE(file) << file.error().message();
        for (std::size_t number = 1; number <= kChapters; ++number) {
            const std::string name = "第" + std::to_string(number) + "章";
            const FileStatus added =
                number % 97 == 0
                    ? file->add_failed_chapter(gbk(name))
                    : file->add_chapter(gbk(name), gbk("    第" + std::to_string(number) +
                                                       "段。\r\n\r\n    又一段。"));
            ASSERT_TRUE(added) << message_of(added);
        }
        const FileStatus committed = file->commit();
        ASSERT_TRUE(committed) << message_of(committed);
    }
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"long.epub"});

    const EpubArchive archive(target);
    ASSERT_TRUE(archive.is_open());
    const std::string nav = archive.read("OEBPS/nav.xhtml");
    const std::vector<std::string> labels = elements(nav_part(nav, "toc"), "a");
    // One label per chapter plus the title page's: 701.
    ASSERT_EQ(labels.size(), kChapters + 1);
    for (std::size_t number = 1; number <= kChapters; ++number) {
        SCOPED_TRACE(number);
        const std::string name = "第" + std::to_string(number) + "章";
        const std::string entry = "OEBPS/" + chapter_entry(number);
        const std::string document = archive.read(entry);
        EXPECT_EQ(elements(document, "h2"), std::vector<std::string>{name});
        const std::vector<std::string> expected =
            number % 97 == 0
                ? std::vector<std::string>{"（本章下载失败）"}
                : std::vector<std::string>{"第" + std::to_string(number) + "段。", "又一段。"};
        EXPECT_EQ(elements(document, "p"), expected);
        EXPECT_EQ(labels[number], name);
        zip_stat_t stat;
        ASSERT_EQ(zip_stat(archive.get(), entry.c_str(), 0, &stat), 0);
        // Every chapter entry must be deflated, including the small failed ones.
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    }
    // The archive must hold the 700 chapters plus exactly six other entries.
    EXPECT_EQ(zip_get_num_entries(archive.get(), 0), static_cast<zip_int64_t>(kChapters + 6));
}

// Two writes of the same title and author must give the same urn:uuid identifier: 9 characters of
// prefix plus 36 of UUID is 45. Changing the author must change it.
TEST(BookFileEpub, KeepsTheIdentifierOfTheSameBook) {
    const TempFolder folder;
    const auto identifier_of = [&](const std::string& name, const BookHeader& header) {
        const fs::path target = folder / name;
        EXPECT_EQ(write_test_book(target, BookFormat::epub, header), "");
        const auto found = elements(EpubArchive(target).read("OEBPS/content.opf"), "dc:identifier");
        return found.size() == 1 ? found[0] : std::string();
    };
    const std::string first = identifier_of("first.epub", test_header());
    EXPECT_TRUE(first.starts_with("urn:uuid:")) << first;
    EXPECT_EQ(first.size(), 9u + 36u);
    EXPECT_EQ(identifier_of("second.epub", test_header()), first);

    BookHeader other_author = test_header();
    other_author.author = "别人";
    EXPECT_NE(identifier_of("other.epub", other_author), first);
    // book_identifier takes the GBK title and author, as BookFile receives them, and must give the
    // identifier found in the package.
    EXPECT_EQ(book_identifier(gbk(test_header().title), gbk(test_header().author)), first);
}

// --- Nothing half-written ---

constexpr BookFormat kFormats[] = {BookFormat::txt_utf8, BookFormat::txt_gbk, BookFormat::epub};

// Names a format for trace output. "?" is only returned for a value outside the three enumerators.
const char* format_name(BookFormat format) {
    switch (format) {
        case BookFormat::txt_utf8:
            return "txt_utf8";
        case BookFormat::txt_gbk:
            return "txt_gbk";
        case BookFormat::epub:
            return "epub";
    }
    return "?";
}

// --- Chapters prepared on other threads ---

// The twelve-chapter book with each chapter that came prepared on a thread of its own, all
// at once and so in no particular order, and added in list order; the message of the step
// that failed, if one did.
std::string write_prepared_test_book(const fs::path& target, BookFormat format) {
    // Each chapter that came is prepared on its own jthread, numbered i + 1. Each thread writes
    // only its own slot of `prepared`, so the threads never share a slot.
    auto file = BookFile::open(target, format, gbk_header(test_header()));
    if (!file) return file.error().message();
    const std::vector<TestChapter>& chapters = test_chapters();
    std::vector<PreparedChapter> prepared(chapters.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            if (!chapters[i].came) continue;
            threads.emplace_back([&, i] {
                prepared[i] = file->prepare_chapter(static_cast<int>(i) + 1, gbk(chapters[i].name),
                                                    gbk(chapters[i].text));
            });
        }
    }
    // Chapters are added strictly in list order. A failed chapter's slot was never prepared and is
    // left unused.
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const FileStatus added = chapters[i].came
                                     ? file->add_prepared_chapter(std::move(prepared[i]))
                                     : file->add_failed_chapter(gbk(chapters[i].name));
        if (!added) return added.error().message();
    }
    const FileStatus committed = file->commit();
    return committed ? "" : committed.error().message();
}

// TXT written from prepared chapters must equal the whole-chapter file byte for byte. EPUB must
// hold the same entries in the same order with the same contents, except the package, whose
// written time differs.
TEST(BookFilePreparedChapters, MakeTheSameBookAsChaptersAddedWhole) {
    for (const BookFormat format : kFormats) {
        SCOPED_TRACE(format_name(format));
        const TempFolder folder;
        ASSERT_EQ(write_test_book(folder / "whole", format), "");
        ASSERT_EQ(write_prepared_test_book(folder / "prepared", format), "");
        if (format != BookFormat::epub) {
            EXPECT_EQ(read_file(folder / "prepared"), read_file(folder / "whole"));
            continue;
        }
        const EpubArchive whole(folder / "whole");
        const EpubArchive prepared(folder / "prepared");
        ASSERT_TRUE(whole.is_open() && prepared.is_open());
        ASSERT_EQ(zip_get_num_entries(prepared.get(), 0), zip_get_num_entries(whole.get(), 0));
        for (zip_int64_t i = 0; i < zip_get_num_entries(whole.get(), 0); ++i) {
            const std::string name = zip_get_name(whole.get(), static_cast<zip_uint64_t>(i), 0);
            SCOPED_TRACE(name);
            EXPECT_EQ(zip_get_name(prepared.get(), static_cast<zip_uint64_t>(i), 0), name);
            // The package document holds the time it was written.
            if (name == "OEBPS/content.opf") continue;
            EXPECT_EQ(prepared.read(name), whole.read(name));
        }
    }
}

// A prepared chapter is rejected if its number is not the next one expected, or if it was prepared
// by a book of another format. Either way the rejection closes the book and removes its part.
TEST(BookFilePreparedChapters, OneOutOfPlaceOrOfAnotherFormatEndsTheBookWithNothingWritten) {
    struct Case {
        const char* what;
        BookFormat format;
        BookFormat prepared_for;
        int number;
    };
    const Case cases[] = {
        {"the second chapter first", BookFormat::txt_utf8, BookFormat::txt_utf8, 2},
        {"the second chapter first", BookFormat::epub, BookFormat::epub, 2},
        {"prepared for GBK", BookFormat::txt_utf8, BookFormat::txt_gbk, 1},
        {"prepared for TXT", BookFormat::epub, BookFormat::txt_gbk, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(format_name(c.format)) + ": " + c.what);
        const TempFolder folder;
        // Targets without an extension are used here; the format alone decides the layout.
        auto file = BookFile::open(folder / "book", c.format, gbk_header(test_header()));
        ASSERT_TRUE(file);
        auto other = BookFile::open(folder / "other", c.prepared_for, gbk_header(test_header()));
        ASSERT_TRUE(other);
        const FileStatus added = file->add_prepared_chapter(
            other->prepare_chapter(c.number, gbk("第一章"), gbk("正文")));
        // The other book, which prepared the chapter, is abandoned, so its part goes too and the
        // folder can be checked empty.
        other->abandon();
        ASSERT_FALSE(added);
        EXPECT_NE(added.error().message().find("chapter"), std::string::npos)
            << added.error().message();
        EXPECT_FALSE(file->is_open());
        EXPECT_TRUE(entries_of(folder.path()).empty());
    }
}

// The target whose parts the cleanup in make_part_created_hook removes, and how often
// it is still to run; the descriptors a hook holds parts locked with.
fs::path g_cleaned_target;
// How many more times clean_up_beside will run remove_stale_parts. A test sets it to 1 so that
// only the first part made meets a cleanup.
int g_cleanups_left = 0;
// Descriptors returned by lock_part. They keep the parts locked until HookGuard clears them.
std::vector<base::FileDescriptor> g_held_parts;

// Runs as the hook right after a part is made, before BookFile locks it. The cleanup at that
// moment sees an unlocked part and removes it.
void clean_up_beside(const fs::path&) {
    if (g_cleanups_left > 0) {
        --g_cleanups_left;
        remove_stale_parts(g_cleaned_target);
    }
}

// Locks the new part before BookFile can, so BookFile's own attempt to lock it fails.
void hold_locked(const fs::path& part) { g_held_parts.push_back(lock_part(part)); }

// Installs a hook for one scope. On leaving, it first removes the hook so no later part is
// touched, then closes the held descriptors, which releases their locks for the next cleanup.
struct HookGuard {
    explicit HookGuard(PartCreatedHook hook) { set_part_created_hook(hook); }
    ~HookGuard() {
        set_part_created_hook(nullptr);
        g_held_parts.clear();
    }
};

// Another download's cleanup that runs in the moment between a part's making and its
// locking takes the part for a killed download's and removes it: the book goes on in
// another part and is put in place whole.
TEST(BookFileLeavesNothingHalfWritten, APartACleanupTookIsMadeAgain) {
    for (const BookFormat format : kFormats) {
        SCOPED_TRACE(format_name(format));
        const TempFolder folder;
        const fs::path target = folder / "book";
        g_cleaned_target = target;
        // One cleanup is allowed, so only the first part is removed. The part BookFile then makes
        // again is left alone.
        g_cleanups_left = 1;
        const HookGuard guard(clean_up_beside);
        auto file = BookFile::open(target, format, gbk_header(test_header()));
        ASSERT_TRUE(file) << file.error().message();
        // Reaching zero shows the hook ran during open.
        EXPECT_EQ(g_cleanups_left, 0);
        // A cleanup now leaves it alone.
        remove_stale_parts(target);
        ASSERT_TRUE(file->add_chapter(gbk("第一章"), gbk("    正文\r\n")));
        const FileStatus committed = file->commit();
        ASSERT_TRUE(committed) << message_of(committed);
        // Reading the book back shows that the one chapter landed in the file that was put in
        // place, not in the part that was removed.
        const auto book = open_book_file(target);
        ASSERT_TRUE(book) << book.error().message();
        ASSERT_EQ((*book)->info().chapters.size(), 1u);
        EXPECT_EQ((*book)->chapter_text(0).value_or(""), "    正文\r\n");
        EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"book"});
    }
}

// A part whose lock cannot be had is no part to write: the book does not open, and says so.
TEST(BookFileLeavesNothingHalfWritten, APartThatCannotBeLockedEndsTheBook) {
    for (const BookFormat format : kFormats) {
        SCOPED_TRACE(format_name(format));
        const TempFolder folder;
        const fs::path target = folder / "book";
        {
            // The guard ends with the inner block, releasing the lock before the cleanup below
            // runs.
            const HookGuard guard(hold_locked);
            const auto file = BookFile::open(target, format, gbk_header(test_header()));
            ASSERT_FALSE(file);
            // The error message must name the target, so the user knows which book failed.
            EXPECT_NE(file.error().message().find(target.string()), std::string::npos)
                << file.error().message();
        }
        // What the holder kept goes with the next cleanup.
        remove_stale_parts(target);
        // Once its lock is released, the part held by hold_locked counts as stale and is removed.
        EXPECT_TRUE(entries_of(folder.path()).empty());
    }
}

// The two ways a book can end unfinished: an explicit abandon() call, or destruction without
// commit.
enum class Ending { abandon, destroy };

// What a killed download left beside the file goes when the next one begins; one still
// being written, here or by another process, stays and finishes.
TEST(BookFileLeavesNothingHalfWritten, WhatAKilledDownloadLeftGoesAtTheNext) {
    // Part names are "." + file name + ".part-" + six characters. A file, and a folder with
    // contents, of that form are left over from a killed download. ".part-other" has a suffix of
    // the wrong length, so the cleanup must not touch it.
    for (const BookFormat format : {BookFormat::txt_utf8, BookFormat::epub}) {
        const TempFolder folder;
        const fs::path target = folder / (format == BookFormat::epub ? "book.epub" : "book.txt");
        const std::string name = target.filename().string();
        write_file(folder / ("." + name + ".part-Ab12Cd"), "left by a killed download");
        fs::create_directory(folder / ("." + name + ".part-Ef34Gh"));
        write_file(folder / ("." + name + ".part-Ef34Gh") / "chapters.deflate", "x");
        write_file(folder / ("." + name + ".part-other"), "not ours: the wrong length");
        auto running = BookFile::open(target, format, gbk_header(test_header()));
        ASSERT_TRUE(running);
        // A second open of the same target runs the cleanup again. It must leave the running
        // download's locked part in place.
        auto next = BookFile::open(target, format, gbk_header(test_header()));
        ASSERT_TRUE(next);
        // The two being written and the file that only looks alike.
        EXPECT_EQ(entries_of(folder.path()).size(), 3u);
        ASSERT_TRUE(running->add_chapter(gbk("第一章"), gbk("    正文。\r\n")));
        EXPECT_TRUE(running->commit());
        next->abandon();
        // After commit and abandon, only the look-alike file and the finished book remain.
        EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"." + name + ".part-other", name}));
    }
}

// Twelve runs in total: each format, with and without an existing target, ended by abandon or by
// destruction.
TEST(BookFileLeavesNothingHalfWritten, WhenAbandonedHalfway) {
    for (const BookFormat format : kFormats) {
        for (const bool old_file : {false, true}) {
            for (const Ending ending : {Ending::abandon, Ending::destroy}) {
                SCOPED_TRACE(std::string(format_name(format)) + (old_file ? ", old file" : "") +
                             (ending == Ending::abandon ? ", abandoned" : ", destroyed"));
                const TempFolder folder;
                const fs::path target = folder / "book";
                if (old_file) write_file(target, "the old book");
                {
                    auto file = BookFile::open(target, format, gbk_header(test_header()));
                    ASSERT_TRUE(file);
                    for (int i = 0; i < 6; ++i) {
                        ASSERT_TRUE(file->add_chapter(gbk(test_chapters()[i].name),
                                                      gbk(test_chapters()[i].text)));
                    }
                    // Some part must exist beside the target while chapters are added; this shows
                    // the book is written beside it and not into it.
                    EXPECT_GT(entries_of(folder.path()).size(), old_file ? 1u : 0u)
                        << "the book file works beside the target";
                    if (ending == Ending::abandon) {
                        file->abandon();
                        EXPECT_FALSE(file->is_open());
                        // After abandon, every later call fails and committed stays false.
                        EXPECT_FALSE(file->add_chapter("x", "y"));
                        EXPECT_FALSE(file->commit());
                        EXPECT_FALSE(file->committed());
                    }
                }
                // The existing book must come through unchanged, or the folder must be empty if
                // there was none.
                if (old_file) {
                    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"book"});
                    EXPECT_EQ(read_file(target), "the old book");
                } else {
                    EXPECT_TRUE(entries_of(folder.path()).empty());
                }
            }
        }
    }
}

TEST(BookFileLeavesNothingHalfWritten, CommitReplacesTheOldFileWithAFreshFilesMode) {
    // umask can only be read by setting it, so it is set to 022 and at once set back. `mask` keeps
    // the real value.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const BookFormat format : kFormats) {
        SCOPED_TRACE(format_name(format));
        const TempFolder folder;
        const fs::path target = folder / "book";
        write_file(target, "the old book");
        auto file = BookFile::open(target, format, gbk_header(test_header()));
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->add_chapter(gbk("第一章"), gbk("    正文\r\n")));
        const FileStatus committed = file->commit();
        ASSERT_TRUE(committed) << message_of(committed);
        // After a commit, further adds and commits fail, just as they do after abandon.
        EXPECT_TRUE(file->committed());
        EXPECT_FALSE(file->add_chapter("x", "y"));
        EXPECT_FALSE(file->commit());
        EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"book"});
        EXPECT_NE(read_file(target), "the old book");
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        // The new file gets 0666 less the umask, for example 0644 for a mask of 022. It does not
        // inherit the mode of the file it replaced.
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    }
}

// The new file takes the mode of the one it replaces: a book kept private stays so.
TEST(BookFileLeavesNothingHalfWritten, CommitKeepsTheModeOfTheFileItReplaces) {
    // When the old file has a mode of its own (here 0600, 0640 and 0604), the new file takes that
    // mode exactly instead of the one from the umask.
    for (const BookFormat format : kFormats) {
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
            SCOPED_TRACE(std::string(format_name(format)) + " " + std::to_string(mode));
            const TempFolder folder;
            const fs::path target = folder / "book";
            write_file(target, "the old book");
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);
            auto file = BookFile::open(target, format, gbk_header(test_header()));
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->add_chapter(gbk("第一章"), gbk("    正文\r\n")));
            const FileStatus committed = file->commit();
            ASSERT_TRUE(committed) << message_of(committed);
            struct stat status {};
            ASSERT_EQ(::stat(target.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, mode);
            EXPECT_NE(read_file(target), "the old book");
        }
    }
}

// A book reached through a symbolic link is replaced where the link leads, and the link
// stays; the book is made beside the file it replaces, where the rename can put it.
TEST(BookFileLeavesNothingHalfWritten, ASymbolicLinkStaysAndTheFileItLeadsToIsReplaced) {
    struct LinkCase {
        const char* what;
        std::string leads_to;  // "{books}" is the folder of the real file
        bool exists;
    };
    // The link targets cover a relative path, an absolute path, a chain through link2 (which
    // points to real.txt in the same folder), and a target that does not exist yet.
    const LinkCase cases[] = {
        {"relative", "../books/real.txt", true},
        {"absolute", "{books}/real.txt", true},
        {"through a second link", "../books/link2", true},
        {"to a file not there yet", "../books/real.txt", false},
    };
    for (const BookFormat format : kFormats) {
        for (const LinkCase& c : cases) {
            SCOPED_TRACE(std::string(format_name(format)) + ", " + c.what);
            const TempFolder root;
            const fs::path links = root / "links";
            const fs::path books = root / "books";
            fs::create_directories(links);
            fs::create_directories(books);
            if (c.exists) write_file(books / "real.txt", "the old book");
            fs::create_symlink("real.txt", books / "link2");
            std::string leads_to = c.leads_to;
            // "{books}" is seven characters long; it is replaced by the absolute books folder.
            if (leads_to.starts_with("{books}")) leads_to.replace(0, 7, books.string());
            const fs::path link = links / "book.txt";
            fs::create_symlink(leads_to, link);

            auto file = BookFile::open(link, format, gbk_header(test_header()));
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->add_chapter(gbk("第一章"), gbk("    正文\r\n")));
            std::vector<std::string> beside_the_file;
            // commit's second argument runs just before the rename. Here it records what lies
            // beside real.txt at that moment and returns "", which lets the commit go on.
            const FileStatus committed = file->commit({}, [&] {
                beside_the_file = entries_of(books);
                return std::string();
            });
            ASSERT_TRUE(committed) << message_of(committed);
            EXPECT_TRUE(fs::is_symlink(link));
            // The link itself must be untouched, with the same text as before, while its final
            // target gets the new book.
            EXPECT_EQ(fs::read_symlink(link), leads_to);
            EXPECT_NE(read_file(books / "real.txt"), "the old book");
            EXPECT_EQ(read_file(link), read_file(books / "real.txt"));
            EXPECT_EQ(entries_of(links), std::vector<std::string>{"book.txt"});
            EXPECT_EQ(entries_of(books), (std::vector<std::string>{"link2", "real.txt"}));
            // A ".real.txt.part-" entry beside real.txt shows the part was made where the link
            // leads, so the rename stays within one folder.
            EXPECT_TRUE(std::any_of(
                beside_the_file.begin(), beside_the_file.end(),
                [](const std::string& name) { return name.starts_with(".real.txt.part-"); }));
        }
    }
}

// The check is asked once the new file is complete, right before the rename; a reason
// leaves the target as it then is, with nothing beside it.
TEST(BookFileLeavesNothingHalfWritten, ACheckRightBeforeTheRenameCanStillKeepTheTarget) {
    for (const BookFormat format : kFormats) {
        SCOPED_TRACE(format_name(format));
        const TempFolder folder;
        const fs::path target = folder / "book";
        write_file(target, "the old book");
        auto file = BookFile::open(target, format, gbk_header(test_header()));
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->add_chapter(gbk("第一章"), gbk("    正文\r\n")));
        // The check rewrites the target and returns a reason. The commit must stop with that
        // reason, leave what the check wrote, and remove the part.
        const FileStatus committed = file->commit({}, [&] {
            write_file(target, "another program wrote this");
            return std::string("it changed");
        });
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().reason, "it changed");
        EXPECT_FALSE(file->committed());
        EXPECT_EQ(read_file(target), "another program wrote this");
        EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"book"});
    }
}

// A target that cannot be opened: `error_number` is the errno whose strerror text the message must
// contain.
struct UnwritableCase {
    const char* name;
    std::string target;  // "{folder}" is the test's temporary folder
    int error_number;
};

TEST(BookFileLeavesNothingHalfWritten, WhenTheTargetsFolderCannotBeWritten) {
    // The parent of the target is missing, is a regular file, or is under /proc, where no new name
    // can be made. ENOENT is expected for /proc.
    const UnwritableCase cases[] = {
        {"folder that does not exist", "{folder}/missing/book", ENOENT},
        {"folder that is a file", "{folder}/file/book", ENOTDIR},
        {"read-only system folder", "/proc/vardelle-book", ENOENT},
    };
    for (const UnwritableCase& c : cases) {
        for (const BookFormat format : kFormats) {
            SCOPED_TRACE(std::string(c.name) + ", " + format_name(format));
            const TempFolder folder;
            write_file(folder / "file", "a file");
            std::string target = c.target;
            // "{folder}" is eight characters long; it is replaced by the test's temporary folder.
            if (target.starts_with("{folder}")) target.replace(0, 8, folder.path().string());

            const auto file = BookFile::open(target, format, gbk_header(test_header()));
            ASSERT_FALSE(file);
            const std::string error = file.error().message();
            // The message quotes the target and includes the system's error text. The error's file
            // field must equal the target too.
            EXPECT_NE(error.find("\"" + target + "\""), std::string::npos) << error;
            EXPECT_NE(error.find(std::strerror(c.error_number)), std::string::npos) << error;
            EXPECT_EQ(file.error().file, target);
            EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"file"});
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

// Chinese text that deflate cannot shrink much: common characters in a pseudo-random order.
std::string incompressible_chinese(std::size_t bytes, unsigned seed) {
    std::string text = "    ";
    while (text.size() + 2 <= bytes) {
        seed = seed * 1103515245u + 12345u;
        const unsigned index = (seed >> 8) % (0xD7 - 0xB0);
        seed = seed * 1103515245u + 12345u;
        text += static_cast<char>(0xB0 + index);
        text += static_cast<char>(0xA1 + (seed >> 8) % 94);
    }
    return text;
}

// Where the file size limit is expected to stop the book: while adding chapters, or only at
// commit.
enum class FailsAt { add_chapter, commit };

// `chapters` and `chapter_bytes` set how much is written. `limit` is the file size limit in bytes,
// and `fails_at` is the step expected to fail.
struct WriteFailureCase {
    const char* name;
    BookFormat format;
    int chapters;
    std::size_t chapter_bytes;
    rlim_t limit;
    FailsAt fails_at;
};

// 64 KB is far below 60 TXT chapters of 4,000 bytes each (240,000 bytes), and below 60
// incompressible EPUB chapters of 100,000 bytes each.
TEST(BookFileLeavesNothingHalfWritten, WhenAWriteFailsMidBook) {
    constexpr rlim_t kSmallLimit = 64 * 1024;
    const WriteFailureCase cases[] = {
        {"TXT UTF-8, the file outgrows the limit", BookFormat::txt_utf8, 60, 4000, kSmallLimit,
         FailsAt::add_chapter},
        {"TXT GBK, the file outgrows the limit", BookFormat::txt_gbk, 60, 4000, kSmallLimit,
         FailsAt::add_chapter},
        {"EPUB, the compressed chapters outgrow the limit", BookFormat::epub, 60, 100000,
         kSmallLimit, FailsAt::add_chapter},
        // A compressed chapter of one letter takes about 210 bytes in the spool and 340 in the
        // archive, which also holds two headers of each entry: 3,400 of them come to 0.72 MB
        // in the spool, 1.16 MB in the archive.
        {"EPUB, the archive outgrows the limit", BookFormat::epub, 3400, 2, 1024 * 1024,
         FailsAt::commit},
    };
    for (const WriteFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        const fs::path target = folder / "book";
        write_file(target, "the old book");
        int added = 0;
        bool committed = false;
        std::string error;
        {
            // The limit lasts for this block only, so writing and reading the checks afterwards
            // are not affected by it.
            const test::FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.applied());
            auto file = BookFile::open(target, c.format, gbk_header(test_header()));
            ASSERT_TRUE(file);
            FileStatus status;
            // Adding stops at the first failure and keeps that status. commit runs only when every
            // chapter was added.
            while (added < c.chapters &&
                   (status = file->add_chapter(gbk("第" + std::to_string(added + 1) + "章"),
                                               incompressible_chinese(c.chapter_bytes, added)))) {
                ++added;
            }
            if (status) status = file->commit();
            committed = static_cast<bool>(status);
            error = message_of(status);
            // Whatever step failed, the book is closed afterwards and takes no more chapters.
            EXPECT_FALSE(file->is_open());
            EXPECT_FALSE(file->add_chapter("x", "y"));
        }
        EXPECT_FALSE(committed);
        if (c.fails_at == FailsAt::commit) {
            EXPECT_EQ(added, c.chapters);
        } else {
            EXPECT_LT(added, c.chapters);
        }
        EXPECT_NE(error.find("\"" + target.string() + "\""), std::string::npos) << error;
        // Writing past the limit gives EFBIG, and the message must carry its text along with the
        // quoted target.
        EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
        EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"book"});
        // The old book must be left as it was, with no part beside it.
        EXPECT_EQ(read_file(target), "the old book");
    }
}

TEST(BookFileLeavesNothingHalfWritten, WhenTheFolderGoesMidBook) {
    for (const BookFormat format : kFormats) {
        SCOPED_TRACE(format_name(format));
        const TempFolder parent;
        const fs::path folder = parent / "books";
        fs::create_directory(folder);
        const fs::path target = folder / "book";
        auto file = BookFile::open(target, format, gbk_header(test_header()));
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->add_chapter(gbk("第一章"), gbk("    正文\r\n")));
        // The folder is removed while the book's files are still open, so the chapter after it may
        // still be written. Either that add or the commit then fails with ENOENT.
        fs::remove_all(folder);
        // The files are still open and take more; putting the book in place cannot work.
        FileStatus status = file->add_chapter(gbk("第二章"), gbk("    正文\r\n"));
        if (status) status = file->commit();
        ASSERT_FALSE(status);
        EXPECT_FALSE(file->is_open());
        const std::string error = status.error().message();
        EXPECT_NE(error.find(target.string()), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
        // Nothing may be made again in the parent; it must stay empty.
        EXPECT_TRUE(entries_of(parent.path()).empty());
    }
}

TEST(BookFileLeavesNothingHalfWritten, WhenAStopComesBeforeTheFileIsInPlace) {
    for (const BookFormat format : kFormats) {
        SCOPED_TRACE(format_name(format));
        const TempFolder folder;
        const fs::path target = folder / "book";
        write_file(target, "the old book");
        auto file = BookFile::open(target, format, gbk_header(test_header()));
        ASSERT_TRUE(file);
        // Two hundred incompressible chapters of 3,000 bytes each make the commit large, yet the
        // stop is already requested before commit begins.
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(file->add_chapter(gbk("第" + std::to_string(i + 1) + "章"),
                                          incompressible_chinese(3000, i)));
        }
        std::stop_source stop;
        stop.request_stop();
        // commit with a stopped token returns kCancelled, keeps the old book, and leaves no part.
        const FileStatus committed = file->commit(stop.get_token());
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().reason, kCancelled);
        EXPECT_FALSE(file->committed());
        EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"book"});
        EXPECT_EQ(read_file(target), "the old book");
    }
}

}  // namespace
}  // namespace vardelle::book
