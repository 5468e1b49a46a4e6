/*
 * Opens a book file for any reader, sorting each failure into an OpenError kind, and reads files
 * at absolute offsets. open_readable_file hands back the descriptor with the size fstat reported.
 * read_at works on any descriptor through pread, which keeps no file position, so callers reading
 * one descriptor do not move each other's place.
 */
#include "book/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vardelle::book {

base::Expected<ReadableFile, OpenError> open_readable_file(const std::filesystem::path& file) {
    const auto error = [&](OpenError::Kind kind, std::string detail) {
        return base::unexpected(OpenError{kind, file, std::move(detail)});
    };
    base::FileDescriptor descriptor(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!descriptor.is_open()) {
        const int reason = errno;
        switch (reason) {
            case ENOENT:
            case ENOTDIR:
                return error(OpenError::Kind::not_found, std::strerror(reason));
            case EACCES:
            case EPERM:
                return error(OpenError::Kind::no_permission, std::strerror(reason));
            default:
                return error(OpenError::Kind::read_failed, std::strerror(reason));
        }
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) {
        return error(OpenError::Kind::read_failed, std::strerror(errno));
    }
    // Opening a folder read-only succeeds, so it is caught here; pipes, devices and sockets fall
    // to the next test.
    if (S_ISDIR(status.st_mode)) return error(OpenError::Kind::not_a_book, "it is a folder");
    if (!S_ISREG(status.st_mode)) {
        return error(OpenError::Kind::not_a_book, "it is not a regular file");
    }
    return ReadableFile{std::move(descriptor), static_cast<std::uint64_t>(status.st_size)};
}

base::Expected<std::size_t, int> read_at(int descriptor, std::uint64_t offset, char* into,
                                         std::size_t size) {
    std::size_t done = 0;
    // A short read resumes at offset + done, and 0 means end of file: a 10-byte file read at
    // offset 8 for 4 bytes answers 2.
    while (done < size) {
        const ssize_t got =
            ::pread(descriptor, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace vardelle::book
