#pragma once
// A whole book written to one file, chapter by chapter in list order, as TXT (UTF-8 or GBK)
// or EPUB 3: the one way a book reaches a file.
//
// A book file works on a temporary file (TXT) or folder (EPUB) beside the target, named
// ".<file name>.part-XXXXXX", and renames the finished file over the target only in
// commit(), after it is complete, flushed and synced. So the target is never half-written:
// until commit() succeeds it is as it was (absent, or the old file). Abandoning, a failed
// step or destroying the book file without commit() removes every temporary file. A
// target that is a symbolic link stays one: the file it leads to is replaced, from a
// temporary part beside that file.
//
// Memory stays flat whatever the length of the book: a TXT chapter goes straight to the
// file; an EPUB chapter is compressed as it comes into a spool file in the temporary
// folder, and the archive is put together from it at commit() (epub_book.h).
//
// The costly part of adding a chapter (for EPUB building and deflating its document, for
// TXT converting its text) can be done on other threads: prepare_chapter() makes the
// chapter's finished bytes and add_prepared_chapter() writes them in list order.
//
// TXT layout (every line break CR LF, as in the cleaned chapter text):
//
//     <title>
//     作者：<author>
//     类型：<genre>
//     来源：<book page's address>   (only when the header has one)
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
// The title, author and genre are single lines: a CR or LF inside one becomes a space. A
// chapter's name is written, in either format, in the form the TXT reader reads back as
// that chapter (heading_name.h): its white space collapsed, trimmed, cut to a name line's
// length, and 未命名 for an empty one. TXT GBK holds the bytes as given; TXT UTF-8 their
// UTF-8 form, without a byte-order mark.
//
// EPUB: a title page (title, author, genre), one XHTML document per chapter (its name as
// heading, one paragraph per non-empty line of its text, the indent trimmed), the
// navigation document listing the title page and every chapter in its table of contents
// and marking the title page as such in its landmarks, and the package document
// (dc:title, dc:creator, dc:subject, dc:language "zh", an identifier derived from title
// and author so that the same book keeps it, dcterms:modified, the generator
// kGeneratorName). Where the book came from: the book page's address as dc:source, and
// each chapter page's address both in its document (<meta name="dc.source">) and on its
// entry in the table of contents (data-source), where it is read without opening every
// document.
//
// One caller at a time, but for prepare_chapter(); a book file holds no lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "book/common/book_format.h"
#include "book/common/copied_chapter.h"
#include "book/common/file_error.h"
#include "book/writer/part_file.h"

namespace vardelle::book {

// A chapter made ready for the file by BookFile::prepare_chapter: the format's finished
// bytes for it. Only add_prepared_chapter reads it.
struct PreparedChapter {
    BookFormat format = BookFormat::txt_utf8;
    int number = 0;          // its place in the list, from 1
    int error = 0;           // 0, or the errno of what kept it from being made (ENOMEM)
    std::string bytes;       // TXT: its lines in the file's encoding; EPUB: its document deflated
    std::string heading;     // EPUB: as the table of contents lists it (escaped UTF-8)
    std::string address;     // EPUB: the chapter page's address, escaped; may be empty
    bool failed = false;     // EPUB: it could not be had (its entry says so)
    std::uint64_t size = 0;  // EPUB: the document's size before deflating
    std::uint32_t crc = 0;   // EPUB: the document's CRC-32
};

class BookFile {
public:
    // Creates the temporary file or folder beside `target` and writes the header; the
    // reason when that fails, with nothing left behind.
    static base::Expected<BookFile, FileError> open(const std::filesystem::path& target,
                                                    BookFormat format, const BookHeader& header);
    // Abandons the book unless it was committed.
    ~BookFile();
    BookFile(BookFile&&) noexcept;
    BookFile& operator=(BookFile&&) noexcept;

    // The next chapter in list order, name and cleaned text in GBK; `address`, the
    // chapter page's, is recorded in an EPUB (a TXT finds its chapters by name).
    FileStatus add_chapter(std::string_view name_gbk, std::string_view text_gbk,
                           std::string_view address = {});
    // The chapter at place `number` of the list (from 1) made ready for the file, as
    // add_chapter would write it. It reads only the format, which no step changes, so any
    // number of threads may call it at once and beside the other steps.
    PreparedChapter prepare_chapter(int number, std::string_view name_gbk,
                                    std::string_view text_gbk,
                                    std::string_view address = {}) const;
    // A chapter of one of our own book files in this format, taken out unchanged
    // (BookSource::copied_chapter), made ready for place `number` of this one: its bytes go
    // in as they are. `name_gbk` and `address` are what an EPUB's table of contents lists
    // for it; they must be what its document says. Any thread, as prepare_chapter.
    PreparedChapter copied_chapter(int number, std::string_view name_gbk, std::string_view address,
                                   CopiedChapter copied) const;
    // The next chapter in list order, made by prepare_chapter or copied_chapter of this book
    // file; one made for another place or format is an error.
    FileStatus add_prepared_chapter(PreparedChapter chapter);
    // The next chapter in list order, one that could not be had: its heading and a line
    // saying so (and in an EPUB its address, to be fetched again by an update).
    FileStatus add_failed_chapter(std::string_view name_gbk, std::string_view address = {});
    // Finishes the file and puts it in place of the target, with the mode of the file it
    // replaces. `check` is asked right before the rename, once the new file is complete
    // and synced: a reason it gives abandons the book, as a stop requested before the file
    // is in place does (the error's reason is then the check's, or kCancelled).
    FileStatus commit(const std::stop_token& stop = {}, const ReplaceCheck& check = {});
    // Drops everything written; the target stays as it was.
    void abandon();

    // Once a step has failed, or after commit() or abandon(), every step answers an error
    // and the temporary files are gone.
    bool is_open() const { return m_format != nullptr; }
    bool committed() const { return m_committed; }
    const std::filesystem::path& target() const { return m_target; }

private:
    class Format;
    BookFile(std::filesystem::path target, BookFormat book_format, std::unique_ptr<Format> format);
    // Keeps `status`, and closes the book when it is a failure.
    FileStatus checked(FileStatus status);
    FileStatus closed_error() const;

    std::filesystem::path m_target;
    BookFormat m_book_format;
    std::unique_ptr<Format> m_format;
    int m_chapters = 0;  // added so far
    bool m_committed = false;
};

}  // namespace vardelle::book
