/*
 * Serves the deflated chapters in the spool file to libzip. `source` wraps one DeflatedChapter in
 * a heap ChapterRead that libzip owns and drives through read_chapter, which pulls bytes through
 * ChapterSpool::read. That read keeps one cached piece of the file, so successive small reads of
 * chapters lying next to each other cost one file read per piece. `open` must come first, and the
 * spool must outlive every source it made.
 */
#include "book/writer/chapter_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vardelle::book {
namespace {

// One chapter's source: where it lies in the spool and how far libzip has read it.
struct ChapterRead {
    ChapterSpool& spool;
    DeflatedChapter chapter;
    std::uint64_t position = 0;
    zip_error_t error;
};

// This is libzip's callback for one chapter. `position` counts the bytes handed out, so a READ
// returns 0 once compressed_size is reached, which libzip takes as the end.
zip_int64_t read_chapter(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* read = static_cast<ChapterRead*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            read->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t wanted =
                std::min<std::uint64_t>(length, read->chapter.compressed_size - read->position);
            if (const int error = read->spool.read(read->chapter.offset + read->position, wanted,
                                                   static_cast<char*>(data))) {
                zip_error_set(&read->error, ZIP_ER_READ, error);
                return -1;
            }
            read->position += wanted;
            return static_cast<zip_int64_t>(wanted);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        // Giving the size, compressed size, method and CRC is what lets libzip copy the bytes as
        // already deflated instead of compressing them.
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
        // This is libzip's last call for the source: the state made in `source` is freed here,
        // never by the caller.
        case ZIP_SOURCE_FREE:
            zip_error_fini(&read->error);
            delete read;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&read->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

FileStatus ChapterSpool::open(const std::filesystem::path& path) {
    m_file = base::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!m_file.is_open()) return failure(FileError::cannot_read(path, errno));
    // A piece cached from an earlier file must not answer reads of this one.
    m_piece.clear();
    m_piece_start = 0;
    return {};
}

zip_source_t* ChapterSpool::source(zip_t* archive, const DeflatedChapter& chapter) {
    auto read = std::make_unique<ChapterRead>(ChapterRead{*this, chapter, 0, {}});
    zip_error_init(&read->error);
    zip_source_t* source = zip_source_function(archive, &read_chapter, read.get());
    if (source == nullptr) {
        zip_error_fini(&read->error);
        return nullptr;
    }
    read.release();  // the source frees it (ZIP_SOURCE_FREE)
    return source;
}

int ChapterSpool::read(std::uint64_t offset, std::uint64_t length, char* into) {
    // The read is served from memory only when the whole range lies in the cache. With a
    // 262,144-byte piece at 0, offset 1000 length 500 is a copy, while offset 262,000 length 500
    // refills the piece.
    const bool in_piece =
        offset >= m_piece_start && offset + length <= m_piece_start + m_piece.size();
    if (!in_piece) {
        if (length >= kPieceSize) {
            // Larger than a piece: straight into place.
            const base::Expected<std::size_t, int> got = m_file.read_at(offset, into, length);
            if (!got) return got.error();
            return *got == length ? 0 : EIO;
        }
        // The new piece starts at the requested offset, so the reads after it in list order fall
        // inside it. A shorter read near the end of the file is kept at the length actually read.
        m_piece.resize(kPieceSize);
        const base::Expected<std::size_t, int> got =
            m_file.read_at(offset, m_piece.data(), kPieceSize);
        if (!got) {
            m_piece.clear();
            return got.error();
        }
        m_piece.resize(*got);
        m_piece_start = offset;
        if (*got < length) return EIO;
    }
    std::memcpy(into, m_piece.data() + (offset - m_piece_start), length);
    return 0;
}

}  // namespace vardelle::book
