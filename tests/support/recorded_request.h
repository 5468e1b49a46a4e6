#pragma once
// A request exactly as it arrived on the wire, with its parts taken apart for tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardelle::test {

struct RecordedRequest {
    std::string raw{};                        // every byte, head and body
    std::string request_line{};               // without CR LF
    std::vector<std::string> header_lines{};  // in order, without CR LF
    std::string body{};

    std::string method() const;
    std::string target() const;
    // The path part of the target (no query), for routing.
    std::string path() const;
    // The value of the first line with that name (letter case ignored), trimmed.
    std::optional<std::string> header(std::string_view name) const;
    // How many lines carry that name.
    int header_count(std::string_view name) const;
    // Only the header lines with these names, in the order they arrived.
    std::vector<std::string> lines_named(const std::vector<std::string>& names) const;
};

class Connection;

// Reads requests one after another from a connection, keeping bytes that arrived
// early for the next request. The body is framed by Content-Length.
class RequestReader {
public:
    explicit RequestReader(Connection& connection) : m_connection(connection) {}
    // Nothing when the stream ends before a whole request arrived.
    std::optional<RecordedRequest> next();

private:
    Connection& m_connection;
    std::string m_pending;
};

}  // namespace vardelle::test
