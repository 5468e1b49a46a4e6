/*
 * Binds a loopback port and listens on it without ever accepting.
 */
#include "tests/support/silent_port.h"

#include <sys/socket.h>

#include <stdexcept>

namespace vardelle::test {

// m_port is declared before m_listener, so it already exists when bind_loopback_socket fills it.
// SOMAXCONN asks for the longest queue.
SilentPort::SilentPort() : m_listener(bind_loopback_socket(m_port)) {
    if (!m_listener.is_open() || ::listen(m_listener.get(), SOMAXCONN) != 0) {
        throw std::runtime_error("silent port: cannot listen");
    }
}

std::string SilentPort::host() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string SilentPort::url(std::string_view path) const {
    return "http://" + host() + std::string(path);
}

}  // namespace vardelle::test
