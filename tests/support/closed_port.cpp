/*
 * Holds a loopback socket that is bound but never listens, and gives its port as a host string and
 * an http URL.
 */
#include "tests/support/closed_port.h"

#include <stdexcept>

namespace vardelle::test {

// m_port is declared before m_socket, so it is already initialized when passed here.
ClosedPort::ClosedPort() : m_socket(bind_loopback_socket(m_port)) {
    if (!m_socket.is_open()) throw std::runtime_error("closed port: cannot bind");
}

std::string ClosedPort::host() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string ClosedPort::url(std::string_view path) const {
    return "http://" + host() + std::string(path);
}

}  // namespace vardelle::test
