/*
 * Builds the table of broken replies: most are raw bytes that go out as the head and end with a
 * close, each paired with the body prefix that arrived whole before the fault.
 */
#include "tests/support/faulty_replies.h"

namespace vardelle::test {
namespace {

// All bytes go into head and body stays empty, so the bytes are sent exactly as written.
Reply raw(std::string bytes, Reply::Ending ending = Reply::Ending::close) {
    Reply reply;
    reply.head = std::move(bytes);
    reply.ending = ending;
    return reply;
}

std::string megabyte_of_header_lines() {
    // Each line is 113 bytes (11 + 100 + 2), and lines are added until the total reaches 1 MiB:
    // 9,280 lines, or 1,048,640 bytes.
    std::string lines;
    while (lines.size() < (1u << 20)) lines += "X-Padding: " + std::string(100, 'p') + "\r\n";
    return lines;
}

}  // namespace

std::vector<FaultyReply> faulty_replies() {
    return {
        {"closes_mid_header", raw("HTTP/1.1 200 OK\r\nContent-Le"), ""},
        {"closes_mid_body", Reply::broken_off(1000, "abc"), "abc"},
        {"closes_mid_chunk", raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"),
         "abc"},
        {"chunk_size_lies",
         raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdefghij\r\n0\r\n\r\n"),
         "abc"},
        {"status_line_not_http", raw("SSH-2.0-OpenSSH_9.2\r\n\r\n"), ""},
        {"megabyte_of_header_lines",
         raw("HTTP/1.1 200 OK\r\n" + megabyte_of_header_lines() + "Content-Length: 2\r\n\r\nok"),
         ""},
        {"nothing_at_all", raw(""), ""},
    };
}

}  // namespace vardelle::test
