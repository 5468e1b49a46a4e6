/*
 * Keeps received requests under one mutex. add notifies the condition variable after releasing the
 * lock, and wait_for returns true once at least count requests are held, or false at the deadline.
 */
#include "tests/support/request_log.h"

namespace vardelle::test {

void RequestLog::add(RecordedRequest request) {
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    m_changed.notify_all();
}

std::vector<RecordedRequest> RequestLog::all() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

RecordedRequest RequestLog::last() const {
    std::lock_guard lock(m_mutex);
    return m_requests.empty() ? RecordedRequest{} : m_requests.back();
}

std::size_t RequestLog::size() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void RequestLog::clear() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// The predicate guards against spurious wake-ups. clear sends no notification, so a waiter wakes
// only on add or at the timeout.
bool RequestLog::wait_for(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return m_requests.size() >= count; });
}

}  // namespace vardelle::test
