/*
 * Sends each step of a book to the writer for its format. open() clears stale parts, builds a
 * Format holding a TxtBook or EpubBook inside a variant and opens that writer on the file that
 * replaces the target. Every later step checks is_open(), reaches the writer through std::visit
 * and passes its result through checked(), which drops the Format on failure so that its temporary
 * files go. m_chapters counts the chapters added and fixes the number the next prepared chapter
 * must carry; a successful commit sets m_committed and releases the writer.
 */
#include "book/writer/book_file.h"

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

#include "book/writer/epub_book.h"
#include "book/writer/part_file.h"
#include "book/writer/txt_book.h"

namespace vardelle::book {

// The format's own writer, made in place: neither moves.
class BookFile::Format {
public:
    // The arguments are taken by value and passed on as copies to the variant's in-place
    // constructor.
    template <typename Book, typename... Arguments>
    explicit Format(std::in_place_type_t<Book> type, Arguments... arguments)
        : m_book(type, arguments...) {}

    template <typename Step>
    FileStatus run(Step&& step) {
        // The step must accept both writers and return a FileStatus for each.
        return std::visit(std::forward<Step>(step), m_book);
    }

private:
    // Built in place inside a Format held through unique_ptr, so moving a BookFile never moves a
    // writer.
    std::variant<TxtBook, EpubBook> m_book;
};

base::Expected<BookFile, FileError> BookFile::open(const std::filesystem::path& target,
                                                   BookFormat format, const BookHeader& header) {
    // A target with no file name, such as one ending in a slash, cannot be written; it is refused
    // before anything is created.
    if (target.filename().empty()) return failure(FileError::cannot_write(target, EISDIR));
    const std::filesystem::path replaced = replaced_file(target);
    // What a killed download or update of the same file left beside it goes first.
    remove_stale_parts(replaced);
    std::unique_ptr<Format> book;
    switch (format) {
        case BookFormat::txt_utf8:
            book = std::make_unique<Format>(std::in_place_type<TxtBook>, TxtBook::Encoding::utf8);
            break;
        case BookFormat::txt_gbk:
            book = std::make_unique<Format>(std::in_place_type<TxtBook>, TxtBook::Encoding::gbk);
            break;
        case BookFormat::epub:
            book = std::make_unique<Format>(std::in_place_type<EpubBook>);
            break;
    }
    // If open fails, `book` is freed on return, which removes whatever the writer created, as
    // abandon() does.
    FileStatus opened = book->run([&](auto& writer) { return writer.open(replaced, header); });
    if (!opened) return failure(std::move(opened).error());
    return BookFile(target, format, std::move(book));
}

BookFile::BookFile(std::filesystem::path target, BookFormat book_format,
                   std::unique_ptr<Format> format)
    : m_target(std::move(target)), m_book_format(book_format), m_format(std::move(format)) {}

BookFile::~BookFile() = default;
BookFile::BookFile(BookFile&&) noexcept = default;
BookFile& BookFile::operator=(BookFile&&) noexcept = default;

FileStatus BookFile::add_chapter(std::string_view name_gbk, std::string_view text_gbk,
                                 std::string_view address) {
    if (!is_open()) return closed_error();
    // The number is always the next place, so a chapter prepared here always passes the check in
    // add_prepared_chapter.
    return add_prepared_chapter(prepare_chapter(m_chapters + 1, name_gbk, text_gbk, address));
}

PreparedChapter BookFile::prepare_chapter(int number, std::string_view name_gbk,
                                          std::string_view text_gbk,
                                          std::string_view address) const {
    switch (m_book_format) {
        case BookFormat::txt_utf8:
            return TxtBook::prepare(TxtBook::Encoding::utf8, number, name_gbk, text_gbk);
        case BookFormat::txt_gbk:
            return TxtBook::prepare(TxtBook::Encoding::gbk, number, name_gbk, text_gbk);
        case BookFormat::epub:
            // EPUB leaves the switch to reach the return below, so every format value, including
            // one not listed, yields a chapter.
            break;
    }
    return EpubBook::prepare(number, name_gbk, text_gbk, address, EpubBook::ChapterKind::came);
}

PreparedChapter BookFile::copied_chapter(int number, std::string_view name_gbk,
                                         std::string_view address, CopiedChapter copied) const {
    if (m_book_format == BookFormat::epub) {
        return EpubBook::copied(number, name_gbk, address, std::move(copied));
    }
    // For TXT the copied bytes already are the chapter's lines in the file's encoding; only
    // format, number and bytes are set, and every EPUB field keeps its default.
    PreparedChapter chapter;
    chapter.format = m_book_format;
    chapter.number = number;
    chapter.bytes = std::move(copied.bytes);
    return chapter;
}

FileStatus BookFile::add_prepared_chapter(PreparedChapter chapter) {
    if (!is_open()) return closed_error();
    if (chapter.format != m_book_format) {
        return checked(failure(
            FileError::cannot_write(m_target, "a chapter was made ready for another format")));
    }
    // Traced: with 3 chapters added, a chapter numbered 5 fails with "chapter 5 came in place of
    // chapter 4", and the book is abandoned through checked().
    if (chapter.number != m_chapters + 1) {
        return checked(failure(FileError::cannot_write(
            m_target, "chapter " + std::to_string(chapter.number) + " came in place of chapter " +
                          std::to_string(m_chapters + 1))));
    }
    FileStatus status =
        checked(m_format->run([&](auto& book) { return book.add_prepared(chapter); }));
    // The count grows only on success; after a failure the book is closed anyway.
    if (status) ++m_chapters;
    return status;
}

FileStatus BookFile::add_failed_chapter(std::string_view name_gbk, std::string_view address) {
    if (!is_open()) return closed_error();
    FileStatus status = checked(
        m_format->run([&](auto& book) { return book.add_failed_chapter(name_gbk, address); }));
    // A failed chapter still takes its place in the list, so the numbers of later chapters stay
    // right.
    if (status) ++m_chapters;
    return status;
}

FileStatus BookFile::commit(const std::stop_token& stop, const ReplaceCheck& check) {
    if (!is_open()) return closed_error();
    FileStatus status =
        checked(m_format->run([&](auto& book) { return book.commit(stop, check); }));
    if (status) {
        // m_committed set here makes closed_error report "already complete" rather than
        // "abandoned" once m_format is gone; a failure has already been released by checked().
        m_committed = true;
        m_format.reset();
    }
    return status;
}

// Resetting a null m_format is harmless, so abandon() may be called after commit or a failure.
void BookFile::abandon() { m_format.reset(); }  // removes the temporary files

FileStatus BookFile::checked(FileStatus status) {
    if (!status) abandon();
    return status;
}

FileStatus BookFile::closed_error() const {
    return failure(FileError::cannot_write(
        m_target, m_committed ? "the book is already complete" : "the book was abandoned"));
}

}  // namespace vardelle::book
