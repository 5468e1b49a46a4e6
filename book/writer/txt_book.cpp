/*
 * Writes a TXT book through a PartFile and a BufferedWriter. open must come first, since m_output
 * is empty until then; it writes the header lines. Chapters prepared on any thread are then
 * appended in turn, and commit flushes the writer before the file is put in place. Text is handled
 * as GBK; for a UTF-8 book it is converted as it is written.
 */
#include "book/writer/txt_book.h"

#include "book/common/book_text.h"
#include "book/common/heading_name.h"
#include "text/codepage.h"

namespace vardelle::book {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

}  // namespace

FileStatus TxtBook::open(const std::filesystem::path& target, const BookHeader& header) {
    if (FileStatus status = m_file.open_beside(target); !status) return status;
    m_output.emplace(m_file.file());
    // Converted once here and reused for every failed chapter.
    m_failed_line = text::utf8_to_cp936(kFailedChapterLine);
    m_failed_line += kLineBreak;
    // The labels are converted to GBK so that each header line is GBK throughout, as write
    // expects.
    std::string lines = single_line(header.title);
    lines.append(kLineBreak)
        .append(text::utf8_to_cp936(kAuthorLabel))
        .append(single_line(header.author))
        .append(kLineBreak)
        .append(text::utf8_to_cp936(kGenreLabel))
        .append(single_line(header.genre))
        .append(kLineBreak);
    if (!header.source.empty()) {
        lines.append(text::utf8_to_cp936(kSourceLabel))
            .append(single_line(header.source))
            .append(kLineBreak);
    }
    // An empty line parts the header from the first chapter.
    lines.append(kLineBreak);
    return write(lines);
}

PreparedChapter TxtBook::prepare(Encoding encoding, int number, std::string_view name,
                                 std::string_view text) {
    PreparedChapter chapter;
    chapter.format = encoding == Encoding::utf8 ? BookFormat::txt_utf8 : BookFormat::txt_gbk;
    chapter.number = number;
    // Each chapter ends with one empty line: "abc\n" gets "\r\n" and "abc" gets "\r\n\r\n", both
    // leaving a single empty line; empty text gets "\r\n" after the heading.
    const bool ends_in_line_break = text.empty() || text.back() == '\n';
    const std::string_view after = ends_in_line_break ? kLineBreak : "\r\n\r\n";
    const std::string heading = heading_name(name).append(kLineBreak);
    // GBK is the file's encoding already: the pieces are copied as they are, with one allocation.
    if (encoding == Encoding::gbk) {
        chapter.bytes.reserve(heading.size() + text.size() + after.size());
        chapter.bytes.append(heading).append(text).append(after);
    } else {
        // Each piece converted on its own, as the file's layout separates them.
        append_utf8(chapter.bytes, heading);
        append_utf8(chapter.bytes, text);
        // The break is ASCII, the same in both encodings, so it needs no conversion.
        chapter.bytes.append(after);
    }
    return chapter;
}

FileStatus TxtBook::add_prepared(const PreparedChapter& chapter) {
    // The bytes are already in the file's encoding, so they bypass write's conversion.
    if (const int error = m_output->write(chapter.bytes)) {
        return failure(FileError::cannot_write(m_file.target(), error));
    }
    return {};
}

FileStatus TxtBook::add_failed_chapter(std::string_view name, std::string_view) {
    // The same layout as a prepared chapter: heading, the failed line with its break, then an
    // empty line.
    return write(heading_name(name).append(kLineBreak).append(m_failed_line).append(kLineBreak));
}

FileStatus TxtBook::commit(const std::stop_token& stop, const ReplaceCheck& check) {
    // Pending bytes must reach the file before put_in_place syncs and renames it.
    if (const int error = m_output->flush()) {
        return failure(FileError::cannot_write(m_file.target(), error));
    }
    return m_file.commit(stop, check);
}

FileStatus TxtBook::write(std::string_view text) {
    int error;
    if (m_encoding == Encoding::utf8) {
        // Converted straight into the writer's pending buffer, which is written out only once
        // full.
        append_utf8(m_output->pending(), text);
        error = m_output->write_if_full();
    } else {
        error = m_output->write(text);
    }
    if (error != 0) return failure(FileError::cannot_write(m_file.target(), error));
    return {};
}

}  // namespace vardelle::book
