/*
 * Tests the EPUB reader end to end: books written by the program's own writer are opened and their
 * chapter names and texts compared byte for byte, fixture books from other writers are checked for
 * title, author and chapter order, and broken or hostile archives must fail with the right
 * OpenError kind, file and detail, or read no further than the limits. Each test builds its
 * archives from ZipEntry lists inside its own TempFolder, so nothing is shared between tests.
 * Chapter text is always compared in the reader's form: a four-space indent and CR LF after each
 * line.
 */
#include "book/reader/epub_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "book/writer/book_file.h"
#include "tests/book/command_run.h"
#include "tests/book/epub_fixture.h"
#include "tests/book/test_files.h"

namespace vardelle::book {
namespace {

namespace fs = std::filesystem;
using Kind = OpenError::Kind;
using test_support::deflated_entry;
using test_support::Document;
using test_support::fixture_folder;
using test_support::folder_entries;
using test_support::plain_epub;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;
using test_support::write_zip;
using test_support::xhtml;
using test_support::ZipEntry;

// Gives each OpenError kind a name so comparisons of kinds print words instead of numbers; a value
// outside the enumerators gives "?".
const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::not_found:
            return "not_found";
        case Kind::no_permission:
            return "no_permission";
        case Kind::not_a_book:
            return "not_a_book";
        case Kind::damaged_archive:
            return "damaged_archive";
        case Kind::unknown_encoding:
            return "unknown_encoding";
        case Kind::too_large:
            return "too_large";
        case Kind::read_failed:
            return "read_failed";
    }
    return "?";
}

// One line for failure messages: the kind's name, then the reader's detail.
std::string describe(const OpenError& error) {
    return std::string(kind_name(error.kind)) + ": " + error.detail;
}

// What a chapter must read back as: its name in the book's chapter list and its whole text.
struct ExpectedChapter {
    std::string name;
    std::string text;
};

// The chapter names, and each chapter's text read back in order.
void expect_chapters(BookSource& book, const std::vector<ExpectedChapter>& expected) {
    std::vector<std::string> names;
    for (const ChapterInfo& chapter : book.info().chapters) names.push_back(chapter.name);
    std::vector<std::string> expected_names;
    for (const ExpectedChapter& chapter : expected) expected_names.push_back(chapter.name);
    // Names are compared as whole lists first, so a missing or extra chapter shows up as one
    // readable difference.
    EXPECT_EQ(names, expected_names);
    // Texts are checked only up to the shorter list, so a count mismatch never indexes past
    // either.
    for (std::size_t i = 0; i < std::min(names.size(), expected.size()); ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto text = book.chapter_text(i);
        // ASSERT ends only this call, leaving the later chapters unchecked once one fails to read.
        ASSERT_TRUE(text) << describe(text.error());
        EXPECT_EQ(*text, expected[i].text);
    }
}

// A chapter as our writer is given it (UTF-8 here, GBK when written).
struct WrittenChapter {
    std::string name;
    std::string text;
    // false marks a chapter that failed to download; whatever its text, the reader gives it back
    // as the single indented line （本章下载失败）.
    bool came = true;
};

std::string write_book(const fs::path& target, const BookHeader& header,
                       const std::vector<WrittenChapter>& chapters) {
    return test_support::write_book_file(target, BookFormat::epub, header, chapters);
}

// EXPECT records the failure with the reader's reason and lets the test go on; callers stop on the
// nullptr with ASSERT_TRUE.
std::unique_ptr<BookSource> open_or_fail(const fs::path& file) {
    auto book = open_epub(file);
    EXPECT_TRUE(book) << describe(book.error());
    return book ? std::move(*book) : nullptr;
}

// The fixture folder of data/epub zipped as `target`.
fs::path zipped_fixture(const TempFolder& folder, const std::string& name) {
    const fs::path target = folder / (name + ".epub");
    // write_zip answers an empty string on success, otherwise its reason.
    EXPECT_EQ(write_zip(target, folder_entries(fixture_folder(name))), "");
    return target;
}

// Title and author carry &, <, > and both quote marks, so the round trip checks escaping in the
// package metadata.
const BookHeader kHeader{"雾港纪事 & <续>", "\"林'晚\"", "玄幻", {}};

// --- Our own books, read back ---

// A chapter as the online reader shows it (four-space indent, CR LF after each line)
// comes back byte for byte; a failed chapter as its one line; the title page is no
// chapter.
TEST(EpubRoundTrip, GivesBackOurChaptersAsTheOnlineReaderShowedThem) {
    // Covers a failed chapter, a chapter with no text, markup characters, CJK punctuation, and 楔子,
    // whose first paragraph repeats its name and must stay in the text.
    const std::vector<WrittenChapter> chapters = {
        {"第一章 雾起", "    第一段。\r\n    第二段。\r\n"},
        {"第二章 A&B <港口>", "    甲说：\"你好\"。\r\n    x < y && y > z，'单引号'。\r\n"},
        {"第三章 下载失败", "", false},
        {"第四章 标点", "    《书名》、“引号”、……省略号！？\r\n    English words, 1 2 3.\r\n"},
        {"楔子", "    楔子\r\n    正文的第一段与章名相同，仍是正文。\r\n"},
        {"第五章 空章", ""},
    };
    const TempFolder folder;
    const fs::path target = folder / "雾港纪事.epub";
    ASSERT_EQ(write_book(target, kHeader, chapters), "");

    const auto book = open_or_fail(target);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->info().title, kHeader.title);
    EXPECT_EQ(book->info().author, kHeader.author);
    std::vector<ExpectedChapter> expected;
    for (const WrittenChapter& chapter : chapters) {
        // The expected list is derived from the written one: texts unchanged, except failed
        // chapters, which read as their one line.
        expected.push_back(
            {chapter.name, chapter.came ? chapter.text : "    （本章下载失败）\r\n"});
    }
    expect_chapters(*book, expected);
}

// What XHTML paragraphs cannot keep of a chapter's text, each case on its own.
TEST(EpubRoundTrip, LosesOnlyWhatXhtmlParagraphsCannotHold) {
    // Each case is one chapter of a single shared book: what is written, what must come back, and
    // why as the trace label.
    struct Case {
        const char* why;
        WrittenChapter written;
        ExpectedChapter read;
    };
    // Rows worth tracing: in the second, LF and a lone CR each end a line, giving three CR LF
    // lines; in the fourth, full-width, tab and eight-space indents all become four spaces; in the
    // last, a name of only spaces reads as 未命名.
    const Case cases[] = {
        {"empty and blank lines are no paragraphs",
         {"第一章", "    开头\r\n\r\n    \r\n　　\r\n    结尾\r\n"},
         {"第一章", "    开头\r\n    结尾\r\n"}},
        {"every line ends in CR LF",
         {"第二章", "    用LF分行\n    第二行\r    第三行\n"},
         {"第二章", "    用LF分行\r\n    第二行\r\n    第三行\r\n"}},
        {"the last line gets its line break",
         {"第三章", "    最后一行没有换行"},
         {"第三章", "    最后一行没有换行\r\n"}},
        {"every paragraph gets the four-space indent, whatever it had",
         {"第四章", "　　全角缩进\r\n不缩进\r\n\t制表缩进\r\n        八个空格\r\n"},
         {"第四章", "    全角缩进\r\n    不缩进\r\n    制表缩进\r\n    八个空格\r\n"}},
        {"white space inside a paragraph shows as one space, as in a browser",
         {"第五章", "    两个  空格\t制表 尾随空格   \r\n"},
         {"第五章", "    两个 空格 制表 尾随空格\r\n"}},
        {"control characters XML cannot hold",
         {"第六章", "    响铃\x07在此\r\n"},
         {"第六章", "    响铃在此\r\n"}},
        {"a line break in a name",
         {"第七章\r\n终", "    全书完。\r\n"},
         {"第七章 终", "    全书完。\r\n"}},
        {"a name with nothing in it, as a TXT names it",
         {"   ", "    无名。\r\n"},
         {"未命名", "    无名。\r\n"}},
    };
    std::vector<WrittenChapter> written;
    for (const Case& c : cases) written.push_back(c.written);
    const TempFolder folder;
    const fs::path target = folder / "book.epub";
    ASSERT_EQ(write_book(target, kHeader, written), "");
    const auto book = open_or_fail(target);
    ASSERT_TRUE(book);
    // One chapter per case, in order, so chapter i is checked against case i.
    ASSERT_EQ(book->info().chapters.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(book->info().chapters[i].name, cases[i].read.name);
        const auto text = book->chapter_text(i);
        ASSERT_TRUE(text) << describe(text.error());
        EXPECT_EQ(*text, cases[i].read.text);
    }
}

TEST(EpubRoundTrip, KeepsEveryChapterOfALongBookInItsPlace) {
    // 2345 chapters with every 97th failed: 97, 194 and so on up to 2328, 24 failed chapters in
    // all, spread through the book, and every name is distinct.
    constexpr std::size_t kChapters = 2345;
    std::vector<WrittenChapter> chapters;
    std::vector<ExpectedChapter> expected;
    for (std::size_t number = 1; number <= kChapters; ++number) {
        const std::string name = "第" + std::to_string(number) + "章 第" + std::to_string(number);
        if (number % 97 == 0) {
            chapters.push_back({name, "", false});
            expected.push_back({name, "    （本章下载失败）\r\n"});
        } else {
            const std::string text = "    第" + std::to_string(number) + "段。\r\n    又一段。\r\n";
            chapters.push_back({name, text});
            expected.push_back({name, text});
        }
    }
    const TempFolder folder;
    const fs::path target = folder / "long.epub";
    ASSERT_EQ(write_book(target, kHeader, chapters), "");
    const auto book = open_or_fail(target);
    ASSERT_TRUE(book);
    expect_chapters(*book, expected);
}

TEST(EpubRoundTrip, ABookWithoutChaptersOpensWithNone) {
    const TempFolder folder;
    const fs::path target = folder / "empty.epub";
    // An empty header: the title falls back to 未命名 while the author stays empty, and a book with
    // no chapters still opens.
    ASSERT_EQ(write_book(target, {"", "", "", ""}, {}), "");
    const auto book = open_or_fail(target);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->info().title, "未命名");
    EXPECT_EQ(book->info().author, "");
    EXPECT_TRUE(book->info().chapters.empty());
}

// The fuzz target reads books from memory: the same bytes give the same book.
TEST(EpubRoundTrip, ReadsTheSameBookFromMemory) {
    const TempFolder folder;
    const fs::path target = folder / "book.epub";
    ASSERT_EQ(write_book(target, kHeader, {{"第一章", "    一。\r\n"}, {"第二章", "", false}}), "");
    // The name given is what errors would call the book, not a file read from disk; the bytes come
    // from the file written just above.
    auto book = open_epub_in_memory(read_file(target), "named.epub");
    ASSERT_TRUE(book) << describe(book.error());
    EXPECT_EQ((*book)->info().title, kHeader.title);
    expect_chapters(**book, {{"第一章", "    一。\r\n"}, {"第二章", "    （本章下载失败）\r\n"}});
}

// --- Books from other writers ---

TEST(ForeignEpub, Epub2WithOnlyAnNcx) {
    const TempFolder folder;
    // The fixture folder is zipped into this test's own folder before it is opened.
    const auto book = open_or_fail(zipped_fixture(folder, "ncx_only"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->info().title, "Moor Lights");
    EXPECT_EQ(book->info().author, "Edith Hale");
    // The guide's title page is no chapter; nested navPoints come in document order, and
    // the first to lead to a document names it.
    expect_chapters(*book, {{"I. The Road",
                             "    The road ran\u00A0west—always west…\r\n"
                             "    “Who goes?” asked the keeper, and the wind answered.\r\n"
                             "    Café & inn: <open>.\r\n"},
                            {"II. The Inn",
                             "    Fire\r\n    and\r\n    bread.\r\n    Later\r\n"
                             "    A line in a div, emphasised, spanned.\r\n"},
                            {"III. The Lights", "    Quoted.\r\n    one\r\n    two\r\n"}});
}

TEST(ForeignEpub, Epub3WithANestedNavigationDocument) {
    const TempFolder folder;
    const auto book = open_or_fail(zipped_fixture(folder, "nested_nav"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->info().title, "潮钟");
    EXPECT_EQ(book->info().author, "白 雅");
    // Left out: the cover (a landmark), the navigation document, an image, a note read
    // only through links (linear="no"), a document the archive lacks, a manifest id that
    // is not there, and the first chapter named again. The part that heads the list but
    // leads nowhere itself goes before the chapter it opens with.
    expect_chapters(*book, {{"第一部 · 第一章 潮起",
                             "    潮水在月光下涨起，钟声&回响。\r\n    第二段有图。\r\n"
                             "    诗一行\r\n    诗二行\r\n    左 右\r\n"},
                            // Not well-formed (&nbsp; without a DTD, a bare &, unclosed p): read
                            // by the HTML parser.
                            {"第二章 & 钟声",
                             "    钟声\u00A0响了—三下…\r\n    未闭合的段落 & 一个裸露的和号。\r\n"
                             "    第二节\r\n    尾声\r\n    最后一行\r\n"},
                            // In no table of contents: named by its heading.
                            {"第三章 无目录", "    不在目录里的一章。\r\n"},
                            // Without a heading either: named by its file.
                            {"c4", "    没有标题的一章。\r\n    第二段。\r\n"}});
}

// Volumes whose entry leads to the same document as their first chapter's: every chapter
// keeps its own name, and the volumes it opens go before it; the headings that say them
// are not said again in its text.
TEST(ForeignEpub, ChaptersNestedInVolumesKeepTheirOwnNames) {
    // The last two chapters are the same for both fixtures; only the first chapter's name and the
    // identifier change with how volumes and parts are listed.
    const std::vector<ExpectedChapter> second_half = {
        {"下卷 · 第3节 归来", "    黄昏归来。\r\n"},
        {"第4节 灯下", "    夜里灯下。\r\n"}};
    struct VolumeCase {
        const char* fixture;
        std::string first_name;
        std::string identifier;
    };
    // The NCX nests the chapters in two volumes; the navigation document adds a part
    // around both, and its second volume is a heading with no link. The first book lists
    // an ISBN before the identifier its package names as the book's own.
    for (const VolumeCase& c :
         {VolumeCase{"volumes_ncx", "上卷 · 第1节 出发", "urn:uuid:6a0f7c1e-2b3d-4e5f-8a9b-0c1d2e3f4a5b"},
          VolumeCase{"volumes_nav", "第一部 · 上卷 · 第1节 出发", "urn:uuid:7b1e8d2f-3c4e-4f60-9bac-1d2e3f4a5b6c"}}) {
        SCOPED_TRACE(c.fixture);
        const TempFolder folder;
        const auto book = open_or_fail(zipped_fixture(folder, c.fixture));
        ASSERT_TRUE(book);
        EXPECT_EQ(book->info().identifier, c.identifier);
        // Only the chapter that opens the volumes carries their names; the second chapter is named
        // alone.
        std::vector<ExpectedChapter> expected = {{c.first_name, "    清晨出发。\r\n"},
                                                 {"第2节 渡河", "    午后渡河。\r\n"}};
        expected.insert(expected.end(), second_half.begin(), second_half.end());
        expect_chapters(*book, expected);
    }
}

TEST(ForeignEpub, MadeByPandoc) {
    const TempFolder folder;
    // Markdown with a metadata block for title, author and language, two top-level headings and a
    // second-level one inside the second.
    write_file(folder / "book.md",
               "---\ntitle: 雾港\nauthor: 林晚\nlang: zh\n---\n\n"
               "# 第一章 起\n\n第一段 & 文字，*强调*。\n\n第二段。\n\n"
               "# 第二章\n\n## 小节\n\n内容。\n");
    const fs::path target = folder / "book.epub";
    // Both paths are wrapped in single quotes for the shell; they lie inside the temporary folder.
    const test_support::CommandResult made = test_support::run_command(
        "pandoc -o '" + target.string() + "' '" + (folder / "book.md").string() + "'");
    // A nonzero exit, as when the command is not installed, fails the test with the command's
    // output.
    ASSERT_EQ(made.exit_code, 0) << "pandoc is a test dependency (scripts install it): "
                                 << made.output;
    const auto book = open_or_fail(target);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->info().title, "雾港");
    EXPECT_EQ(book->info().author, "林晚");
    // pandoc's title page is a landmark; its nested section entry leads into the second
    // chapter's document, which the chapter's own entry names first.
    expect_chapters(*book, {{"第一章 起", "    第一段 & 文字，强调。\r\n    第二段。\r\n"},
                            {"第二章", "    小节\r\n    内容。\r\n"}});
}

// --- Files that are no book, or a broken one ---

// A minimal EPUB's entries with one of them replaced (or added, when no entry has the name).
std::vector<ZipEntry> with_entry(std::vector<ZipEntry> entries, ZipEntry replacement) {
    // Entries are matched by exact name, and only the first match is replaced.
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const ZipEntry& e) { return e.name == replacement.name; });
    if (found != entries.end()) {
        *found = std::move(replacement);
    } else {
        entries.push_back(std::move(replacement));
    }
    return entries;
}

std::vector<ZipEntry> without_entry(std::vector<ZipEntry> entries, const std::string& name) {
    // Removes every entry of that name; when there is none the list comes back unchanged.
    std::erase_if(entries, [&](const ZipEntry& e) { return e.name == name; });
    return entries;
}

// One chapter headed 一: the heading names the chapter and is left out of its text, which reads as
// 正文。 alone.
std::vector<ZipEntry> one_chapter_epub() {
    return plain_epub({{"c1.xhtml", xhtml("<h1>一</h1><p>正文。</p>")}});
}

// A version 3.0 package with empty metadata and the given manifest and spine pasted in as they
// stand.
std::string package_with_spine(const std::string& manifest, const std::string& spine) {
    return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
           "<metadata/><manifest>" +
           manifest + "</manifest><spine>" + spine + "</spine></package>";
}

// lol0 is the three letters lol and each lolN refers to lol(N-1) ten times, so lol9 expands to 3 ×
// 10^9 bytes, about 3 GB; root is the document element that refers to it.
std::string billion_laughs(const std::string& root) {
    std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        document += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) document += "&lol" + std::to_string(level - 1) + ";";
        document += "\">\n";
    }
    return document + "]>\n" + root + "\n";
}

// detail is matched as a substring, so an empty one matches any detail.
struct OpenErrorCase {
    const char* name;
    std::function<fs::path(const TempFolder&)> make;
    Kind kind;
    const char* detail;  // a part of the detail
};

// Always the same file name inside the folder, so each case needs a folder of its own.
fs::path zip_of(const TempFolder& folder, const std::vector<ZipEntry>& entries) {
    const fs::path target = folder / "book.epub";
    EXPECT_EQ(write_zip(target, entries), "");
    return target;
}

TEST(EpubOpenError, SaysWhyAFileIsNoBookToRead) {
    // Each case makes its file in a fresh folder and names the kind it must fail with and a piece
    // of the detail.
    const OpenErrorCase cases[] = {
        {"no such file", [](const TempFolder& f) { return f / "missing.epub"; }, Kind::not_found,
         "No such file"},
        {"a folder in a missing folder",
         [](const TempFolder& f) { return f / "missing" / "book.epub"; }, Kind::not_found, ""},
        {"a folder", [](const TempFolder& f) { return f.path(); }, Kind::not_a_book,
         "not a regular file"},
        {"an empty file",
         [](const TempFolder& f) {
             write_file(f / "empty.epub", "");
             return f / "empty.epub";
         },
         Kind::not_a_book, "empty"},
        {"text, not a ZIP",
         [](const TempFolder& f) {
             write_file(f / "book.epub", "第一章\r\n正文\r\n");
             return f / "book.epub";
         },
         Kind::not_a_book, "Not a zip archive"},
        {"a ZIP cut off before its directory",
         [](const TempFolder& f) {
             const fs::path target = zip_of(f, one_chapter_epub());
             const std::string bytes = read_file(target);
             // Half the bytes keep the first entries but lose the central directory at the end of
             // the archive.
             write_file(target, bytes.substr(0, bytes.size() / 2));
             return target;
         },
         Kind::damaged_archive, ""},
        {"a ZIP that holds no EPUB",
         [](const TempFolder& f) {
             return zip_of(f, {{"notes.txt", "不是书", {}}});
         },
         Kind::not_a_book, "META-INF/container.xml"},
        {"a container naming no package",
         [](const TempFolder& f) {
             return zip_of(
                 f, with_entry(one_chapter_epub(), {"META-INF/container.xml", "<container/>", {}}));
         },
         Kind::damaged_archive, "names no package"},
        {"a container that is no markup at all",
         [](const TempFolder& f) {
             // 300 control bytes are no markup at all, so the container cannot even be parsed and
             // still names no package.
             return zip_of(f, with_entry(one_chapter_epub(),
                                         {"META-INF/container.xml", std::string(300, '\x01'), {}}));
         },
         Kind::damaged_archive, "names no package"},
        {"a package the archive lacks",
         [](const TempFolder& f) {
             // Removing the package leaves the container naming a file the archive lacks.
             return zip_of(f, without_entry(one_chapter_epub(), "OEBPS/content.opf"));
         },
         Kind::damaged_archive, "OEBPS/content.opf is missing"},
        {"a spine whose documents are all missing",
         [](const TempFolder& f) {
             // The spine still lists c1.xhtml, but its document is gone.
             return zip_of(f, without_entry(one_chapter_epub(), "OEBPS/c1.xhtml"));
         },
         Kind::damaged_archive, "none of the documents"},
        {"an empty spine",
         [](const TempFolder& f) {
             // A package with no items and no itemrefs.
             return zip_of(f, with_entry(one_chapter_epub(),
                                         {"OEBPS/content.opf", package_with_spine("", ""), {}}));
         },
         Kind::damaged_archive, "spine lists no documents"},
        {"a package whose entities expand a billion times",
         [](const TempFolder& f) {
             // The bomb is in the package's title, so it is met while the book opens, not when a
             // chapter is read.
             return zip_of(f, with_entry(one_chapter_epub(),
                                         {"OEBPS/content.opf",
                                          billion_laughs("<package><metadata><title>&lol9;</title>"
                                                         "</metadata></package>"),
                                          {}}));
         },
         Kind::too_large, "entity"},
    };
    for (const OpenErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        const fs::path file = c.make(folder);
        const auto book = open_epub(file);
        ASSERT_FALSE(book);
        // Kinds are compared by name, so a mismatch prints both names and the detail.
        EXPECT_EQ(kind_name(book.error().kind), std::string(kind_name(c.kind)))
            << book.error().detail;
        // The error names exactly the path that was opened.
        EXPECT_EQ(book.error().file, file);
        // find on an empty detail answers 0, so cases with an empty detail check only kind and
        // file.
        EXPECT_NE(book.error().detail.find(c.detail), std::string::npos) << book.error().detail;
    }
}

// Root reads every file: the check gives up root's rights while it opens the file.
TEST(EpubOpenError, SaysWhenTheFileMayNotBeRead) {
    const TempFolder folder;
    const fs::path target = zip_of(folder, one_chapter_epub());
    // Mode 0 removes every permission, even the owner's read.
    ASSERT_EQ(::chmod(target.c_str(), 0), 0);
    const uid_t user = ::geteuid();
    constexpr uid_t kNobody = 65534;
    if (user == 0) {
        ASSERT_EQ(::seteuid(kNobody), 0);
    }
    const auto book = open_epub(target);
    // Root's effective id comes back before the asserts, so a failing assert cannot leave the rest
    // of the run without it.
    if (user == 0) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    ASSERT_FALSE(book);
    EXPECT_EQ(kind_name(book.error().kind), std::string("no_permission")) << book.error().detail;
    EXPECT_EQ(book.error().file, target);
}

// --- Hostile files ---

TEST(EpubHostile, AnEntryThatInflatesToGigabytesIsReadNoFurtherThanTheLimit) {
    // 3 × 2^30 bytes of zeros deflate to far less than the 8 MiB file size asserted below.
    constexpr std::uint64_t kThreeGigabytes = 3ull << 30;
    std::vector<ZipEntry> entries =
        plain_epub({{"bomb.xhtml", ""}, {"fine.xhtml", xhtml("<h1>好</h1><p>好的一章。</p>")}});
    entries = with_entry(entries, test_support::zero_bomb("OEBPS/bomb.xhtml", kThreeGigabytes));
    const TempFolder folder;
    const fs::path target = zip_of(folder, entries);
    ASSERT_LT(fs::file_size(target), 8u << 20);

    const auto book = open_or_fail(target);
    ASSERT_TRUE(book);
    ASSERT_EQ(book->info().chapters.size(), 2u);
    // The chapter is named by its file, bomb, since no heading comes from its document.
    EXPECT_EQ(book->info().chapters[0].name, "bomb");
    const auto bomb = book->chapter_text(0);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(kind_name(bomb.error().kind), std::string("too_large")) << bomb.error().detail;
    EXPECT_NE(bomb.error().detail.find("OEBPS/bomb.xhtml"), std::string::npos);
    // Only the bomb fails: the other chapter of the same archive still reads in full.
    const auto fine = book->chapter_text(1);
    ASSERT_TRUE(fine) << describe(fine.error());
    EXPECT_EQ(*fine, "    好的一章。\r\n");
}

TEST(EpubHostile, AnEntryWhoseSizeOrCrcLiesIsReadNoFurtherThanItsData) {
    // 5000 bytes of text, so the declared sizes of 100 and of the true size plus 1000 both miss it
    // by a wide margin.
    const std::string paragraph(5000, 'x');
    const std::string document = xhtml("<h1>谎</h1><p>" + paragraph + "</p>");
    ZipEntry small_bomb = test_support::zero_bomb("OEBPS/lie.xhtml", 1ull << 30);
    // The bomb keeps its 1 GiB of zeros but declares only 1000 bytes.
    small_bomb.deflated->size = 1000;
    struct Case {
        const char* name;
        ZipEntry entry;
        std::optional<Kind> error;  // none: the text is read
    };
    const Case cases[] = {
        // The declared size is never trusted, neither to stop nor to make room: with its CRC
        // right, what the entry holds is read, as far as the limit allows.
        {"declared smaller than it inflates", deflated_entry("OEBPS/lie.xhtml", document, 100),
         std::nullopt},
        {"declared larger than it inflates",
         deflated_entry("OEBPS/lie.xhtml", document, document.size() + 1000), std::nullopt},
        {"declared four gigabytes", deflated_entry("OEBPS/lie.xhtml", document, 4000000000ull),
         std::nullopt},
        {"declared small, inflating to a gigabyte", small_bomb, Kind::too_large},
        {"a CRC that does not match",
         deflated_entry("OEBPS/lie.xhtml", document, std::nullopt, 12345), Kind::damaged_archive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        // plain_epub lays out a book whose only chapter is OEBPS/lie.xhtml, and with_entry swaps
        // in the case's entry of that name.
        const fs::path target =
            zip_of(folder, with_entry(plain_epub({{"lie.xhtml", ""}}), c.entry));
        const auto book = open_or_fail(target);
        ASSERT_TRUE(book);
        ASSERT_EQ(book->info().chapters.size(), 1u);
        const auto text = book->chapter_text(0);
        if (!c.error) {
            ASSERT_TRUE(text) << describe(text.error());
            // The heading names the chapter and is left out of the text, which is the paragraph
            // alone.
            EXPECT_EQ(*text, "    " + paragraph + "\r\n");
            continue;
        }
        // When a read that must fail succeeds, the text's size is printed.
        ASSERT_FALSE(text) << text->size();
        EXPECT_EQ(kind_name(text.error().kind), std::string(kind_name(*c.error)))
            << text.error().detail;
    }
}

// However a chapter is read (alone, or with others for a search), a document past the
// reader's limit is too large, whatever it declares.
TEST(EpubHostile, ADocumentPastTheLimitIsTooLargeHoweverItIsRead) {
    // About 5000 bytes, five times the 1000-byte document limit set below.
    const std::string document = xhtml("<h1>长</h1><p>" + std::string(5000, 'x') + "</p>");
    const TempFolder folder;
    const fs::path target = zip_of(folder, plain_epub({{"long.xhtml", document}}));
    EpubLimits limits;
    limits.document_bytes = 1000;
    auto book = open_epub_in_memory(read_file(target), "long.epub", limits);
    ASSERT_TRUE(book) << describe(book.error());
    const auto alone = (*book)->chapter_text(0);
    ASSERT_FALSE(alone);
    EXPECT_EQ(kind_name(alone.error().kind), std::string("too_large")) << alone.error().detail;
    // A span holding the one index 0; taken counts the callback's calls, which must be exactly
    // one.
    const std::size_t first = 0;
    int taken = 0;
    (*book)->chapter_texts({&first, 1}, [&](std::size_t index, auto text) {
        ++taken;
        EXPECT_EQ(index, 0u);
        EXPECT_FALSE(text);
        if (!text) {
            EXPECT_EQ(kind_name(text.error().kind), std::string("too_large"));
        }
        return true;
    });
    EXPECT_EQ(taken, 1);
}

// Links with "../" lead to entries of the archive, whatever they are named, and never to
// a file on disk.
TEST(EpubHostile, NamesWithDotDotStayInsideTheArchive) {
    const TempFolder folder;
    // A file named like the archive entry lies on disk near the book, so reading the disk instead
    // of the archive would change the text read back.
    fs::create_directories(folder / "books");
    write_file(folder / "secret.xhtml", xhtml("<p>from the disk</p>"));
    std::vector<ZipEntry> entries = plain_epub({});
    entries =
        with_entry(entries, {"OEBPS/content.opf",
                             package_with_spine("<item id='a' href='../../secret.xhtml' "
                                                "media-type='application/xhtml+xml'/>"
                                                "<item id='b' href='../../../../etc/passwd'/>",
                                                "<itemref idref='a'/><itemref idref='b'/>"),
                             {}});
    entries.push_back({"../secret.xhtml", xhtml("<p>from the archive</p>"), {}});
    const fs::path target = folder / "books" / "book.epub";
    ASSERT_EQ(write_zip(target, entries), "");

    const auto book = open_or_fail(target);
    ASSERT_TRUE(book);
    // Only item a gives a chapter, named by its file and read from the archive entry
    // ../secret.xhtml; item b gives none.
    expect_chapters(*book, {{"secret", "    from the archive\r\n"}});
    // The file on disk is left as it was.
    EXPECT_EQ(read_file(folder / "secret.xhtml"), xhtml("<p>from the disk</p>"));
}

TEST(EpubHostile, EntitiesThatExpandPastTheLimitsAreRefused) {
    struct Case {
        const char* name;
        std::string document;
    };
    // One entity of 100 kB referred to a thousand times: no nesting, 100 MB of text.
    std::string quadratic = "<?xml version=\"1.0\"?>\n<!DOCTYPE html [<!ENTITY big \"" +
                            std::string(100000, 'a') + "\">]>\n<html><body><p>";
    for (int i = 0; i < 1000; ++i) quadratic += "&big;";
    quadratic += "</p></body></html>";
    const Case cases[] = {
        {"entities in terms of each other, a billion times over",
         billion_laughs("<html><body><p>&lol9;</p></body></html>")},
        {"one large entity referred to a thousand times", quadratic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        const fs::path target = zip_of(folder, plain_epub({{"laughs.xhtml", c.document}}));
        const auto book = open_or_fail(target);
        ASSERT_TRUE(book);
        ASSERT_EQ(book->info().chapters.size(), 1u);
        const auto text = book->chapter_text(0);
        // If the read succeeds, its size shows how much was expanded.
        ASSERT_FALSE(text) << text->size();
        EXPECT_EQ(kind_name(text.error().kind), std::string("too_large")) << text.error().detail;
    }
}

TEST(EpubHostile, NestingThousandsDeepReadsWhatItCan) {
    std::string deep = "<p>前面</p>";
    // 100000 nested divs around one text, after a first paragraph at the top level.
    for (int i = 0; i < 100000; ++i) deep += "<div>";
    deep += "深处";
    for (int i = 0; i < 100000; ++i) deep += "</div>";
    std::string deep_nav =
        "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"toc\"><ol>"
        "<li><a href=\"deep.xhtml\">深的一章</a></li>";
    // The navigation document's lists nest 100000 deep and are never closed.
    for (int i = 0; i < 100000; ++i) deep_nav += "<li><ol>";
    std::vector<ZipEntry> entries = plain_epub({{"deep.xhtml", xhtml(deep)}});
    entries = with_entry(
        entries,
        {"OEBPS/content.opf",
         package_with_spine("<item id='nav' href='nav.xhtml' properties='nav' "
                            "media-type='application/xhtml+xml'/>"
                            "<item id='d' href='deep.xhtml' media-type='application/xhtml+xml'/>",
                            "<itemref idref='d'/>"),
         {}});
    entries.push_back({"OEBPS/nav.xhtml", deep_nav, {}});
    const TempFolder folder;
    const auto book = open_or_fail(zip_of(folder, entries));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->info().chapters.size(), 1u);
    // The chapter is still named by its first navigation entry, which comes before the deep
    // nesting.
    EXPECT_EQ(book->info().chapters[0].name, "深的一章");
    const auto text = book->chapter_text(0);
    ASSERT_TRUE(text) << describe(text.error());
    // Only the start of the text is checked; what the reader makes of the deep part is left open.
    EXPECT_TRUE(text->starts_with("    前面\r\n")) << *text;
}

TEST(EpubHostile, ABookWithoutItsMimetypeStillOpens) {
    const TempFolder folder;
    // Only the mimetype entry goes; container, package and chapter stay.
    const auto book = open_or_fail(zip_of(folder, without_entry(one_chapter_epub(), "mimetype")));
    ASSERT_TRUE(book);
    expect_chapters(*book, {{"一", "    正文。\r\n"}});
}

TEST(EpubLinks, ALinkThatDiffersOnlyInLetterCaseFindsItsEntry) {
    std::vector<ZipEntry> entries =
        plain_epub({{"Text/Chapter1.xhtml", xhtml("<h1>一</h1><p>正文。</p>")}});
    // The last entry, the chapter document, is renamed so the package's link and the archive's
    // name differ only in letter case.
    entries.back().name = "OEBPS/text/chapter1.XHTML";
    const TempFolder folder;
    const auto book = open_or_fail(zip_of(folder, entries));
    ASSERT_TRUE(book);
    expect_chapters(*book, {{"一", "    正文。\r\n"}});
}

// References in attribute values are decoded, and each value asked for stays whole while
// the element's other values are asked for too: here the NCX's media type, with a
// reference in it, is still whole when its properties (another reference) have been read.
TEST(EpubLinks, ReferencesInAttributesAreDecodedEachApart) {
    std::vector<ZipEntry> entries =
        plain_epub({{"ch&apter-one-with-a-long-name.xhtml", xhtml("<h1>一</h1><p>正文。</p>")}});
    for (ZipEntry& entry : entries) {
        if (entry.name != "OEBPS/content.opf") continue;
        // The package's link is rewritten with &amp;, so only decoding the attribute turns it back
        // into the entry's name with its bare &.
        const std::string item = "href=\"ch&apter-one-with-a-long-name.xhtml\"";
        const std::size_t at = entry.bytes.find(item);
        ASSERT_NE(at, std::string::npos);
        entry.bytes.replace(at, item.size(), "href=\"ch&amp;apter-one-with-a-long-name.xhtml\"");
        const std::size_t manifest_end = entry.bytes.find("</manifest>");
        ASSERT_NE(manifest_end, std::string::npos);
        // An NCX item whose media type needs the document's own entity plus and whose properties
        // hold another reference, so two decoded values of one element are asked for.
        entry.bytes.insert(manifest_end,
                           "<item id=\"toc\" href=\"toc.ncx\" "
                           "media-type=\"application/x-dtbncx&plus;xml\" "
                           "properties=\"x &amp;a-long-property-text\"/>\n");
        // The entity the media type refers to, declared by the document.
        entry.bytes.insert(entry.bytes.find('\n') + 1, "<!DOCTYPE package [<!ENTITY plus \"+\">]>\n");
    }
    entries.push_back(
        {"OEBPS/toc.ncx",
         "<?xml version=\"1.0\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>"
         "<navPoint id=\"p1\"><navLabel><text>目录里的名字</text></navLabel>"
         "<content src=\"ch%26apter-one-with-a-long-name.xhtml\"/></navPoint></navMap></ncx>\n",
         {}});
    const TempFolder folder;
    const auto book = open_or_fail(zip_of(folder, entries));
    ASSERT_TRUE(book);
    // Named by the NCX label, the chapter no longer takes its name from the heading 一, which
    // therefore stays in its text.
    expect_chapters(*book, {{"目录里的名字", "    一\r\n    正文。\r\n"}});
}

TEST(EpubChapterText, AnswersAnErrorForAChapterPastTheEnd) {
    const TempFolder folder;
    const auto book = open_or_fail(zip_of(folder, one_chapter_epub()));
    ASSERT_TRUE(book);
    // Index 1 of a one-chapter book is past the end and gives an error.
    const auto text = book->chapter_text(1);
    ASSERT_FALSE(text);
    // The book still reads its one chapter after the failed call.
    EXPECT_EQ(book->chapter_text(0).value_or(""), "    正文。\r\n");
}

}  // namespace
}  // namespace vardelle::book
