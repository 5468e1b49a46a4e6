#pragma once
#include <atomic>

namespace vardelle::scrape {

// The two ways a search run is told to stop.
//
// Superseded: a newer press wants the window; the run stops after the row it is listing
// and still ends as every run does ("搜索完成", search button enabled).
// Aborted: the window is going away; the transfer in flight is aborted and the run
// touches neither the window nor the shared state any more.
class SearchRunStop {
public:
    void supersede() { m_superseded.store(true); }
    void abort() { m_aborted.store(true); }

    bool superseded() const { return m_superseded.load(); }
    bool aborted() const { return m_aborted.load(); }
    // For the fetch: true aborts the transfer.
    const std::atomic<bool>* abort_flag() const { return &m_aborted; }

private:
    std::atomic<bool> m_superseded{false};
    std::atomic<bool> m_aborted{false};
};

}  // namespace vardelle::scrape
