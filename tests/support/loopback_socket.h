#pragma once
// Owner of one POSIX file descriptor (a socket, here).

namespace vardelle::test {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A TCP socket bound to 127.0.0.1 on an ephemeral port (not yet listening), and a
// connected one; empty owners when the system refuses.
FileDescriptor bind_loopback_socket(int& port);
FileDescriptor connect_loopback(const char* host, int port);

}  // namespace vardelle::test
