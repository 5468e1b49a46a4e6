#pragma once
// Replies that go wrong on purpose, as a stranger's server may: for tables of network
// faults that every retrieval operation and worker must survive.

#include <string>
#include <vector>

#include "tests/support/reply.h"

namespace vardelle::test {

struct FaultyReply {
    const char* name;
    Reply reply;
    // What came whole before the fault, which a caller that keeps broken-off bodies may
    // hand back; empty when nothing usable came.
    std::string partial_body;
};

// The connection closes mid-header, mid-body and mid-chunk; a chunk size that lies; a
// Content-Length longer than the body; a status line that is not HTTP; 1 MB of header
// lines; nothing at all.
std::vector<FaultyReply> faulty_replies();

}  // namespace vardelle::test
