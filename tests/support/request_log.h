#pragma once
// The requests a test server received, in arrival order, with a wait that ends as
// soon as enough have arrived (or at a deadline).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "tests/support/recorded_request.h"

namespace vardelle::test {

class RequestLog {
public:
    void add(RecordedRequest request);
    std::vector<RecordedRequest> all() const;
    // The latest request; an empty one when none has arrived.
    RecordedRequest last() const;
    std::size_t size() const;
    void clear();
    bool wait_for(std::size_t count, std::chrono::milliseconds deadline) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedRequest> m_requests;
};

}  // namespace vardelle::test
