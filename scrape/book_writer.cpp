/*
 * Opens a sink for the chosen format when constructed, passes chapters to it while writing, and
 * ends in one of three states: committed, abandoned or failed. Each of those releases the sink.
 * Every public call first checks that the state is still writing, so after any ending, adding,
 * committing and abandoning do nothing. Every failure goes through take, which records the error,
 * marks the writer failed and drops the sink. The destructor abandons, so an uncommitted book is
 * dropped.
 */
#include "scrape/book_writer.h"

#include <cerrno>
#include <utility>

#include "scrape/epub_book.h"
#include "scrape/txt_book.h"

namespace vardelle::scrape {
namespace {

// The book goes into `sink` even when open fails, so the writer owns it either way and take's
// reset releases it.
template <typename Book, typename... Arguments>
WriteStatus open_book(std::unique_ptr<BookSink>& sink, const std::filesystem::path& target,
                      const BookHeader& header, Arguments... arguments) {
    auto book = std::make_unique<Book>(arguments...);
    WriteStatus status = book->open(target, header);
    sink = std::move(book);
    return status;
}

}  // namespace

BookWriter::BookWriter(std::filesystem::path target, BookFormat format, const BookHeader& header)
    : m_target(std::move(target)), m_format(format) {
    // A target such as "books/" ends in a separator and has an empty file name, so it fails as a
    // directory before any sink exists.
    if (m_target.filename().empty()) {
        take(WriteStatus::failure("cannot write", m_target, EISDIR).error);
        return;
    }
    WriteStatus status;
    switch (format) {
        case BookFormat::txt_utf8:
            status = open_book<TxtBook>(m_sink, m_target, header, TxtBook::Encoding::utf8);
            break;
        case BookFormat::txt_gbk:
            status = open_book<TxtBook>(m_sink, m_target, header, TxtBook::Encoding::gbk);
            break;
        case BookFormat::epub:
            status = open_book<EpubBook>(m_sink, m_target, header);
            break;
    }
    if (!status.ok()) take(std::move(status.error));
}

BookWriter::~BookWriter() { abandon(); }

bool BookWriter::add_chapter(std::string_view name_gbk, std::string_view text_gbk) {
    if (m_state != State::writing) return false;
    WriteStatus status = m_sink->add_chapter(name_gbk, text_gbk);
    // take always returns false, so a failed chapter records the error and reports false.
    return status.ok() || take(std::move(status.error));
}

bool BookWriter::add_failed_chapter(std::string_view name_gbk) {
    if (m_state != State::writing) return false;
    WriteStatus status = m_sink->add_failed_chapter(name_gbk);
    return status.ok() || take(std::move(status.error));
}

bool BookWriter::commit() {
    if (m_state != State::writing) return false;
    WriteStatus status = m_sink->commit();
    // The state becomes committed only after the sink's own commit succeeds; a failed commit goes
    // to the failed state instead.
    if (!status.ok()) return take(std::move(status.error));
    m_state = State::committed;
    m_sink.reset();
    return true;
}

void BookWriter::abandon() {
    // This guard makes a second abandon, or abandon after commit or failure, do nothing, which the
    // destructor relies on.
    if (m_state != State::writing) return;
    m_state = State::abandoned;
    m_sink.reset();
}

bool BookWriter::take(std::string error) {
    m_error = std::move(error);
    m_state = State::failed;
    m_sink.reset();  // removes the temporary files
    return false;
}

}  // namespace vardelle::scrape
