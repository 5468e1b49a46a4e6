#pragma once
// Plain TCP sockets on loopback, for the test servers and ports.

#include "base/file_descriptor.h"

namespace vardelle::test {

using base::FileDescriptor;

// A TCP socket bound to 127.0.0.1 on an ephemeral port (not yet listening), and a
// connected one; owners holding nothing when the system refuses.
FileDescriptor bind_loopback_socket(int& port);
FileDescriptor connect_loopback(const char* host, int port);

}  // namespace vardelle::test
