/*
 * Deflates one chapter document with libdeflate and records its sizes and CRC-32. Later those
 * deflated bytes are handed to libzip through a source function that reads them from a spool
 * descriptor. compress does not set the chapter's offset. The source reads compressed_size bytes
 * from that offset and, through STAT, describes them as deflated with the stored sizes and CRC.
 */
#include "book/deflated_chapter.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace vardelle::book {

// A null compressor, from a level libdeflate refuses or a failed allocation, is kept, and compress
// then returns false.
ChapterCompressor::ChapterCompressor(int level)
    : m_compressor(libdeflate_alloc_compressor(level)) {}

ChapterCompressor::~ChapterCompressor() { libdeflate_free_compressor(m_compressor); }

bool ChapterCompressor::compress(std::string_view bytes, std::string& into,
                                 DeflatedChapter& chapter) {
    if (m_compressor == nullptr) return false;
    // The output is grown to the worst case first and cut back to the real size afterwards.
    into.resize(libdeflate_deflate_compress_bound(m_compressor, bytes.size()));
    // The bound leaves room for everything, so nothing is too large to fit.
    const std::size_t size = libdeflate_deflate_compress(m_compressor, bytes.data(), bytes.size(),
                                                         into.data(), into.size());
    if (size == 0) return false;
    into.resize(size);
    chapter.size = bytes.size();
    chapter.compressed_size = size;
    // The CRC is of the uncompressed bytes, started from 0 as a fresh checksum.
    chapter.crc = libdeflate_crc32(0, bytes.data(), bytes.size());
    return true;
}

namespace {

// One source's state: the spool descriptor, which the source never closes, the chapter's place in
// it, how far reading has got, and the error libzip asks for.
struct SpoolRead {
    int fd;
    DeflatedChapter chapter;
    std::uint64_t position = 0;
    zip_error_t error;
};

zip_int64_t read_spool(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* read = static_cast<SpoolRead*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            // Each open starts again at the chapter's first byte, so libzip can read it more than
            // once.
            read->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Capped at the bytes left. For example, with compressed_size 1000, position 800 and
            // length 4096, wanted is 200; at position 1000 it is 0 and the read returns 0, the
            // end.
            const std::uint64_t wanted =
                std::min<std::uint64_t>(length, read->chapter.compressed_size - read->position);
            std::uint64_t done = 0;
            while (done < wanted) {
                const ssize_t got =
                    ::pread(read->fd, static_cast<char*>(data) + done, wanted - done,
                            static_cast<off_t>(read->chapter.offset + read->position + done));
                if (got < 0 && errno == EINTR) continue;
                // A spool that ends before the chapter does is a ZIP_ER_EOF error, not a short
                // chapter.
                if (got <= 0) {
                    zip_error_set(&read->error, got == 0 ? ZIP_ER_EOF : ZIP_ER_READ,
                                  got == 0 ? 0 : errno);
                    return -1;
                }
                done += static_cast<std::uint64_t>(got);
            }
            read->position += done;
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &read->error);
            if (stat == nullptr) return -1;
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            stat->size = read->chapter.size;
            stat->comp_size = read->chapter.compressed_size;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = read->chapter.crc;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&read->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&read->error);
            // FREE is the last command libzip sends, so the state deletes itself here.
            delete read;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Any command not announced here falls to default and fails with ZIP_ER_OPNOTSUPP.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&read->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

zip_source_t* deflated_chapter_source(zip_t* archive, int spool_fd,
                                      const DeflatedChapter& chapter) {
    auto read = std::make_unique<SpoolRead>(SpoolRead{spool_fd, chapter, 0, {}});
    zip_error_init(&read->error);
    zip_source_t* source = zip_source_function(archive, &read_spool, read.get());
    if (source == nullptr) {
        // With no source made, the unique_ptr still owns the state and deletes it on return.
        zip_error_fini(&read->error);
        return nullptr;
    }
    read.release();  // the source frees it (ZIP_SOURCE_FREE)
    return source;
}

}  // namespace vardelle::book
