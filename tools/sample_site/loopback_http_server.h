#pragma once
// An httplib server on 127.0.0.1 that serves from a thread of its own: the loopback sites
// of tests and benchmarks add their routes to server(), then start it.

#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace vardelle::sample_site {

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();  // stops
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    httplib::Server& server() { return *m_server; }

    // Listens at `port` (0: any free port) and runs the loop; false when the port cannot
    // be had.
    bool start(int port = 0);
    void stop();
    int port() const { return m_port; }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace vardelle::sample_site
