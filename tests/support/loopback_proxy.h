#pragma once
// A forward HTTP proxy on 127.0.0.1 for tests. It records every request as it arrived
// (absolute-form requests, CONNECT, Proxy-Authorization and all), passes absolute-form
// requests on to the origin and tunnels CONNECT to it.

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/recorded_request.h"
#include "tests/support/request_log.h"
#include "tests/support/socket_acceptor.h"

namespace vardelle::test {

class LoopbackProxy {
public:
    LoopbackProxy();
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    int port() const { return m_acceptor->port(); }
    // "127.0.0.1:<port>", the form a caller passes as its proxy.
    std::string address() const;

    std::vector<RecordedRequest> requests() const { return m_log.all(); }
    RecordedRequest last_request() const { return m_log.last(); }
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
        return m_log.wait_for(count, deadline);
    }
    void clear_requests() { m_log.clear(); }

private:
    void serve(Connection& client);
    void forward(Connection& client, const RecordedRequest& request);
    void tunnel(Connection& client, const RecordedRequest& request);

    RequestLog m_log;
    std::unique_ptr<SocketAcceptor> m_acceptor;
};

}  // namespace vardelle::test
