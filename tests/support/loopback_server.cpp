/*
 * Serves HTTP or HTTPS on loopback for tests. A SocketAcceptor runs serve on each accepted
 * connection. serve reads requests in turn with RequestReader, picks a Reply through answer from
 * the route table or the fallback, records the request in the log and writes the reply. The route
 * table and fallback are shared with worker threads and guarded by one mutex, while the log has
 * its own lock.
 */
#include "tests/support/loopback_server.h"

#include <openssl/pem.h>

#include <stdexcept>

namespace vardelle::test {

// Loads the PEM certificate and key through memory BIOs and installs both into a fresh server
// context. The BIO, certificate and key owners free their handles on return, since the context
// holds its own references. Any failed step throws before a context is returned.
TlsContextOwner make_server_tls_context(const ServerCertificate& certificate) {
    TlsContextOwner context(SSL_CTX_new(TLS_server_method()));
    BioOwner certificate_bio(BIO_new_mem_buf(certificate.certificate_pem.data(),
                                             static_cast<int>(certificate.certificate_pem.size())));
    BioOwner key_bio(
        BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size())));
    CertificateOwner x509(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
    KeyOwner key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!context || !x509 || !key || SSL_CTX_use_certificate(context.get(), x509.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1) {
        throw std::runtime_error("loopback server: TLS context");
    }
    return context;
}

// The lambda captures this, and the acceptor's thread may call serve as soon as it exists; the
// destructor stops that thread before any member goes.
LoopbackServer::LoopbackServer()
    : m_acceptor(std::make_unique<SocketAcceptor>([this](Connection& c) { serve(c); })) {}

// m_tls_context is set in the initialiser list, so its pointer is already valid when the acceptor
// is built in the body.
LoopbackServer::LoopbackServer(const ServerCertificate& certificate)
    : m_secure(true), m_tls_context(make_server_tls_context(certificate)) {
    m_acceptor =
        std::make_unique<SocketAcceptor>([this](Connection& c) { serve(c); }, m_tls_context.get());
}

// Stopping joins the accept and worker threads, so no serve call can still touch the routes or the
// log while members are destroyed.
LoopbackServer::~LoopbackServer() { m_acceptor->stop(); }

int LoopbackServer::port() const { return m_acceptor->port(); }

std::string LoopbackServer::origin() const {
    return std::string(m_secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string LoopbackServer::url(std::string_view path) const {
    return origin() + std::string(path);
}

void LoopbackServer::route(const std::string& path, Handler handler) {
    std::lock_guard lock(m_routes_mutex);
    m_routes[path] = std::move(handler);
}

// Wraps the canned reply in a handler that returns a copy of it for every request to that path.
void LoopbackServer::route(const std::string& path, Reply reply) {
    route(path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void LoopbackServer::fallback(Handler handler) {
    std::lock_guard lock(m_routes_mutex);
    m_fallback = std::move(handler);
}

int LoopbackServer::connections_accepted() const { return m_acceptor->connections_accepted(); }

// The handler is copied under the lock and called outside it, so a slow handler never blocks route
// changes and may itself call route. Lookup uses path(), so "/page?x=1" matches the route "/page".
// With no route and no fallback set, the reply is 404.
Reply LoopbackServer::answer(const RecordedRequest& request) const {
    Handler handler;
    {
        std::lock_guard lock(m_routes_mutex);
        const auto found = m_routes.find(request.path());
        handler = found != m_routes.end() ? found->second : m_fallback;
    }
    return handler ? handler(request) : Reply::with_status(404, "no route");
}

void LoopbackServer::serve(Connection& connection) {
    RequestReader reader(connection);
    while (std::optional<RecordedRequest> request = reader.next()) {
        // Both flags are read before the request is moved into the log.
        const bool head_only = request->method() == "HEAD";
        const bool client_closes = request->header("Connection").value_or("") == "close";
        const Reply reply = answer(*request);
        m_log.add(std::move(*request));
        // For hold_open nothing is written; reading goes on until read_some returns empty, which
        // happens when the client hangs up or stop shuts the socket down.
        if (reply.ending == Reply::Ending::hold_open) {
            // Wait, answering nothing, until the client hangs up or the server stops.
            while (!connection.read_some().empty()) {
            }
            return;
        }
        // One write for head and body, so the reply leaves in as few segments as it can.
        if (!connection.write_all(head_only ? reply.head : reply.head + reply.body)) return;
        // Either side asking to close ends the loop after the write; finish_writing lets the
        // client see the end of the stream, which for broken_off is the only end a short body
        // gets.
        if (reply.ending == Reply::Ending::close || client_closes) {
            connection.finish_writing();
            return;
        }
    }
}

}  // namespace vardelle::test
