// Why a file cannot be opened as a book, for each kind of file that is none, and the one
// line the user reads about it.
#include "book/reader/book_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/book/epub_fixture.h"
#include "tests/book/test_files.h"

namespace vardelle::book {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

using test_support::txt_fixtures;
using test_support::write_file;

struct BadFile {
    const char* name;
    // Makes the file in `folder` and answers its path; empty to skip the case, with the
    // reason in `skip`.
    std::function<fs::path(const TempFolder& folder, std::string& skip)> make;
    OpenError::Kind kind;
};

TEST(OpenBookFile, EachKindOfFileThatIsNoBookGivesItsReason) {
    using Kind = OpenError::Kind;
    const BadFile cases[] = {
        {"missing", [](const TempFolder& f, std::string&) { return f / "missing.txt"; },
         Kind::not_found},
        {"in a missing folder",
         [](const TempFolder& f, std::string&) { return f / "gone" / "book.txt"; },
         Kind::not_found},
        {"a folder",
         [](const TempFolder& f, std::string&) {
             fs::create_directory(f / "folder.txt");
             return f / "folder.txt";
         },
         Kind::not_a_book},
        {"empty",
         [](const TempFolder& f, std::string&) {
             write_file(f / "empty.txt", "");
             return f / "empty.txt";
         },
         Kind::not_a_book},
        {"a byte-order mark alone",
         [](const TempFolder&, std::string&) { return txt_fixtures() / "lone_bom.txt"; },
         Kind::not_a_book},
        {"a UTF-16 byte-order mark alone",
         [](const TempFolder& f, std::string&) {
             write_file(f / "bom16.txt", "\xFF\xFE");
             return f / "bom16.txt";
         },
         Kind::not_a_book},
        {"blank lines only",
         [](const TempFolder&, std::string&) { return txt_fixtures() / "blank_lines.txt"; },
         Kind::not_a_book},
        {"binary", [](const TempFolder&, std::string&) { return txt_fixtures() / "binary.bin"; },
         Kind::not_a_book},
        {"a named pipe",  // opening one for reading would wait for a writer
         [](const TempFolder& f, std::string&) {
             ::mkfifo((f / "pipe.txt").c_str(), 0600);
             return f / "pipe.txt";
         },
         Kind::not_a_book},
        {"a device", [](const TempFolder&, std::string&) { return fs::path("/dev/null"); },
         Kind::not_a_book},
        {"a ZIP that holds no book",
         [](const TempFolder& f, std::string&) {
             EXPECT_EQ(test_support::write_zip(f / "photos.zip", {{"a.jpg", "not really", {}}}),
                       "");
             return f / "photos.zip";
         },
         Kind::not_a_book},
        {"a broken ZIP",
         [](const TempFolder& f, std::string&) {
             write_file(f / "broken.epub", std::string("PK\x03\x04", 4) + "cut off here");
             return f / "broken.epub";
         },
         Kind::damaged_archive},
        {"an unknown encoding",
         [](const TempFolder&, std::string&) { return txt_fixtures() / "unknown_encoding.txt"; },
         Kind::unknown_encoding},
        {"more than 512 MB",
         [](const TempFolder& f, std::string&) {
             write_file(f / "huge.txt", "第一章\n");
             fs::resize_file(f / "huge.txt", 513ull * 1024 * 1024);  // sparse: takes no room
             return f / "huge.txt";
         },
         Kind::too_large},
        {"unreadable",  // the kernel refuses to read it
         [](const TempFolder&, std::string&) { return fs::path("/proc/self/mem"); },
         Kind::read_failed},
        // Tests run as root, whom no permission bit stops on an ordinary file; this file
        // of the kernel may be written but never read, by root neither.
        {"no permission",
         [](const TempFolder&, std::string& skip) {
             const fs::path file = "/proc/sys/vm/compact_memory";
             const int probe = ::open(file.c_str(), O_RDONLY);
             if (probe >= 0 || errno != EACCES) {
                 if (probe >= 0) ::close(probe);
                 skip = "no file here that may not be read (" + file.string() + ")";
                 return fs::path();
             }
             return file;
         },
         Kind::no_permission},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        std::string skip;
        const fs::path file = c.make(folder, skip);
        if (file.empty()) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.name, skip.c_str());
            continue;
        }
        auto source = open_book_file(file);
        ASSERT_FALSE(source);
        EXPECT_EQ(source.error().kind, c.kind) << source.error().detail;
        EXPECT_EQ(source.error().file, file);
        EXPECT_NE(source.error().message().find(file.string()), std::string::npos);
    }
}

TEST(OpenBookFile, TheMessageNamesTheFileAndTheReason) {
    using Kind = OpenError::Kind;
    const fs::path file = "/home/reader/书/雾港夜航.txt";
    const std::pair<Kind, const char*> cases[] = {
        {Kind::not_found, "无法打开《/home/reader/书/雾港夜航.txt》：文件不存在"},
        {Kind::no_permission, "无法打开《/home/reader/书/雾港夜航.txt》：没有读取这个文件的权限"},
        {Kind::not_a_book,
         "无法打开《/home/reader/书/雾港夜航.txt》：这不是一本书（能打开的是 TXT 文本和 EPUB "
         "电子书）"},
        {Kind::damaged_archive,
         "无法打开《/home/reader/书/雾港夜航.txt》：文件已损坏，内容不全或无法解开"},
        {Kind::unknown_encoding,
         "无法打开《/home/reader/书/雾港夜航.txt》：认不出文本的编码（能读的是 UTF-8、UTF-16 "
         "和 GBK/GB18030）"},
        {Kind::too_large, "无法打开《/home/reader/书/雾港夜航.txt》：文件太大，无法打开"},
        {Kind::read_failed,
         "无法打开《/home/reader/书/雾港夜航.txt》：读取文件时出错（Input/output error）"},
    };
    for (const auto& [kind, message] : cases) {
        EXPECT_EQ((OpenError{kind, file, "Input/output error"}.message()), message);
    }
    // Only a read error has words of the system worth showing.
    EXPECT_EQ((OpenError{Kind::not_found, file, "No such file or directory"}.message()),
              cases[0].second);
}

// --- Where our own books came from ---

struct SourcedChapter {
    std::string name;
    std::string text;
    bool came = true;
    std::string address;
};

// A download records the book page's address (TXT and EPUB) and each chapter page's (EPUB,
// a failed chapter's too); the book reads as the same book without them, and a TXT from
// before, without the "来源：" line, still opens as ours.
TEST(OurBooks, NameWhereTheyCameFrom) {
    const std::string source = "http://www.vardelle.example/book/7.html?a=1&b=<2>";
    const std::vector<SourcedChapter> chapters = {
        {"第一章 雾起", "    第一段。\r\n", true, "http://www.vardelle.example/7/1.html"},
        {"第二章 失败", "", false, "http://www.vardelle.example/7/2.html?x=\"&y"},
        {"第三章 无址", "    第三段。\r\n", true, ""},
    };
    for (const BookFormat format : {BookFormat::txt_utf8, BookFormat::txt_gbk, BookFormat::epub}) {
        SCOPED_TRACE(static_cast<int>(format));
        const TempFolder folder;
        const char* extension = format == BookFormat::epub ? ".epub" : ".txt";
        const fs::path with = folder / (std::string("with") + extension);
        const fs::path without = folder / (std::string("without") + extension);
        ASSERT_EQ(test_support::write_book_file(with, format, {"雾港", "林晚", "玄幻", source},
                                                chapters),
                  "");
        ASSERT_EQ(test_support::write_book_file(without, format, {"雾港", "林晚", "玄幻", ""},
                                                chapters),
                  "");
        auto sourced = open_book_file(with);
        auto unsourced = open_book_file(without);
        ASSERT_TRUE(sourced && unsourced);
        const BookInfo& info = (*sourced)->info();
        EXPECT_EQ(info.source, source);
        EXPECT_EQ((*unsourced)->info().source, "");
        EXPECT_EQ(info.title, "雾港");
        EXPECT_EQ(info.author, "林晚");
        ASSERT_EQ(info.chapters.size(), chapters.size());
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            EXPECT_EQ(info.chapters[i].name, (*unsourced)->info().chapters[i].name);
            EXPECT_EQ(info.chapters[i].address,
                      format == BookFormat::epub ? chapters[i].address : "");
            EXPECT_EQ((*sourced)->failed_chapter(i), !chapters[i].came);
            EXPECT_EQ((*unsourced)->failed_chapter(i), !chapters[i].came);
            EXPECT_EQ((*sourced)->chapter_text(i).value_or("?"),
                      (*unsourced)->chapter_text(i).value_or("!"));
        }
    }
}

// What a book from another writer says of its source is not ours to act on.
TEST(OurBooks, AnotherWritersSourceIsNone) {
    const TempFolder folder;
    const fs::path target = folder / "book.epub";
    std::vector<test_support::ZipEntry> entries = test_support::plain_epub(
        {{"c1.xhtml", test_support::xhtml("<h1>一</h1><p>正文。</p>")}});
    for (test_support::ZipEntry& entry : entries) {
        if (entry.name != "OEBPS/content.opf") continue;
        const std::size_t metadata = entry.bytes.find("</metadata>");
        ASSERT_NE(metadata, std::string::npos);
        entry.bytes.insert(metadata,
                           "<dc:source xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                           "http://www.vardelle.example/book/7.html</dc:source>");
    }
    ASSERT_EQ(test_support::write_zip(target, entries), "");
    auto book = open_book_file(target);
    ASSERT_TRUE(book);
    EXPECT_EQ((*book)->info().source, "");
}

using Written = test_support::WrittenChapter;

// Writes `chapters` as a book in each format of ours and adds the files to `books`.
bool add_one_of_each_format_of_ours(const fs::path& folder, const std::vector<Written>& chapters,
                                    std::vector<fs::path>& books) {
    for (const BookFormat format : {BookFormat::txt_utf8, BookFormat::txt_gbk, BookFormat::epub}) {
        books.push_back(folder / ("book" + std::to_string(static_cast<int>(format))));
        const std::string failure =
            test_support::write_book_file(books.back(), format, {"书", "", "", {}}, chapters);
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            return false;
        }
    }
    return true;
}

// The chapters a search reads together, from each kind of source, are the chapters read
// one by one: in the order asked, every other one skipped, a chapter past the end an error,
// and none after the taker says stop.
TEST(BookSources, ChaptersReadTogetherAreTheChaptersReadAlone) {
    const TempFolder folder;
    std::vector<Written> chapters;
    for (int i = 1; i <= 60; ++i) {
        chapters.push_back({"第" + std::to_string(i) + "章",
                            "    第" + std::to_string(i) + "章的正文。\r\n    第二段。\r\n", true});
    }
    std::vector<fs::path> books = {txt_fixtures() / "utf16le_bom.txt",
                                   txt_fixtures() / "headings.txt"};
    ASSERT_TRUE(add_one_of_each_format_of_ours(folder.path(), chapters, books));
    for (const fs::path& path : books) {
        SCOPED_TRACE(path.filename().string());
        auto book = open_book_file(path);
        ASSERT_TRUE(book);
        BookSource& source = **book;
        const std::size_t count = source.info().chapters.size();
        std::vector<std::size_t> asked;
        for (std::size_t i = 0; i < count; i += 2) asked.push_back(i);
        asked.push_back(count);  // past the end
        std::vector<std::size_t> given;
        source.chapter_texts(asked, [&](std::size_t index,
                                        base::Expected<std::string, OpenError> text) {
            given.push_back(index);
            if (index < count) {
                EXPECT_EQ(text.value_or("?"), source.chapter_text(index).value_or("!")) << index;
            } else {
                EXPECT_FALSE(text);
            }
            return true;
        });
        EXPECT_EQ(given, asked);
        int taken = 0;
        source.chapter_texts(asked, [&](std::size_t, auto) { return ++taken < 2; });
        EXPECT_EQ(taken, 2);
    }
}

// A search reads a book on several threads while its window reads the chapter the user
// chose: each thread gets every chapter's text as one thread alone does.
TEST(BookSources, ReadChaptersFromSeveralThreadsAtOnce) {
    const TempFolder folder;
    std::vector<Written> chapters;
    for (int i = 1; i <= 40; ++i) {
        std::string text;
        for (int line = 0; line < 20; ++line) {
            text += "    第" + std::to_string(i) + "章第" + std::to_string(line) +
                    "行，雾从海面上漫过来。\r\n";
        }
        chapters.push_back({"第" + std::to_string(i) + "章", text, i % 13 != 0});
    }
    std::vector<fs::path> books = {txt_fixtures() / "utf16le_bom.txt",
                                   txt_fixtures() / "gb18030.txt"};
    ASSERT_TRUE(add_one_of_each_format_of_ours(folder.path(), chapters, books));
    for (const fs::path& path : books) {
        SCOPED_TRACE(path.filename().string());
        auto book = open_book_file(path);
        ASSERT_TRUE(book);
        BookSource& source = **book;
        const std::size_t count = source.info().chapters.size();
        std::vector<std::string> alone;
        for (std::size_t i = 0; i < count; ++i)
            alone.push_back(source.chapter_text(i).value_or("?"));

        constexpr int kThreads = 4;
        std::vector<std::vector<std::string>> read(kThreads, std::vector<std::string>(count));
        std::vector<std::vector<bool>> failed(kThreads, std::vector<bool>(count));
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    for (int round = 0; round < 5; ++round) {
                        for (std::size_t i = 0; i < count; ++i) {
                            // Each thread in an order of its own, so that they meet.
                            const std::size_t at = (i * (t + 1) + round) % count;
                            read[t][at] = source.chapter_text(at).value_or("!");
                            failed[t][at] = source.failed_chapter(at);
                        }
                    }
                });
            }
        }
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(read[t], alone) << "thread " << t;
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(failed[t][i], source.failed_chapter(i));
        }
    }
}

}  // namespace
}  // namespace vardelle::book
