/*
 * A libzip source that writes a new archive: libzip calls command() for every operation, and
 * command() dispatches to write, seek and flush on the ArchiveOutput it carries. Written bytes
 * gather in m_piece, which mirrors the file from m_piece_start on, while m_position is where the
 * next write lands and m_size is the archive's end so far. A write inside the piece or right at
 * its end stays in memory, so rewriting a header that is still gathered costs nothing. Bytes reach
 * the descriptor through pwrite at their own offsets, so its file position is never used.
 */
#include "book/writer/archive_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vardelle::book {

zip_source_t* ArchiveOutput::create_source(int fd, zip_error_t* error) {
    auto* output = new ArchiveOutput(fd);
    zip_source_t* source = zip_source_function_create(&ArchiveOutput::command, output, error);
    // Once a source exists, the output is freed only through ZIP_SOURCE_FREE; without one, nothing
    // else would ever free it.
    if (source == nullptr) delete output;  // otherwise the source frees it (ZIP_SOURCE_FREE)
    return source;
}

ArchiveOutput::ArchiveOutput(int fd) : m_fd(fd) { zip_error_init(&m_error); }

ArchiveOutput::~ArchiveOutput() { zip_error_fini(&m_error); }

zip_int64_t ArchiveOutput::command(void* state, void* data, zip_uint64_t length,
                                   zip_source_cmd_t command) {
    auto* output = static_cast<ArchiveOutput*>(state);
    switch (command) {
        case ZIP_SOURCE_STAT:
            // A new archive: libzip takes a missing file's answer as "start an empty one".
            return output->failed(ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_BEGIN_WRITE:
            // Each write session starts over at offset 0 with an empty piece; the reserve spares
            // reallocations as the piece grows toward kPieceSize.
            output->m_piece.clear();
            output->m_piece.reserve(kPieceSize);
            output->m_piece_start = output->m_position = output->m_size = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            return output->write(data, length);
        case ZIP_SOURCE_SEEK_WRITE:
            return output->seek(data, length);
        case ZIP_SOURCE_TELL_WRITE:
            // This counts bytes still in memory too, so libzip sees positions as if everything
            // were already written.
            return static_cast<zip_int64_t>(output->m_position);
        case ZIP_SOURCE_COMMIT_WRITE:
            // Synced and put in place by the part folder.
            return output->flush() ? 0 : -1;
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            // The part folder goes with everything in it.
            output->m_piece.clear();
            return 0;
        case ZIP_SOURCE_ERROR:
            // Hands libzip the error recorded by failed() or by seek().
            return zip_error_to_data(&output->m_error, data, length);
        case ZIP_SOURCE_FREE:
            delete output;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // libzip writes only to a source that claims reading and seeking too; a new
            // archive is never read.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        default:
            // Any other command records "not supported" and fails.
            return output->failed(ZIP_ER_OPNOTSUPP, 0);
    }
}

zip_int64_t ArchiveOutput::write(const void* data, zip_uint64_t length) {
    const std::uint64_t piece_end = m_piece_start + m_piece.size();
    // Traced: a piece starting at 1,000,000 and holding 200 bytes ends at 1,000,200. A write at
    // 1,000,200 extends it, but a write at 500 (a header already written out) flushes the piece
    // and starts a new one at 500.
    if (m_position < m_piece_start || m_position > piece_end) {
        // Outside what is gathered: a header whose piece has been written already.
        if (!flush()) return -1;
        m_piece_start = m_position;
    }
    const std::size_t at = m_position - m_piece_start;
    // The piece grows only when the write runs past its end; a header rewritten inside it is
    // simply overwritten in place.
    if (at + length > m_piece.size()) m_piece.resize(at + length);
    std::memcpy(m_piece.data() + at, data, length);
    m_position += length;
    m_size = std::max(m_size, m_position);
    // The piece can exceed kPieceSize by at most the length of one write before it is written out.
    if (m_piece.size() >= kPieceSize && !flush()) return -1;
    return static_cast<zip_int64_t>(length);
}

zip_int64_t ArchiveOutput::seek(void* data, zip_uint64_t length) {
    // Works out the target from libzip's seek arguments against m_position and m_size, and records
    // the error when it is invalid; nothing touches the file until the next write.
    const zip_int64_t position =
        zip_source_seek_compute_offset(m_position, m_size, data, length, &m_error);
    if (position < 0) return -1;
    m_position = static_cast<std::uint64_t>(position);
    return 0;
}

bool ArchiveOutput::flush() {
    std::size_t done = 0;
    while (done < m_piece.size()) {
        const ssize_t wrote = ::pwrite(m_fd, m_piece.data() + done, m_piece.size() - done,
                                       static_cast<off_t>(m_piece_start + done));
        // Interrupted writes are retried, and partial writes continue at the advanced offset.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A pwrite returning 0 made no progress and is recorded as ENOSPC.
            failed(ZIP_ER_WRITE, wrote < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The next piece starts where this one ended, so a write continuing at m_position appends
    // without another flush.
    m_piece_start += m_piece.size();
    m_piece.clear();
    return true;
}

zip_int64_t ArchiveOutput::failed(int zip_error, int system_error) {
    // Returns -1 so that callers can return its result straight to libzip.
    zip_error_set(&m_error, zip_error, system_error);
    return -1;
}

}  // namespace vardelle::book
