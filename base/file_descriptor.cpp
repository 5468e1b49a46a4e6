/*
 * Wraps POSIX open, write, pread, fsync and close around one owned descriptor, with -1 meaning
 * none. Moving hands the number over through release, which leaves the source at -1, so only one
 * owner ever closes it.
 */
#include "base/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vardelle::base {

FileDescriptor::~FileDescriptor() { close(); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // Closes the descriptor held before taking the other's, so it is not leaked.
        close();
        m_fd = other.release();
    }
    return *this;
}

FileDescriptor FileDescriptor::create_for_writing(const char* path) {
    return FileDescriptor(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

int FileDescriptor::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

int FileDescriptor::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // After a short write the rest stays in the view for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

Expected<std::size_t, int> FileDescriptor::read_at(std::uint64_t offset, char* into,
                                                   std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(m_fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(errno);
        }
        // Zero bytes means end of file: the count so far is returned, smaller than size.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

int FileDescriptor::sync() { return ::fsync(m_fd) == 0 ? 0 : errno; }

int FileDescriptor::close() {
    if (m_fd < 0) return 0;
    // Linux frees the descriptor even when close fails, so it is never retried.
    const int result = ::close(release());
    // EINTR is reported as success, since the descriptor is already gone.
    return result == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace vardelle::base
