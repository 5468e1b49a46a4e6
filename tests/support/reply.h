#pragma once
// What a loopback server writes back for one request, and how the exchange ends.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vardelle::test {

struct Reply {
    enum class Ending {
        keep_alive,  // the connection waits for the next request
        close,       // the server closes after writing (a short body then breaks off)
        hold_open,   // the server never writes more and never closes until it stops
    };

    std::string head;  // status line and header lines, with the blank line
    std::string body;  // left out when answering a HEAD
    Ending ending = Ending::keep_alive;

    // A complete answer with Content-Length; `header_lines` come without CR LF.
    static Reply with_status(int status, std::string_view body,
                             const std::vector<std::string>& header_lines = {});
    static Reply redirect(int status, std::string_view location,
                          const std::vector<std::string>& header_lines = {});
    // Announces `declared_length` bytes, sends only `body`, then closes.
    static Reply broken_off(std::size_t declared_length, std::string_view body);
    // Reads the request and never answers.
    static Reply never_answer();
    // An HTTP message from a file: a head whose lines may end in LF alone (they are
    // sent with CR LF), a blank line, then the body as stored. Content-Length is added
    // when the head has none.
    static Reply from_file(const std::string& path);
};

std::string reason_phrase(int status);

}  // namespace vardelle::test
