#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "scrape/site_addresses.h"
#include "scrape/worker_pauses.h"

namespace vardelle::scrape {

class SearchWindowOps;
class SharedState;

// Starts a search run for every press of the search or a paging button, one at a time:
// a press supersedes the run in progress, which stops after the row it is listing, and
// the new run begins only once the old one has ended. So two runs never share the list
// rows or the result lists. A run superseded before it began does not run at all.
//
// Runs are threads of their own that are always joined: close() (also run by the
// destructor) aborts every run's transfer and waits for them; a closed runner starts
// nothing. A run may be waiting for the window's thread to carry out a window operation,
// so that thread calls request_close(), keeps its event loop running until
// wait_until_idle() holds, and only then calls close().
class SearchRunner {
public:
    SearchRunner(SharedState& state, SearchWindowOps& window, SiteAddresses site,
                 std::chrono::milliseconds row_pause = WorkerPauses{}.hit_row);
    ~SearchRunner();
    SearchRunner(const SearchRunner&) = delete;
    SearchRunner& operator=(const SearchRunner&) = delete;

    // A press: reads the keyword and `current_page` when the run begins.
    void start();
    // Aborts every run and refuses new ones, without waiting.
    void request_close();
    // request_close(), then waits for every run to end.
    void close();
    // True once the latest run has ended (or none was started) within `timeout`.
    bool wait_until_idle(std::chrono::milliseconds timeout);

private:
    struct Run;
    void execute(const std::shared_ptr<Run>& run);

    SharedState& m_state;
    SearchWindowOps& m_window;
    const SiteAddresses m_site;
    const std::chrono::milliseconds m_row_pause;

    std::mutex m_mutex;
    std::condition_variable m_run_ended;
    // Every run not yet joined, oldest first; each run's thread joins the one before it.
    std::vector<std::shared_ptr<Run>> m_live;
    std::shared_ptr<Run> m_latest;
    bool m_closed = false;
};

}  // namespace vardelle::scrape
