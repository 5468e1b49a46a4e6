// The loopback server itself, driven by a plain socket client: what later tests rely
// on when they assert on the wire.

#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "tests/support/connection.h"
#include "tests/support/loopback_socket.h"

namespace vardelle::test {
namespace {

// Reads until `expected` bytes arrived or the stream ended.
std::string read_bytes(Connection& client, std::size_t expected) {
    // Stops early when read_some gives nothing, the end of the stream; since chunks are added
    // whole, the result can run past expected.
    std::string received;
    while (received.size() < expected) {
        const std::string more = client.read_some();
        if (more.empty()) break;
        received += more;
    }
    return received;
}

// Both requests go out in a single write; the HEAD reply carries its Content-Length of 6 but no
// body, so exactly the first reply and the second head are read; raw keeps the body, header()
// finds a name in any case and trims it, and header_lines keep the spaces as sent.
TEST(LoopbackServer, AnswersPipelinedRequestsInOrderAndRecordsThemRaw) {
    LoopbackServer server;
    server.route("/a", Reply::with_status(200, "first"));
    server.route("/b", Reply::with_status(200, "second"));
    Connection client(connect_loopback("127.0.0.1", server.port()));
    const std::string post = "POST /a?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nk=v";
    const std::string head = "HEAD /b HTTP/1.1\r\nHost: h\r\nX-Two:  2 \r\n\r\n";
    ASSERT_TRUE(client.write_all(post + head));

    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
    const std::string second_head = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n";
    EXPECT_EQ(read_bytes(client, first.size() + second_head.size()), first + second_head);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw, post);
    EXPECT_EQ(requests[0].request_line, "POST /a?x=1 HTTP/1.1");
    EXPECT_EQ(requests[0].path(), "/a");
    EXPECT_EQ(requests[0].body, "k=v");
    EXPECT_EQ(requests[1].raw, head);
    EXPECT_EQ(requests[1].header("x-two"), "2");
    EXPECT_EQ(requests[1].header_lines, (std::vector<std::string>{"Host: h", "X-Two:  2 "}));
}

// The head announces 100 body bytes but only 4 follow before the close; asking for 1000 lets the
// loop end on the close.
TEST(LoopbackServer, BrokenOffReplyEndsTheStreamEarly) {
    LoopbackServer server;
    server.route("/cut", Reply::broken_off(100, "0123"));
    Connection client(connect_loopback("127.0.0.1", server.port()));
    ASSERT_TRUE(client.write_all("GET /cut HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(read_bytes(client, 1000), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123");
}

// The fallback is set while the connection is open and already applies to its next request; its
// body "/elsewhere" is 10 bytes.
TEST(LoopbackServer, FallbackAnswersUnroutedPaths) {
    LoopbackServer server;
    Connection client(connect_loopback("127.0.0.1", server.port()));
    ASSERT_TRUE(client.write_all("GET /nowhere HTTP/1.1\r\nHost: h\r\n\r\n"));
    const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\n\r\nno route";
    EXPECT_EQ(read_bytes(client, not_found.size()), not_found);

    server.fallback(
        [](const RecordedRequest& request) { return Reply::with_status(200, request.path()); });
    ASSERT_TRUE(client.write_all("GET /elsewhere HTTP/1.1\r\nHost: h\r\n\r\n"));
    const std::string found = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n/elsewhere";
    EXPECT_EQ(read_bytes(client, found.size()), found);
}

// The file's head lines come back ending in CR LF, with a Content-Length counted from the body's
// 18 bytes.
TEST(LoopbackServer, ReplyFromFileGetsCrLfHeadAndLength) {
    const Reply reply = Reply::from_file(VARDELLE_TEST_DATA_DIR "/gbk_page.http");
    EXPECT_EQ(reply.head,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\nSet-Cookie: from=file\r\n"
              "Content-Length: 18\r\n\r\n");
    EXPECT_EQ(reply.body, "<html>\xC4\xE3\xBA\xC3</html>\n");
}

// Waiting for the recorded request makes sure the server holds the connection before reset
// destroys it; the client then sees end of stream as an empty read.
TEST(LoopbackServer, StoppingEndsAConnectionThatNeverGetsAnAnswer) {
    auto server = std::make_unique<LoopbackServer>();
    server->route("/silent", Reply::never_answer());
    Connection client(connect_loopback("127.0.0.1", server->port()));
    ASSERT_TRUE(client.write_all("GET /silent HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(server->wait_for_requests(1));
    server.reset();
    EXPECT_EQ(client.read_some(), "");
}

}  // namespace
}  // namespace vardelle::test
