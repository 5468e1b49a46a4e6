/*
 * Opens TCP sockets on the loopback address for test servers and clients, returning an empty
 * FileDescriptor whenever a system call fails.
 */
#include "tests/support/loopback_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace vardelle::test {

// Port 0 lets the kernel pick a free port, and getsockname reads back the one chosen. That port is
// stored in port, which is left untouched on failure. The socket is not listening yet.
FileDescriptor bind_loopback_socket(int& port) {
    FileDescriptor socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_fd.is_open()) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    socklen_t length = sizeof address;
    if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    port = ntohs(address.sin_port);
    return socket_fd;
}

// Resolves host for IPv4 only and connects to the first address found; the addrinfo list is freed
// whether or not the connect succeeds.
FileDescriptor connect_loopback(const char* host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0) return {};
    FileDescriptor socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool connected =
        socket_fd.is_open() && ::connect(socket_fd.get(), found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    return connected ? std::move(socket_fd) : FileDescriptor();
}

}  // namespace vardelle::test
