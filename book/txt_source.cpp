/*
 * Opens a plain-text book. open() refuses an oversized file, has split_txt scan it through
 * positioned reads into an index of chapter byte ranges with encoding, title and author, and opens
 * a decoder for that encoding. The constructor moves the chapter names into m_info, so the index
 * keeps only the offsets. chapter_text() later rereads one range from the still-open descriptor
 * and decodes it, so only one chapter's text is held at a time.
 */
#include "book/txt_source.h"

#include <cstring>

namespace vardelle::book {

base::Expected<std::unique_ptr<BookSource>, OpenError> TxtSource::open(
    ReadableFile file, const std::filesystem::path& path) {
    // The size is checked before any read; the message rounds the limit down to whole megabytes by
    // integer division.
    if (file.size > kMaxTxtFileBytes) {
        return base::unexpected(OpenError{
            OpenError::Kind::too_large, path,
            "more than " + std::to_string(kMaxTxtFileBytes / (1024 * 1024)) + " MB of text"});
    }
    const base::FileDescriptor& descriptor = file.descriptor;
    base::Expected<TxtIndex, OpenError> index =
        split_txt([&descriptor](std::uint64_t offset, char* into, std::size_t size) {
            return descriptor.read_at(offset, into, size);
        });
    if (!index) {
        OpenError error = std::move(index.error());
        // split_txt never sees the path, so its errors get it filled in here.
        error.file = path;
        return base::unexpected(std::move(error));
    }
    base::Expected<TextDecoder, int> decoder = TextDecoder::open(index->encoding);
    if (!decoder) {
        // TextDecoder::open reports an errno value, turned into text here.
        return base::unexpected(
            OpenError{OpenError::Kind::read_failed, path, std::strerror(decoder.error())});
    }
    return std::unique_ptr<BookSource>(
        new TxtSource(std::move(file), path, std::move(*index), std::move(*decoder)));
}

TxtSource::TxtSource(ReadableFile file, std::filesystem::path path, TxtIndex index,
                     TextDecoder decoder)
    : m_file(std::move(file)),
      m_path(std::move(path)),
      m_index(std::move(index)),
      m_decoder(std::move(decoder)) {
    m_info.title = book_title(m_index.title, m_path);
    m_info.author = m_index.author;
    m_info.chapters.reserve(m_index.chapters.size());
    for (TxtChapter& chapter : m_index.chapters) {
        // The list holds the names; the index keeps only the places.
        m_info.chapters.push_back({std::move(chapter.name)});
        // A moved-from string is left in an unspecified state; clear and shrink_to_fit make it
        // empty and give back its storage.
        chapter.name.clear();
        chapter.name.shrink_to_fit();
    }
}

base::Expected<std::string, OpenError> TxtSource::chapter_text(std::size_t index) {
    // Indexes count from 0 but the message counts from 1: index 4 reports "no chapter 5".
    if (index >= m_index.chapters.size()) {
        return base::unexpected(OpenError{OpenError::Kind::read_failed, m_path,
                                          "no chapter " + std::to_string(index + 1)});
    }
    const TxtChapter& chapter = m_index.chapters[index];
    std::string raw(static_cast<std::size_t>(chapter.end - chapter.begin), '\0');
    const base::Expected<std::size_t, int> got =
        m_file.descriptor.read_at(chapter.begin, raw.data(), raw.size());
    if (!got) {
        return base::unexpected(
            OpenError{OpenError::Kind::read_failed, m_path, std::strerror(got.error())});
    }
    // A short read means the file shrank after it was indexed; the chapter is refused rather than
    // decoded cut off.
    if (*got != raw.size()) {
        return base::unexpected(OpenError{OpenError::Kind::read_failed, m_path,
                                          "the file has become shorter since it was opened"});
    }
    return txt_chapter_text(raw, m_decoder);
}

}  // namespace vardelle::book
