#pragma once
// A text file opened as a book (txt_splitter.h says how its chapters are found). It keeps
// the file open and the chapters' places in it; each chapter is read and decoded when
// asked for, so a long book takes the memory of its chapter list and one chapter.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/expected.h"
#include "book/reader/book_source.h"
#include "book/reader/readable_file.h"
#include "book/reader/text_decoder.h"
#include "book/reader/txt_splitter.h"

namespace vardelle::book {

// Larger files are refused (too_large): reading one through takes seconds.
inline constexpr std::uint64_t kMaxTxtFileBytes = 512ull * 1024 * 1024;
// Chapters asked for together are read at once when they lie within this many bytes.
inline constexpr std::uint64_t kTxtReadTogetherBytes = 256 * 1024;

class TxtSource : public BookSource {
public:
    // `path` names `file` in the errors; the title falls back to its name.
    static base::Expected<std::unique_ptr<BookSource>, OpenError> open(
        ReadableFile file, const std::filesystem::path& path);

    const BookInfo& info() const override { return m_info; }
    base::Expected<std::string, OpenError> chapter_text(std::size_t index) override;
    void chapter_texts(std::span<const std::size_t> chapters, const TakeChapter& take) override;
    std::optional<BookFormat> own_format() const override { return m_own_format; }
    bool failed_chapter(std::size_t index) override;
    base::Expected<CopiedChapter, OpenError> copied_chapter(std::size_t index) override;

private:
    TxtSource(ReadableFile file, std::filesystem::path path, TxtSplit split);
    // Bytes [begin, end) of the file.
    base::Expected<std::string, OpenError> read_bytes(std::uint64_t begin, std::uint64_t end);
    // iconv keeps its state in the converter: each thread decoding at once takes one of its
    // own, and gives it back for the next.
    base::Expected<TextDecoder, OpenError> take_decoder();
    void give_back(TextDecoder decoder);

    ReadableFile m_file;
    std::filesystem::path m_path;
    std::vector<TxtSpan> m_spans;  // by chapter, beside the names in m_info
    TextEncoding m_encoding;
    std::mutex m_decoders_mutex;
    std::vector<TextDecoder> m_spare_decoders;
    BookInfo m_info;
    std::optional<BookFormat> m_own_format;
    // Ours: a failed chapter's text, its line and line break in the file's encoding.
    std::string m_failed_text;
};

}  // namespace vardelle::book
