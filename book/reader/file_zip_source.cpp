/*
 * Serves libzip's reads of an archive file through a callback source, keeping its own read
 * position and fetching bytes with read_at. Small reads are filled from a kBlockBytes block read
 * ahead, which stays until a read falls outside it; large reads outside the block go straight into
 * libzip's buffer. call dispatches libzip's commands: open rewinds, seek and tell move and report
 * the position, stat gives the size, and failures are recorded in m_error and handed back on
 * ZIP_SOURCE_ERROR.
 */
#include "book/reader/file_zip_source.h"

#include <algorithm>
#include <cstring>

namespace vardelle::book {

FileZipSource::FileZipSource(ReadableFile file) : m_file(std::move(file)) {
    zip_error_init(&m_error);
}

FileZipSource::~FileZipSource() { zip_error_fini(&m_error); }

zip_source_t* FileZipSource::make_source(zip_error_t* error) {
    return zip_source_function_create(&FileZipSource::call, this, error);
}

zip_int64_t FileZipSource::read(char* into, zip_uint64_t length) {
    // A read at or past the size returns 0, which libzip takes as the end of the file.
    if (m_position >= m_file.size) return 0;
    const auto wanted =
        static_cast<std::size_t>(std::min<zip_uint64_t>(length, m_file.size - m_position));
    if (wanted == 0) return 0;
    const auto failed = [&](int reason) {
        zip_error_set(&m_error, ZIP_ER_READ, reason);
        return zip_int64_t{-1};
    };
    // Example: a block of 65536 bytes at 0 and a read of 100 at 65500 ends at 65600, past the
    // block, so the block is refilled from 65500.
    const bool in_block =
        m_position >= m_block_begin && m_position + wanted <= m_block_begin + m_block_size;
    // Reads this large skip the block and leave it as it was, so a later small read can still be
    // served from it.
    if (!in_block && wanted >= kBlockBytes) {
        const auto got = m_file.descriptor.read_at(m_position, into, wanted);
        if (!got) return failed(got.error());
        m_position += *got;
        return static_cast<zip_int64_t>(*got);
    }
    if (!in_block) {
        // The block is allocated on the first small read only; it then starts at the current
        // position and may hold fewer bytes near the end of the file.
        if (!m_block) m_block = std::make_unique<char[]>(kBlockBytes);
        const auto got = m_file.descriptor.read_at(m_position, m_block.get(), kBlockBytes);
        if (!got) return failed(got.error());
        m_block_begin = m_position;
        m_block_size = *got;
    }
    // Fewer than asked only where the file has become shorter than it was.
    const std::size_t available =
        static_cast<std::size_t>(m_block_begin + m_block_size - m_position);
    const std::size_t taken = std::min(wanted, available);
    std::memcpy(into, m_block.get() + (m_position - m_block_begin), taken);
    m_position += taken;
    return static_cast<zip_int64_t>(taken);
}

zip_int64_t FileZipSource::call(void* self_pointer, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
    FileZipSource& self = *static_cast<FileZipSource*>(self_pointer);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            // Only the position is reset; the block still holds the file's bytes at m_block_begin,
            // so it stays.
            self.m_position = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return self.read(static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:  // the object is its owner's, not libzip's
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                zip_error_set(&self.m_error, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = self.m_file.size;
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self.m_error, data, length);
        case ZIP_SOURCE_SEEK: {
            // Takes libzip's seek arguments from `data` and refuses a result before 0 or past the
            // size, with the reason set in m_error.
            const zip_int64_t position = zip_source_seek_compute_offset(
                self.m_position, self.m_file.size, data, length, &self.m_error);
            if (position < 0) return -1;
            self.m_position = static_cast<std::uint64_t>(position);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(self.m_position);
        case ZIP_SOURCE_SUPPORTS:
            // Declares a seekable source that is only read from.
            return ZIP_SOURCE_SUPPORTS_SEEKABLE;
        default:
            zip_error_set(&self.m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace vardelle::book
