#pragma once
// An HTTP or HTTPS server on 127.0.0.1 at an ephemeral port for tests: routes by path
// to canned replies or handlers, and records every request exactly as it arrived.
//
//     LoopbackServer server;
//     server.route("/page", Reply::with_status(200, "hello"));
//     ... fetch server.url("/page") ...
//     EXPECT_EQ(server.last_request().request_line, "GET /page HTTP/1.1");

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/openssl_owners.h"
#include "tests/support/recorded_request.h"
#include "tests/support/reply.h"
#include "tests/support/request_log.h"
#include "tests/support/socket_acceptor.h"
#include "tests/support/test_certificates.h"

namespace vardelle::test {

class LoopbackServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    LoopbackServer();                                               // plain HTTP
    explicit LoopbackServer(const ServerCertificate& certificate);  // HTTPS
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>" or "https://…".
    std::string origin() const;
    std::string url(std::string_view path) const;

    // Exact path (the target without its query). Paths without a route go to the
    // fallback, which answers 404 "no route" unless replaced.
    void route(const std::string& path, Handler handler);
    void route(const std::string& path, Reply reply);
    void fallback(Handler handler);

    std::vector<RecordedRequest> requests() const { return m_log.all(); }
    RecordedRequest last_request() const { return m_log.last(); }
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
        return m_log.wait_for(count, deadline);
    }
    void clear_requests() { m_log.clear(); }
    int connections_accepted() const;

private:
    void serve(Connection& connection);
    Reply answer(const RecordedRequest& request) const;

    bool m_secure = false;
    TlsContextOwner m_tls_context;
    mutable std::mutex m_routes_mutex;
    std::map<std::string, Handler> m_routes;
    Handler m_fallback;
    RequestLog m_log;
    std::unique_ptr<SocketAcceptor> m_acceptor;  // last: stops before the rest goes
};

// Makes a server-side TLS context from PEM texts; throws when OpenSSL refuses them.
TlsContextOwner make_server_tls_context(const ServerCertificate& certificate);

}  // namespace vardelle::test
