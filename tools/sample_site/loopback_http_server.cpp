#include "tools/sample_site/loopback_http_server.h"

#include <httplib.h>

#include <chrono>

namespace vardelle::sample_site {

LoopbackHttpServer::LoopbackHttpServer() : m_server(std::make_unique<httplib::Server>()) {
    // An idle keep-alive connection would hold stop() for the server's default 5 s.
    m_server->set_keep_alive_timeout(1);
    // Headers and body go out as separate writes; without this the body waits for the
    // client's delayed acknowledgement.
    m_server->set_tcp_nodelay(true);
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

bool LoopbackHttpServer::start(int port) {
    if (m_thread.joinable()) {
        return true;
    }
    if (port == 0) {
        m_port = m_server->bind_to_any_port("127.0.0.1");
    } else {
        m_port = m_server->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (m_port <= 0) {
        m_port = 0;
        return false;
    }
    // The socket already listens, so requests made before the loop runs wait in its queue.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a loop that runs, so wait for it (bounded) before serving.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    return m_server->is_running();
}

void LoopbackHttpServer::stop() {
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

}  // namespace vardelle::sample_site
