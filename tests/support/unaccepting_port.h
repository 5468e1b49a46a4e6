#pragma once
// A loopback port whose listener never accepts and whose queue is already full, so a
// further connection attempt hangs in its handshake: a server that cannot be reached
// in time, for connect time-outs.

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace vardelle::test {

class UnacceptingPort {
public:
    UnacceptingPort();  // throws std::runtime_error when the queue cannot be filled
    int port() const { return m_port; }
    std::string url(std::string_view path) const;

private:
    int m_port = 0;
    FileDescriptor m_listener;
    std::vector<FileDescriptor> m_queued;  // the connections that fill the queue
};

}  // namespace vardelle::test
