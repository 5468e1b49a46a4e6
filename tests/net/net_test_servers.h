#pragma once
// The loopback servers of the net tests, started once per test binary: plain HTTP
// (twice, on two ports, for redirects to another origin), HTTPS with a trusted certificate, one for
// another name and an expired one, a forward proxy and a port where nothing listens. The trusted
// authority is handed to the checked https requests.

#include <string>
#include <vector>

#include "tests/support/closed_port.h"
#include "tests/support/loopback_proxy.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_certificates.h"

namespace vardelle::net {

struct NetTestServers {
    test::TestCertificates certificates;
    test::LoopbackServer http;
    test::LoopbackServer http_elsewhere;
    test::LoopbackServer https{certificates.valid()};
    test::LoopbackServer https_other_name{certificates.other_name()};
    test::LoopbackServer https_expired{certificates.expired()};
    test::LoopbackProxy proxy;
    test::ClosedPort closed_port;

    NetTestServers();
};

NetTestServers& servers();

// A request's header lines other than the named ones, in the order they arrived.
std::vector<std::string> lines_without(const test::RecordedRequest& request,
                                       const std::vector<std::string>& names);

// The lines of a block that web_fetch sends, split at CR LF.
std::vector<std::string> split_block(const std::string& block);

}  // namespace vardelle::net
