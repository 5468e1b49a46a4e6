/*
 * Opens a book file read-only and sorts failures into OpenError kinds: open's errno gives
 * not_found, no_permission or read_failed, and fstat rejects folders and other non-regular files
 * as not_a_book. The size comes from fstat. book_title falls back from the given title to the
 * file's stem, then to kUntitled.
 */
#include "book/reader/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "book/common/book_text.h"

namespace vardelle::book {

base::Expected<ReadableFile, OpenError> open_readable_file(const std::filesystem::path& file) {
    const auto error = [&](OpenError::Kind kind, std::string detail) {
        return base::unexpected(OpenError{kind, file, std::move(detail)});
    };
    // O_NONBLOCK keeps open from waiting on a named pipe with no writer; the pipe is then refused
    // by the regular-file check below.
    base::FileDescriptor descriptor(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!descriptor.is_open()) {
        // errno is copied at once, before strerror or any other call can change it.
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
    if (S_ISDIR(status.st_mode))
        return error(OpenError::Kind::not_a_book, "a folder, not a regular file");
    if (!S_ISREG(status.st_mode)) {
        return error(OpenError::Kind::not_a_book, "not a regular file");
    }
    return ReadableFile{std::move(descriptor), static_cast<std::uint64_t>(status.st_size)};
}

std::string book_title(std::string given, const std::filesystem::path& file) {
    if (!given.empty()) return given;
    // stem takes off only the last extension: "/books/a.tar.epub" gives "a.tar".
    std::string stem = file.stem().string();
    return stem.empty() ? std::string(kUntitled) : stem;
}

}  // namespace vardelle::book
