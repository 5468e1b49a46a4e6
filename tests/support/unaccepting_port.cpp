#include "tests/support/unaccepting_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

namespace vardelle::test {

namespace {

// Starts a connection without waiting; true when the handshake completes within
// `wait_ms` (the listener's queue still had room).
bool connects_within(const FileDescriptor& socket_fd, int port, int wait_ms) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::fcntl(socket_fd.get(), F_SETFL, ::fcntl(socket_fd.get(), F_GETFL) | O_NONBLOCK);
    if (::connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    pollfd waiting{socket_fd.get(), POLLOUT, 0};
    return ::poll(&waiting, 1, wait_ms) == 1;
}

}  // namespace

UnacceptingPort::UnacceptingPort() : m_listener(bind_loopback_socket(m_port)) {
    if (!m_listener.is_open() || ::listen(m_listener.get(), 0) != 0) {
        throw std::runtime_error("unaccepting port: cannot listen");
    }
    // Fill the accept queue until an attempt no longer completes; that attempt keeps
    // its place in the handshake and is kept open as well.
    for (int attempt = 0; attempt < 16; ++attempt) {
        FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const bool completed = connects_within(client, m_port, 300);
        m_queued.push_back(std::move(client));
        if (!completed) return;
    }
    throw std::runtime_error("unaccepting port: the queue never filled");
}

std::string UnacceptingPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

}  // namespace vardelle::test
