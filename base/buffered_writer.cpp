/*
 * Gathers small writes in one string and hands them to the file as a single write once it reaches
 * capacity, or when flush is called.
 */
#include "base/buffered_writer.h"

namespace vardelle::base {

BufferedWriter::BufferedWriter(FileDescriptor& file, std::size_t capacity)
    : m_file(file), m_capacity(capacity) {
    m_pending.reserve(capacity);
}

int BufferedWriter::write(std::string_view bytes) {
    if (bytes.size() >= m_capacity) {
        // Pending bytes go out first, so the file keeps the order of the calls.
        if (const int error = flush()) return error;
        return m_file.write_all(bytes);
    }
    m_pending.append(bytes);
    return write_if_full();
}

int BufferedWriter::write_if_full() { return m_pending.size() >= m_capacity ? flush() : 0; }

int BufferedWriter::flush() {
    const int error = m_file.write_all(m_pending);
    // The buffer is emptied even when the write failed.
    m_pending.clear();
    return error;
}

}  // namespace vardelle::base
