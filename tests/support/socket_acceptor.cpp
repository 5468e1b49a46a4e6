/*
 * Runs one accept thread that hands each connection to its own worker thread, which does a TLS
 * handshake when a context was given and then calls the serve callback. Open sockets and workers
 * are tracked under one mutex. stop shuts every socket down, joins the accept thread, then joins
 * all workers. Finished workers are joined as new connections arrive.
 */
#include "tests/support/socket_acceptor.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <csignal>
#include <stdexcept>

namespace vardelle::test {

SocketAcceptor::SocketAcceptor(Serve serve, SSL_CTX* tls_context)
    : m_serve(std::move(serve)), m_tls_context(tls_context) {
    // A client that hangs up mid-reply must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // A listen backlog of 64. A failure throws before the accept thread starts, so no thread is
    // left to join.
    m_listener = bind_loopback_socket(m_port);
    if (!m_listener.is_open() || ::listen(m_listener.get(), 64) != 0) {
        throw std::runtime_error("loopback server: cannot listen");
    }
    m_accept_thread = std::thread([this] { accept_loop(); });
}

SocketAcceptor::~SocketAcceptor() { stop(); }

// Only the first call acts, and later calls, including the destructor's, return at once. Shutting
// sockets down under the lock makes accept4 and blocked reads fail. Workers are joined only after
// the accept thread, so no new worker can be added meanwhile.
void SocketAcceptor::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        // shutdown() wakes the blocked accept() and every blocked read.
        ::shutdown(m_listener.get(), SHUT_RDWR);
        for (int fd : m_open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    m_accept_thread.join();
    std::list<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (Worker& worker : workers) worker.thread.join();
}

// Returns false once stop has begun, when stop would no longer shut this socket down.
bool SocketAcceptor::track(int fd) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    m_open_sockets.insert(fd);
    return true;
}

void SocketAcceptor::untrack(int fd) {
    std::lock_guard lock(m_mutex);
    m_open_sockets.erase(fd);
}

void SocketAcceptor::accept_loop() {
    for (;;) {
        // A failed accept loops again unless stop is under way, which is how shutting down the
        // listener ends this thread.
        FileDescriptor accepted(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted.is_open()) {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            continue;
        }
        m_accepted.fetch_add(1);
        // Small replies must not wait for the client's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Joining finished workers here keeps the list from growing over a long test.
        reap_finished_workers();
        std::lock_guard lock(m_mutex);
        // Checked again under the lock stop takes, so a connection accepted during stop is dropped
        // rather than given a worker stop would not join. Its descriptor closes as accepted goes
        // out of scope.
        if (m_stopping) return;
        m_open_sockets.insert(accepted.get());
        // The done flag is shared with the worker and set after serve_connection returns, so
        // reap_finished_workers joins only threads that have finished.
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_workers.push_back(Worker{std::thread([this, done, fd = std::move(accepted)]() mutable {
                                       serve_connection(std::move(fd));
                                       done->store(true);
                                   }),
                                   done});
    }
}

void SocketAcceptor::serve_connection(FileDescriptor socket_fd) {
    const int fd = socket_fd.get();
    {
        Connection connection(std::move(socket_fd));
        // Without a TLS context the connection is served as plain TCP, while a failed handshake
        // skips the callback.
        if (m_tls_context == nullptr || connection.start_tls(m_tls_context)) m_serve(connection);
        // Untracked before the connection closes its socket, so that stop() never
        // shuts down a descriptor number that has been reused meanwhile.
        untrack(fd);
    }
}

void SocketAcceptor::reap_finished_workers() {
    std::list<Worker> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (it->done->load()) {
                finished.splice(finished.end(), m_workers, it++);
            } else {
                ++it;
            }
        }
    }
    for (Worker& worker : finished) worker.thread.join();
}

}  // namespace vardelle::test
