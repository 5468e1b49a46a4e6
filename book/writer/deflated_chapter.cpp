/*
 * Wraps one libdeflate compressor that deflates a whole chapter into a caller's buffer and records
 * its uncompressed size and CRC-32 in a DeflatedChapter.
 */
#include "book/writer/deflated_chapter.h"

#include <libdeflate.h>

namespace vardelle::book {

ChapterCompressor::ChapterCompressor(int level)
    : m_compressor(libdeflate_alloc_compressor(level)) {}

ChapterCompressor::~ChapterCompressor() { libdeflate_free_compressor(m_compressor); }

bool ChapterCompressor::compress(std::string_view bytes, std::string& into,
                                 DeflatedChapter& chapter) {
    if (m_compressor == nullptr) return false;
    into.resize(libdeflate_deflate_compress_bound(m_compressor, bytes.size()));
    // The bound leaves room for everything, so nothing is too large to fit.
    const std::size_t size = libdeflate_deflate_compress(m_compressor, bytes.data(), bytes.size(),
                                                         into.data(), into.size());
    // libdeflate returns 0 when the output does not fit the buffer.
    if (size == 0) return false;
    into.resize(size);
    chapter.size = bytes.size();
    chapter.compressed_size = size;
    // The CRC is taken over the uncompressed bytes, as ZIP stores it; `offset` is left for the
    // caller to set.
    chapter.crc = libdeflate_crc32(0, bytes.data(), bytes.size());
    return true;
}

}  // namespace vardelle::book
