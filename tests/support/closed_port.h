#pragma once
// A loopback port where nothing listens: the socket is bound (so no other server can
// take the port while the test runs) but never listens, so connections are refused.

#include <string>
#include <string_view>

#include "tests/support/loopback_socket.h"

namespace vardelle::test {

class ClosedPort {
public:
    ClosedPort();
    int port() const { return m_port; }
    // "127.0.0.1:<port>"
    std::string host() const;
    std::string url(std::string_view path) const;

private:
    int m_port = 0;
    FileDescriptor m_socket;
};

}  // namespace vardelle::test
