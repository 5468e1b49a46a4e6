#pragma once
// One accepted connection, plain or TLS, read and written with blocking calls. The
// server ends a blocked read by shutting the socket down.

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "tests/support/loopback_socket.h"
#include "tests/support/openssl_owners.h"

namespace vardelle::test {

class Connection {
public:
    explicit Connection(FileDescriptor socket_fd);

    // The TLS handshake; false when the client gave up (for example on our certificate).
    bool start_tls(SSL_CTX* context);

    // Blocks until bytes arrive; empty at the end of the stream or on an error.
    std::string read_some();
    bool write_all(std::string_view bytes);
    // Sends the end of the stream; the peer sees the reply end here.
    void finish_writing();

    int fd() const { return m_socket.get(); }

private:
    FileDescriptor m_socket;
    TlsSessionOwner m_tls;
};

}  // namespace vardelle::test
