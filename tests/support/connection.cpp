/*
 * Wraps one accepted socket and sends each read and write through SSL when start_tls succeeded, or
 * through plain recv and send when it did not.
 */
#include "tests/support/connection.h"

#include <sys/socket.h>

namespace vardelle::test {

Connection::Connection(FileDescriptor socket_fd) : m_socket(std::move(socket_fd)) {}

bool Connection::start_tls(SSL_CTX* context) {
    m_tls.reset(SSL_new(context));
    if (!m_tls) return false;
    SSL_set_fd(m_tls.get(), m_socket.get());
    // On a failed handshake the session is dropped, so later reads and writes use the plain
    // socket.
    if (SSL_accept(m_tls.get()) != 1) {
        m_tls.reset();
        return false;
    }
    return true;
}

std::string Connection::read_some() {
    char buffer[16 * 1024];
    long got = 0;
    if (m_tls) {
        got = SSL_read(m_tls.get(), buffer, sizeof buffer);
    } else {
        got = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
    }
    // End of stream and errors both give an empty string.
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

bool Connection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        long sent = 0;
        if (m_tls) {
            sent = SSL_write(m_tls.get(), bytes.data(), static_cast<int>(bytes.size()));
        } else {
            // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE; send fails instead,
            // and write_all returns false.
            sent = ::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        if (sent <= 0) return false;
        // Partial writes are common on sockets, so the loop resends the rest until all bytes are
        // gone.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void Connection::finish_writing() {
    // The TLS close_notify is sent before the half-close, because after SHUT_WR nothing more can
    // be written.
    if (m_tls) SSL_shutdown(m_tls.get());
    ::shutdown(m_socket.get(), SHUT_WR);
}

}  // namespace vardelle::test
