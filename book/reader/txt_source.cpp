#include "book/reader/txt_source.h"

#include <cstring>

namespace vardelle::book {

base::Expected<std::unique_ptr<BookSource>, OpenError> TxtSource::open(
    ReadableFile file, const std::filesystem::path& path) {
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
      m_decoder(std::move(split.decoder)) {
    m_info.title = book_title(std::move(split.index.title), m_path);
    m_info.author = std::move(split.index.author);
    m_info.source = std::move(split.index.source);
    m_info.chapters = std::move(split.index.chapters);
}

base::Expected<std::string, OpenError> TxtSource::chapter_text(std::size_t index) {
    if (index >= m_spans.size()) {
        return base::unexpected(OpenError{OpenError::Kind::read_failed, m_path,
                                          "no chapter " + std::to_string(index + 1)});
    }
    const TxtSpan& span = m_spans[index];
    std::string raw(static_cast<std::size_t>(span.end - span.begin), '\0');
    const base::Expected<std::size_t, int> got =
        m_file.descriptor.read_at(span.begin, raw.data(), raw.size());
    if (!got) {
        return base::unexpected(
            OpenError{OpenError::Kind::read_failed, m_path, std::strerror(got.error())});
    }
    if (*got != raw.size()) {
        return base::unexpected(OpenError{OpenError::Kind::read_failed, m_path,
                                          "the file has become shorter since it was opened"});
    }
    return txt_chapter_text(raw, m_decoder);
}

}  // namespace vardelle::book
