/*
 * A loopback proxy that reads one request from each accepted connection and logs it. A CONNECT
 * request is tunnelled byte for byte to its host and port. Any other request is rewritten from its
 * absolute URL into a plain request to the origin. Upstream sockets are registered with the
 * acceptor through track while they are in use and released through untrack. When the connection
 * or the track call fails, the client gets a 502.
 */
#include "tests/support/loopback_proxy.h"

#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>

#include "tests/support/reply.h"

namespace vardelle::test {

namespace {

struct Authority {
    std::string host;
    int port = 0;
};

Authority parse_authority(std::string_view authority, int default_port) {
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return {std::string(authority), default_port};
    return {std::string(authority.substr(0, colon)),
            std::atoi(std::string(authority.substr(colon + 1)).c_str())};
}

// A case-blind prefix match against lower-case names that include the colon, so "Connection:
// keep-alive" is dropped but "Connection-Id: 1" is kept.
bool is_hop_by_hop(std::string_view line) {
    for (std::string_view name : {"proxy-connection:", "proxy-authorization:", "connection:"}) {
        if (line.size() >= name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) {
                same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
            }
            if (same) return true;
        }
    }
    return false;
}

}  // namespace

LoopbackProxy::LoopbackProxy()
    : m_acceptor(std::make_unique<SocketAcceptor>([this](Connection& c) { serve(c); })) {}

// The acceptor is stopped in the destructor body, before any member is destroyed.
LoopbackProxy::~LoopbackProxy() { m_acceptor->stop(); }

std::string LoopbackProxy::address() const { return "127.0.0.1:" + std::to_string(port()); }

void LoopbackProxy::serve(Connection& client) {
    RequestReader reader(client);
    std::optional<RecordedRequest> request = reader.next();
    // When no request arrives, nothing is logged and nothing is written back.
    if (!request) return;
    m_log.add(*request);
    if (request->method() == "CONNECT") {
        tunnel(client, *request);
    } else {
        forward(client, *request);
    }
}

void LoopbackProxy::forward(Connection& client, const RecordedRequest& request) {
    // "http://host:port/path" becomes "/path" sent to host:port.
    const std::string target = request.target();
    const auto scheme_end = target.find("://");
    const std::size_t authority_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const auto path_start = target.find('/', authority_start);
    const std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
    const Authority origin = parse_authority(
        std::string_view(target).substr(authority_start, path_start - authority_start), 80);

    Connection upstream(connect_loopback(origin.host.c_str(), origin.port));
    // The 502 is followed by the end of the stream, so the client sees the reply end.
    if (upstream.fd() < 0 || !m_acceptor->track(upstream.fd())) {
        const Reply refused = Reply::with_status(502, "origin unreachable");
        client.write_all(refused.head + refused.body);
        client.finish_writing();
        return;
    }
    std::string passed = request.method() + " " + path + " HTTP/1.1\r\n";
    for (const std::string& line : request.header_lines) {
        if (!is_hop_by_hop(line)) passed += line + "\r\n";
    }
    // The origin is told to close, so its reply ends with its stream and the copy loop below can
    // finish.
    passed += "Connection: close\r\n\r\n";
    passed += request.body;
    if (upstream.write_all(passed)) {
        // Copies until the origin closes or fails; a failed write to the client stops the loop
        // early.
        for (std::string piece = upstream.read_some(); !piece.empty();
             piece = upstream.read_some()) {
            if (!client.write_all(piece)) break;
        }
    }
    m_acceptor->untrack(upstream.fd());
    client.finish_writing();
}

void LoopbackProxy::tunnel(Connection& client, const RecordedRequest& request) {
    // A CONNECT target is host:port, with 443 as the default port.
    const Authority origin = parse_authority(request.target(), 443);
    Connection upstream(connect_loopback(origin.host.c_str(), origin.port));
    if (upstream.fd() < 0 || !m_acceptor->track(upstream.fd())) {
        const Reply refused = Reply::with_status(502, "origin unreachable");
        client.write_all(refused.head + refused.body);
        return;
    }
    if (client.write_all("HTTP/1.1 200 Connection established\r\n\r\n")) {
        // Both ends are polled with no timeout. Each readable end is read once and copied to the
        // other, and an empty read or a failed write on either side ends the tunnel.
        pollfd ends[2] = {{client.fd(), POLLIN, 0}, {upstream.fd(), POLLIN, 0}};
        bool open = true;
        while (open && ::poll(ends, 2, -1) > 0) {
            for (int i = 0; i < 2 && open; ++i) {
                if (ends[i].revents == 0) continue;
                Connection& from = i == 0 ? client : upstream;
                Connection& to = i == 0 ? upstream : client;
                const std::string piece = from.read_some();
                open = !piece.empty() && to.write_all(piece);
            }
        }
    }
    m_acceptor->untrack(upstream.fd());
}

}  // namespace vardelle::test
