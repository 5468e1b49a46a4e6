#pragma once
// Files for the book tests: a folder of its own for one test, a whole file read or written,
// a book written as a download writes it, the text fixtures.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "book/writer/book_file.h"
#include "tests/support/temp_folder.h"
#include "text/codepage.h"

namespace vardelle::book::test_support {

using test::TempFolder;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A chapter as a test writes it: UTF-8, `came` false for one that failed to download.
struct WrittenChapter {
    std::string name;
    std::string text;
    bool came = true;
    std::string address = {};
};

// Writes `chapters` (each with a UTF-8 `name` and `text`, `came`: false for a chapter that
// failed, and perhaps an `address`) as a book file of `format` with `header` (UTF-8 too)
// through BookFile, as a download does; "" or the message of the step that failed.
template <typename Chapters>
std::string write_book_file(const std::filesystem::path& target, BookFormat format,
                            const BookHeader& header, const Chapters& chapters) {
    const auto gbk = [](const std::string& utf8) { return text::utf8_to_cp936(utf8); };
    auto file = BookFile::open(target, format,
                               {gbk(header.title), gbk(header.author), gbk(header.genre),
                                header.source});
    if (!file) return file.error().message();
    for (const auto& chapter : chapters) {
        std::string address;
        if constexpr (requires { chapter.address; }) address = chapter.address;
        const FileStatus added =
            chapter.came ? file->add_chapter(gbk(chapter.name), gbk(chapter.text), address)
                         : file->add_failed_chapter(gbk(chapter.name), address);
        if (!added) return added.error().message();
    }
    const FileStatus committed = file->commit();
    return committed ? "" : committed.error().message();
}

// The folder of text files from other writers and hostile ones.
inline const std::filesystem::path& txt_fixtures() {
    static const std::filesystem::path folder =
        std::filesystem::path(VARDELLE_BOOK_DATA_DIR) / "txt";
    return folder;
}

}  // namespace vardelle::book::test_support
