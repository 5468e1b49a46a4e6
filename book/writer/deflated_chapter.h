#pragma once
// EPUB chapters deflated as they come, put into the book by libzip at the end without
// being compressed again.
//
// libzip sets up a new zlib stream for every entry it compresses, about 256 KB allocated,
// cleared and freed each time; for a short chapter that cost many times the compression
// itself. Here each chapter is deflated whole by libdeflate, with a compressor that each
// thread makes once: on chapter-sized Chinese text at level 1 it ran two to four times as
// fast as zlib with one reused stream (whose reset alone clears 64 KB), for output 1 to 5%
// larger (bench_book). The compressed bytes wait in a spool file. At commit each chapter
// becomes a libzip source that says its bytes are deflated already (size, compressed size
// and CRC given, chapter_spool.h), which libzip copies into the archive as they are, as it
// does for an entry taken from another archive.

#include <cstdint>
#include <string>
#include <string_view>

struct libdeflate_compressor;

namespace vardelle::book {

// Where one compressed chapter lies in the spool file, and what libzip must know of it.
struct DeflatedChapter {
    std::uint64_t offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// Raw deflate (the ZIP form, no zlib header) of whole documents, one compressor for every
// call; one thread at a time.
class ChapterCompressor {
public:
    explicit ChapterCompressor(int level);
    ~ChapterCompressor();
    ChapterCompressor(const ChapterCompressor&) = delete;
    ChapterCompressor& operator=(const ChapterCompressor&) = delete;

    // `bytes` deflated into `into` (replacing what it held), with their size and CRC set in
    // `chapter`; false when the compressor could not be made (out of memory).
    bool compress(std::string_view bytes, std::string& into, DeflatedChapter& chapter);

private:
    libdeflate_compressor* m_compressor;
};

}  // namespace vardelle::book
