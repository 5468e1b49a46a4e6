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

}  // namespace
}  // namespace vardelle::book
