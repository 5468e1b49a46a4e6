#pragma once
#include <atomic>
#include <stop_token>

namespace vardelle::worker {

// The two ways a search run is told to stop; either aborts its transfer and ends its
// pause at once, and the run lists no row after the one it is on.
//
// Superseded: a newer press wants the window; the run still ends as every run does
// ("搜索完成", search button enabled).
// Aborted: the window is going away; the run touches neither the window nor the shared
// state any more.
class SearchRunStop {
public:
    void supersede() { m_source.request_stop(); }
    void abort() {
        m_aborted.store(true);
        m_source.request_stop();
    }

    bool superseded() const { return m_source.stop_requested(); }
    bool aborted() const { return m_aborted.load(); }
    // For the fetch and the pauses.
    std::stop_token token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    std::atomic<bool> m_aborted{false};
};

}  // namespace vardelle::worker
