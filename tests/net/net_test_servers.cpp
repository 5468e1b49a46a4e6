/*
 * Holds the net tests' one shared set of loopback servers, built lazily on the first call to
 * servers(), whose constructor hands the test authority to the trust store. lines_without and
 * split_block turn a recorded request and a sent block into lists of lines for comparison.
 */
#include "tests/net/net_test_servers.h"

#include <algorithm>
#include <cctype>

#include "net/trust_store.h"

namespace vardelle::net {

// The body runs after every member is built, certificates first, as declared.
NetTestServers::NetTestServers() { set_trusted_ca_file(certificates.ca_file()); }

// A function-local static: built once on first use, even with threads, and kept until the process
// exits.
NetTestServers& servers() {
    static NetTestServers instance;
    return instance;
}

// Names are compared in lower case; a line without a colon gets npos from find, so the whole line
// is taken as its name.
std::vector<std::string> lines_without(const test::RecordedRequest& request,
                                       const std::vector<std::string>& names) {
    const auto lowered = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    std::vector<std::string> skipped;
    for (const std::string& name : names) skipped.push_back(lowered(name));
    std::vector<std::string> kept;
    for (const std::string& line : request.header_lines) {
        const std::string name = lowered(line.substr(0, line.find(':')));
        if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) kept.push_back(line);
    }
    return kept;
}

// An empty block gives one empty line, and a trailing CR LF adds a last empty line: "a\r\n" splits
// into "a" and "".
std::vector<std::string> split_block(const std::string& block) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = block.find("\r\n", start);
        lines.push_back(block.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

}  // namespace vardelle::net
