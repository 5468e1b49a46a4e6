#pragma once
// Writing a whole book to one file, chapter by chapter in list order, as TXT (UTF-8 or GBK)
// or EPUB 3.
//
// The writer works on a temporary file (TXT) or folder (EPUB) beside the target, named
// ".<file name>.part-XXXXXX", and renames the finished file over the target only in
// commit(), after it is complete, flushed and synced. So the target is never half-written:
// until commit() succeeds it is as it was (absent, or the old file). Abandoning, a failed
// write or destroying the writer without commit() removes every temporary file.
//
// Memory stays flat whatever the length of the book: a TXT chapter goes straight to the
// file; an EPUB chapter is written to its own XHTML file in the temporary folder, and the
// archive is put together from those files at commit().
//
// TXT layout (every line break CR LF, as in the cleaned chapter text):
//
//     <title>
//     作者：<author>
//     类型：<genre>
//     <empty line>
//     then for each chapter, in list order:
//     <chapter name>
//     <chapter text exactly as given; CR LF added when it does not end in a line break>
//     <empty line>
//     and for a chapter that could not be had:
//     <chapter name>
//     （本章下载失败）
//     <empty line>
//
// The title, author, genre and chapter names are single lines: a CR or LF inside one
// becomes a space. TXT GBK holds the bytes as given; TXT UTF-8 their UTF-8 form, without
// a byte-order mark.
//
// EPUB: a title page (title, author, genre), one XHTML document per chapter (its name as
// heading, one paragraph per non-empty line of its text, the indent trimmed), the
// navigation document listing the title page and every chapter, and the package document
// (dc:title, dc:creator, dc:subject, dc:language "zh", an identifier derived from title
// and author so that the same book keeps it, dcterms:modified).
//
// One caller at a time; the writer holds no lock.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "scrape/book_download.h"

namespace vardelle::scrape {

enum class BookFormat { txt_utf8, txt_gbk, epub };

// GBK text, as the details window shows it.
struct BookHeader {
    std::string title;
    std::string author;
    std::string genre;
};

class BookSink;

class BookWriter : public ChapterSink {
public:
    // Creates the temporary file or folder beside `target` and writes the header. When that
    // fails, failed() is true and error() says why; nothing is left behind.
    BookWriter(std::filesystem::path target, BookFormat format, const BookHeader& header);
    // Abandons the book unless it was committed.
    ~BookWriter() override;
    BookWriter(const BookWriter&) = delete;
    BookWriter& operator=(const BookWriter&) = delete;

    // The next chapter in list order, name and cleaned text in GBK. False once the writer
    // has failed, been committed or abandoned (the call then does nothing).
    bool add_chapter(std::string_view name_gbk, std::string_view text_gbk) override;
    // The next chapter in list order, one that could not be had: its heading and a line
    // saying so.
    bool add_failed_chapter(std::string_view name_gbk) override;
    // Finishes the file and puts it in place of the target. False, with error() set, when
    // that fails; the target is then as it was and the temporary files are gone.
    bool commit();
    // Drops everything written; the target stays as it was.
    void abandon();

    bool failed() const { return !m_error.empty(); }
    bool committed() const { return m_state == State::committed; }
    // Why the writer failed, naming the file and the system's reason; empty while it has not.
    const std::string& error() const { return m_error; }
    const std::filesystem::path& target() const { return m_target; }
    BookFormat format() const { return m_format; }

private:
    enum class State { writing, committed, abandoned, failed };

    bool take(std::string error);

    std::filesystem::path m_target;
    BookFormat m_format;
    State m_state = State::writing;
    std::string m_error;
    std::unique_ptr<BookSink> m_sink;
};

}  // namespace vardelle::scrape
