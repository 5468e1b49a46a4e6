/*
 * Opens a text file as a book and serves its chapters on demand. `open` refuses files over
 * kMaxTxtFileBytes, lets split_txt find the encoding and chapter spans through positioned reads of
 * the descriptor, and keeps the file, the spans and a pool of decoders. Each chapter is read by
 * its byte span and decoded when asked for, and chapter_texts reads nearby chapters in one go.
 * Decoders come from a mutex-guarded spare list and go back after use; when the list is empty, a
 * new one is opened.
 */
#include "book/reader/txt_source.h"

#include <algorithm>
#include <cstring>

#include "book/common/book_text.h"

namespace vardelle::book {

base::Expected<std::unique_ptr<BookSource>, OpenError> TxtSource::open(
    ReadableFile file, const std::filesystem::path& path) {
    // With the limit of 512 MB, the message divides 536870912 by 1048576 and says "more than 512
    // MB".
    if (file.size > kMaxTxtFileBytes) {
        return base::unexpected(OpenError{
            OpenError::Kind::too_large, path,
            "more than " + std::to_string(kMaxTxtFileBytes / (1024 * 1024)) + " MB of text"});
    }
    const base::FileDescriptor& descriptor = file.descriptor;
    base::Expected<TxtSplit, OpenError> split =
        split_txt([&descriptor](std::uint64_t offset, char* into, std::size_t size) {
            return descriptor.read_at(offset, into, size);
        });
    if (!split) {
        // split_txt's errors carry no file, so the path is filled in here.
        OpenError error = std::move(split.error());
        error.file = path;
        return base::unexpected(std::move(error));
    }
    return std::unique_ptr<BookSource>(new TxtSource(std::move(file), path, std::move(*split)));
}

TxtSource::TxtSource(ReadableFile file, std::filesystem::path path, TxtSplit split)
    : m_file(std::move(file)),
      m_path(std::move(path)),
      m_spans(std::move(split.index.spans)),
      m_encoding(split.decoder.encoding()) {
    // The decoder that split the file starts the pool, so the first chapter read needs no
    // iconv_open.
    m_spare_decoders.push_back(std::move(split.decoder));
    // Our writer writes UTF-8 without a byte-order mark, or GBK (read as GB18030).
    if (split.index.own_layout) {
        if (m_encoding == TextEncoding::utf8) m_own_format = BookFormat::txt_utf8;
        if (m_encoding == TextEncoding::gb18030) m_own_format = BookFormat::txt_gbk;
        m_failed_text = TextDecoder::encode(kFailedChapterLine, m_encoding) +
                        TextDecoder::encode("\r\n", m_encoding);
    }
    m_info.title_from_file_name = split.index.title.empty();
    m_info.title = book_title(std::move(split.index.title), m_path);
    m_info.file_bytes = m_file.size;
    m_info.author = std::move(split.index.author);
    m_info.genre = std::move(split.index.genre);
    m_info.source = std::move(split.index.source);
    m_info.chapters = std::move(split.index.chapters);
}

base::Expected<std::string, OpenError> TxtSource::read_bytes(std::uint64_t begin,
                                                             std::uint64_t end) {
    // The spans come from the splitter, so end is never below begin here.
    std::string raw(static_cast<std::size_t>(end - begin), '\0');
    const base::Expected<std::size_t, int> got =
        m_file.descriptor.read_at(begin, raw.data(), raw.size());
    if (!got) {
        return base::unexpected(
            OpenError{OpenError::Kind::read_failed, m_path, std::strerror(got.error())});
    }
    // A short read means the file changed under us; decoding a zero-filled tail would give wrong
    // text.
    if (*got != raw.size()) {
        return base::unexpected(OpenError{OpenError::Kind::read_failed, m_path,
                                          "the file has become shorter since it was opened"});
    }
    return raw;
}

base::Expected<std::string, OpenError> TxtSource::chapter_text(std::size_t index) {
    if (index >= m_spans.size()) {
        return base::unexpected(OpenError{OpenError::Kind::read_failed, m_path,
                                          "no chapter " + std::to_string(index + 1)});
    }
    auto raw = read_bytes(m_spans[index].begin, m_spans[index].end);
    if (!raw) return base::unexpected(std::move(raw.error()));
    // The decoder is taken only after the read succeeds, so a failed read leaves the pool as it
    // was.
    auto decoder = take_decoder();
    if (!decoder) return base::unexpected(std::move(decoder.error()));
    std::string text = txt_chapter_text(*raw, *decoder);
    give_back(std::move(*decoder));
    return text;
}

void TxtSource::chapter_texts(std::span<const std::size_t> chapters, const TakeChapter& take) {
    auto decoder = take_decoder();
    if (!decoder) {
        for (const std::size_t index : chapters) {
            if (!take(index, base::unexpected(decoder.error()))) return;
        }
        return;
    }
    // Returns the decoder on every way out, including when `take` stops the loop early.
    struct GiveBack {
        TxtSource& source;
        TextDecoder& decoder;
        ~GiveBack() { source.give_back(std::move(decoder)); }
    } give_back_on_leaving{*this, *decoder};
    std::size_t next = 0;
    while (next < chapters.size()) {
        // An index with no span goes through chapter_text, which reports it as an error.
        if (chapters[next] >= m_spans.size()) {
            if (!take(chapters[next], chapter_text(chapters[next]))) return;
            ++next;
            continue;
        }
        // The chapters from `next` on that lie within kTxtReadTogetherBytes, read at once.
        const std::uint64_t begin = m_spans[chapters[next]].begin;
        std::size_t end = next + 1;
        // A group grows while chapters are in range, come in file order without overlap, and end
        // within kTxtReadTogetherBytes of the first one's begin. For example, spans [0,100) and
        // [100,300) give one read of 300 bytes, but asking for chapter 5 before chapter 3 starts a
        // new group.
        while (end < chapters.size() && chapters[end] < m_spans.size() &&
               m_spans[chapters[end]].begin >= m_spans[chapters[end - 1]].end &&
               m_spans[chapters[end]].end - begin <= kTxtReadTogetherBytes) {
            ++end;
        }
        std::string raw(static_cast<std::size_t>(m_spans[chapters[end - 1]].end - begin), '\0');
        const base::Expected<std::size_t, int> got =
            m_file.descriptor.read_at(begin, raw.data(), raw.size());
        for (std::size_t at = next; at < end; ++at) {
            const std::size_t index = chapters[at];
            const TxtSpan& span = m_spans[index];
            // A file that has become shorter still gives the chapters it holds whole.
            const bool whole = got && span.end - begin <= *got;
            base::Expected<std::string, OpenError> text =
                whole ? base::Expected<std::string, OpenError>(txt_chapter_text(
                            std::string_view(raw).substr(span.begin - begin, span.end - span.begin),
                            *decoder))
                      : chapter_text(index);
            if (!take(index, std::move(text))) return;
        }
        next = end;
    }
}

base::Expected<TextDecoder, OpenError> TxtSource::take_decoder() {
    {
        // The lock is held only while popping; a new converter is opened outside it.
        std::lock_guard lock(m_decoders_mutex);
        if (!m_spare_decoders.empty()) {
            TextDecoder decoder = std::move(m_spare_decoders.back());
            m_spare_decoders.pop_back();
            return decoder;
        }
    }
    auto opened = TextDecoder::open(m_encoding);
    if (!opened) {
        return base::unexpected(
            OpenError{OpenError::Kind::read_failed, m_path, std::strerror(opened.error())});
    }
    return std::move(*opened);
}

void TxtSource::give_back(TextDecoder decoder) {
    std::lock_guard lock(m_decoders_mutex);
    m_spare_decoders.push_back(std::move(decoder));
}

bool TxtSource::failed_chapter(std::size_t index) {
    if (!m_own_format || index >= m_spans.size()) return false;
    // Only a chapter of just the line's length is read: our writer puts the line alone.
    const TxtSpan& span = m_spans[index];
    // Comparing the length first avoids reading chapters that cannot be the line.
    if (span.end - span.begin != m_failed_text.size()) return false;
    const auto raw = read_bytes(span.begin, span.end);
    return raw && *raw == m_failed_text;
}

base::Expected<CopiedChapter, OpenError> TxtSource::copied_chapter(std::size_t index) {
    if (!m_own_format || index >= m_spans.size()) return BookSource::copied_chapter(index);
    // Up to where the next chapter's lines begin: the separating empty line comes along.
    const std::uint64_t end =
        index + 1 < m_spans.size() ? m_spans[index + 1].block_begin : m_file.size;
    auto raw = read_bytes(m_spans[index].block_begin, std::max(end, m_spans[index].block_begin));
    if (!raw) return base::unexpected(std::move(raw.error()));
    return CopiedChapter{std::move(*raw), 0, 0};
}

}  // namespace vardelle::book
