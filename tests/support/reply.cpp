/*
 * Builds the bytes a loopback server writes back. Each factory fills a head ending in the blank
 * line, a body, and an Ending that serve reads to keep, close or hold the connection. with_status
 * always adds Content-Length from the body, and redirect builds on it.
 */
#include "tests/support/reply.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vardelle::test {

// Status codes outside this list get the placeholder phrase "Status".
std::string reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 407:
            return "Proxy Authentication Required";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Extra header lines go between the status line and Content-Length. For example, status 200 with
// body "hi" and no extra lines gives the head "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n".
Reply Reply::with_status(int status, std::string_view body,
                         const std::vector<std::string>& header_lines) {
    Reply reply;
    reply.head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    for (const std::string& line : header_lines) reply.head += line + "\r\n";
    reply.head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    reply.body = body;
    return reply;
}

Reply Reply::redirect(int status, std::string_view location,
                      const std::vector<std::string>& header_lines) {
    // Location comes first, then the caller's lines; the body is the fixed word "redirecting".
    std::vector<std::string> lines{"Location: " + std::string(location)};
    lines.insert(lines.end(), header_lines.begin(), header_lines.end());
    return with_status(status, "redirecting", lines);
}

// Content-Length states declared_length whatever the body holds. Ending::close makes the server
// end its write side after the body, so a client waiting for more sees the stream stop short.
Reply Reply::broken_off(std::size_t declared_length, std::string_view body) {
    Reply reply;
    reply.head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(declared_length) + "\r\n\r\n";
    reply.body = body;
    reply.ending = Ending::close;
    return reply;
}

// Head and body stay empty; only hold_open matters, since serve writes nothing for it.
Reply Reply::never_answer() {
    Reply reply;
    reply.ending = Ending::hold_open;
    return reply;
}

Reply Reply::from_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("reply file missing: " + path);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    // Takes whichever blank line comes first, CR LF CR LF or LF LF, and the body begins just after
    // it.
    std::size_t separator = text.find("\r\n\r\n");
    std::size_t body_start = separator + 4;
    const std::size_t lf_separator = text.find("\n\n");
    if (lf_separator != std::string::npos &&
        (separator == std::string::npos || lf_separator < separator)) {
        separator = lf_separator;
        body_start = lf_separator + 2;
    }
    if (separator == std::string::npos)
        throw std::runtime_error("reply file without head: " + path);
    Reply reply;
    std::istringstream head(text.substr(0, separator));
    bool has_length = false;
    // Each head line loses a trailing CR and is resent with CR LF. Only a line beginning exactly
    // with "Content-Length:" counts as a length, so one in another letter case does not.
    for (std::string line; std::getline(head, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Content-Length:", 0) == 0) has_length = true;
        reply.head += line + "\r\n";
    }
    reply.body = text.substr(body_start);
    // The added length counts the body bytes as stored.
    if (!has_length) reply.head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    reply.head += "\r\n";
    return reply;
}

}  // namespace vardelle::test
