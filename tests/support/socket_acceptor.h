#pragma once
// Listens on 127.0.0.1 at an ephemeral port and serves each accepted connection on a
// thread of its own. Stopping shuts every open socket down, so that no served
// connection can keep the test waiting, and joins all threads.

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/connection.h"
#include "tests/support/loopback_socket.h"

namespace vardelle::test {

class SocketAcceptor {
public:
    using Serve = std::function<void(Connection&)>;

    // With a TLS context every connection starts with the handshake; one that fails is
    // closed without being served.
    explicit SocketAcceptor(Serve serve, SSL_CTX* tls_context = nullptr);
    ~SocketAcceptor();
    SocketAcceptor(const SocketAcceptor&) = delete;
    SocketAcceptor& operator=(const SocketAcceptor&) = delete;

    int port() const { return m_port; }
    int connections_accepted() const { return m_accepted.load(); }
    void stop();

    // Lets a served connection register a further socket (a proxy's upstream) that
    // stopping must shut down as well.
    bool track(int fd);
    void untrack(int fd);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void accept_loop();
    void serve_connection(FileDescriptor socket_fd);
    void reap_finished_workers();

    Serve m_serve;
    SSL_CTX* m_tls_context;
    FileDescriptor m_listener;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    bool m_stopping = false;
    std::set<int> m_open_sockets;
    std::list<Worker> m_workers;
    std::thread m_accept_thread;
};

}  // namespace vardelle::test
