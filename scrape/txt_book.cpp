/*
 * Writes a book as a text file in GBK or UTF-8. open starts the part file beside the target and
 * writes the header lines, each add_ call appends one chapter, and commit flushes and commits. All
 * text enters as GBK through write, which gathers it in m_pending and sends it to the file in
 * pieces of about 64 KiB. open must come first, since it prepares the failed-chapter line, and
 * bytes still pending reach the file only through commit.
 */
#include "scrape/txt_book.h"

#include "text/codepage.h"

namespace vardelle::scrape {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

// Output is gathered into writes of about this size: three writes a chapter cost more
// system time than the rest of its writing.
constexpr std::size_t kWriteBytes = 64 * 1024;

}  // namespace

WriteStatus TxtBook::open(const std::filesystem::path& target, const BookHeader& header) {
    if (WriteStatus status = m_file.open_beside(target); !status.ok()) return status;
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

WriteStatus TxtBook::add_chapter(std::string_view name, std::string_view text) {
    if (WriteStatus status = write(single_line(name).append(kLineBreak)); !status.ok()) {
        return status;
    }
    if (WriteStatus status = write(text); !status.ok()) return status;
    // A chapter ends with a blank line: "abc" gets "\r\n\r\n", while "abc\n" or empty text gets a
    // single "\r\n".
    const bool ends_in_line_break = text.empty() || text.back() == '\n';
    return write(ends_in_line_break ? kLineBreak : "\r\n\r\n");
}

WriteStatus TxtBook::add_failed_chapter(std::string_view name) {
    return write(single_line(name).append(kLineBreak).append(m_failed_line).append(kLineBreak));
}

WriteStatus TxtBook::commit() {
    if (WriteStatus status = flush(); !status.ok()) return status;
    return m_file.commit();
}

WriteStatus TxtBook::write(std::string_view text) {
    if (m_encoding == Encoding::utf8) {
        append_utf8(m_pending, text);
    } else if (text.size() >= kWriteBytes) {
        // A long GBK text goes to the file as it is, never copied.
        if (WriteStatus status = flush(); !status.ok()) return status;
        // m_pending was emptied just above, so the bytes written earlier stay ahead of this text
        // in the file.
        return m_file.write(text);
    } else {
        m_pending.append(text);
    }
    return m_pending.size() >= kWriteBytes ? flush() : WriteStatus::success();
}

WriteStatus TxtBook::flush() {
    WriteStatus status = m_file.write(m_pending);
    m_pending.clear();
    return status;
}

}  // namespace vardelle::scrape
