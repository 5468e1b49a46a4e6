#pragma once
// Owner of one open file descriptor (a file or a socket), closed when the owner goes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/expected.h"

namespace vardelle::base {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // Opens `path` for writing, created or emptied, mode 0666 less the umask.
    static FileDescriptor create_for_writing(const char* path);

    bool is_open() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    int release();

    // Writes every byte, going on after short writes and interruptions; 0 or the errno of
    // the call that failed.
    int write_all(std::string_view bytes);
    // Reads up to `size` bytes at `offset`, going on after short reads and interruptions:
    // how many (fewer only at the end of the file), or the errno.
    Expected<std::size_t, int> read_at(std::uint64_t offset, char* into, std::size_t size) const;
    // fsync; 0 or its errno.
    int sync();
    // Closes now, so that a deferred write error (some file systems report them only at
    // close) is seen; 0 or its errno.
    int close();

private:
    int m_fd = -1;
};

}  // namespace vardelle::base
