/*
 * Writes a book as one text file. open() opens the part file beside the target, starts buffered
 * output on it and writes the header lines; add_chapter and add_failed_chapter append one block
 * each; commit() flushes the buffer and then commits the part file. Every byte passes through
 * write(), which either gathers converted UTF-8 in the output's pending buffer or hands the bytes
 * straight on. open() must come first, since the other methods dereference m_output without
 * checking it.
 */
#include "book/txt_book.h"

#include "book/book_text.h"
#include "text/codepage.h"

namespace vardelle::book {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

}  // namespace

FileStatus TxtBook::open(const std::filesystem::path& target, const BookHeader& header) {
    if (FileStatus status = m_file.open_beside(target); !status) return status;
    m_output.emplace(m_file.file());
    // The failed-chapter line is converted to code page 936 once here and reused for every failed
    // chapter, like the labels below.
    m_failed_line = text::utf8_to_cp936(kFailedChapterLine);
    m_failed_line += kLineBreak;
    std::string lines = single_line(header.title);
    lines.append(kLineBreak)
        .append(text::utf8_to_cp936(kAuthorLabel))
        .append(single_line(header.author))
        .append(kLineBreak)
        .append(text::utf8_to_cp936(kGenreLabel))
        .append(single_line(header.genre))
        .append(kLineBreak)
        .append(kLineBreak);
    return write(lines);
}

FileStatus TxtBook::add_chapter(std::string_view name, std::string_view text) {
    if (FileStatus status = write(single_line(name).append(kLineBreak)); !status) return status;
    if (FileStatus status = write(text); !status) return status;
    // Empty text counts as ending in a line break. Traced: "abc" is followed by "\r\n\r\n", ending
    // its line and adding the empty one, while "abc\r\n" gets only one "\r\n".
    const bool ends_in_line_break = text.empty() || text.back() == '\n';
    return write(ends_in_line_break ? kLineBreak : "\r\n\r\n");
}

FileStatus TxtBook::add_failed_chapter(std::string_view name) {
    return write(single_line(name).append(kLineBreak).append(m_failed_line).append(kLineBreak));
}

FileStatus TxtBook::commit(const std::stop_token& stop) {
    // Buffered bytes must reach the part file before it is committed; if the flush fails, the part
    // file is never committed.
    if (const int error = m_output->flush()) {
        return failure(FileError::cannot_write(m_file.target(), error));
    }
    return m_file.commit(stop);
}

FileStatus TxtBook::write(std::string_view text) {
    int error;
    if (m_encoding == Encoding::utf8) {
        // The UTF-8 form gathers in the pending buffer and is written out only once the buffer is
        // full, so many small writes cost few system calls.
        append_utf8(m_output->pending(), text);
        error = m_output->write_if_full();
    } else {
        error = m_output->write(text);
    }
    if (error != 0) return failure(FileError::cannot_write(m_file.target(), error));
    return {};
}

}  // namespace vardelle::book
