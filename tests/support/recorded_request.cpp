/*
 * Parses HTTP requests for the test servers. RequestReader::next pulls bytes from a Connection
 * until a head and its Content-Length body have arrived, then splits the head into the request
 * line and header lines. The RecordedRequest accessors take those lines apart on demand. Header
 * names are compared lower-cased, with surrounding spaces and tabs removed.
 */
#include "tests/support/recorded_request.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "tests/support/connection.h"

namespace vardelle::test {

namespace {

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// A line without a colon yields an empty name, so it never matches a lookup for a non-empty name.
std::string name_of(std::string_view line) {
    const auto colon = line.find(':');
    return colon == std::string_view::npos ? std::string()
                                           : lowered(trimmed(line.substr(0, colon)));
}

}  // namespace

// Everything before the first space, or the whole line when it has none.
std::string RecordedRequest::method() const {
    return request_line.substr(0, request_line.find(' '));
}

// Returns the text between the first and last spaces, so "GET /a?b HTTP/1.1" gives "/a?b". A line
// with fewer than two spaces gives an empty target.
std::string RecordedRequest::target() const {
    const auto first = request_line.find(' ');
    const auto last = request_line.rfind(' ');
    if (first == std::string::npos || last <= first) return {};
    return request_line.substr(first + 1, last - first - 1);
}

// Cuts at the first '?'; a target without one is returned whole.
std::string RecordedRequest::path() const {
    const std::string whole = target();
    return whole.substr(0, whole.find('?'));
}

// Only the first matching line counts. Its value is everything after the first colon, trimmed, so
// "Host:  a:1 " yields "a:1".
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lowered(name);
    for (const std::string& line : header_lines) {
        if (name_of(line) == wanted)
            return trimmed(std::string_view(line).substr(line.find(':') + 1));
    }
    return std::nullopt;
}

int RecordedRequest::header_count(std::string_view name) const {
    const std::string wanted = lowered(name);
    return static_cast<int>(
        std::count_if(header_lines.begin(), header_lines.end(),
                      [&](const std::string& line) { return name_of(line) == wanted; }));
}

// Result keeps the arrival order and original spelling of each line, not the order of names.
std::vector<std::string> RecordedRequest::lines_named(const std::vector<std::string>& names) const {
    std::vector<std::string> wanted;
    for (const std::string& name : names) wanted.push_back(lowered(name));
    std::vector<std::string> result;
    for (const std::string& line : header_lines) {
        if (std::find(wanted.begin(), wanted.end(), name_of(line)) != wanted.end()) {
            result.push_back(line);
        }
    }
    return result;
}

std::optional<RecordedRequest> RequestReader::next() {
    std::size_t head_end;
    // Bytes gather in m_pending until the blank line that ends the head appears; a stream that
    // ends first yields nothing.
    while ((head_end = m_pending.find("\r\n\r\n")) == std::string::npos) {
        const std::string more = m_connection.read_some();
        if (more.empty()) return std::nullopt;
        m_pending += more;
    }
    RecordedRequest request;
    const std::string head = m_pending.substr(0, head_end);
    std::size_t line_start = 0;
    bool first = true;
    // Splits on CR LF; the loop stops after the last line because line_start then lands two past
    // head.size().
    while (line_start <= head.size()) {
        auto line_end = head.find("\r\n", line_start);
        if (line_end == std::string::npos) line_end = head.size();
        std::string line = head.substr(line_start, line_end - line_start);
        if (first) {
            request.request_line = std::move(line);
            first = false;
        } else {
            request.header_lines.push_back(std::move(line));
        }
        line_start = line_end + 2;
    }
    // Without Content-Length the body is empty; the value is read as decimal, and text that is not
    // a number gives 0.
    std::size_t body_length = 0;
    if (const auto length = request.header("Content-Length")) {
        body_length = std::strtoull(length->c_str(), nullptr, 10);
    }
    // total counts the head, its four-byte blank line and the body, so a 30-byte head with
    // Content-Length 5 needs 39 bytes.
    const std::size_t total = head_end + 4 + body_length;
    while (m_pending.size() < total) {
        const std::string more = m_connection.read_some();
        if (more.empty()) return std::nullopt;
        m_pending += more;
    }
    request.raw = m_pending.substr(0, total);
    request.body = m_pending.substr(head_end + 4, body_length);
    // Bytes past this request stay pending for the next call, so pipelined requests are read in
    // turn.
    m_pending.erase(0, total);
    return request;
}

}  // namespace vardelle::test
