#pragma once
// A loopback port that takes connections and never answers: it listens with a long queue
// and never accepts, so the kernel completes every handshake and keeps each request
// unread. Unlike a server that holds its requests, it needs no thread, so a test can
// count the threads of its own process around it.

#include <string>
#include <string_view>

#include "tests/support/loopback_socket.h"

namespace vardelle::test {

class SilentPort {
public:
    SilentPort();  // throws std::runtime_error when it cannot listen
    int port() const { return m_port; }
    // "127.0.0.1:<port>"
    std::string host() const;
    std::string url(std::string_view path) const;

private:
    int m_port = 0;
    FileDescriptor m_listener;
};

}  // namespace vardelle::test
