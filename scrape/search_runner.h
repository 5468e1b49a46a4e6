#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "scrape/site_addresses.h"
#include "scrape/worker_pauses.h"
#include "worker/search_run_stop.h"
#include "worker/worker.h"

namespace vardelle::scrape {

class SearchWindowOps;
class SharedState;

// The search runs of one search window, carried by one worker thread, made at the first
// press and kept until close(). A press records the newest request and stops the run in
// progress: its fetch is aborted, it lists no row after the one it is on and ends as
// every run does; then the newest request runs. Runs never overlap, so two runs never
// share the list rows or the result lists, and however many presses come while a fetch
// hangs, there is one search thread. A request superseded before its run began never
// runs.
class SearchRunner {
public:
    SearchRunner(SharedState& state, SearchWindowOps& window, SiteAddresses site,
                 std::chrono::milliseconds row_pause = WorkerPauses{}.hit_row);
    // Calls close().
    ~SearchRunner();
    SearchRunner(const SearchRunner&) = delete;
    SearchRunner& operator=(const SearchRunner&) = delete;

    // A press: the run reads the keyword and `current_page` when it begins.
    void start();
    // Aborts the run in progress and refuses new ones, without waiting for the search
    // thread to end.
    void request_close();
    // request_close(), then joins the search thread. A run blocked in a window call keeps
    // the join waiting until the window releases its calls (worker::WindowCalls::close), so a
    // window does that first.
    void close();
    // True once no run is in progress or asked for, within `timeout`.
    bool wait_until_idle(std::chrono::milliseconds timeout);

private:
    void serve(worker::StopToken closing);

    SharedState& m_state;
    SearchWindowOps& m_window;
    const SiteAddresses m_site;
    const std::chrono::milliseconds m_row_pause;

    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_requested = false;
    bool m_closed = false;
    std::shared_ptr<worker::SearchRunStop> m_running;  // the run in progress, if any
    worker::Worker m_worker;
};

}  // namespace vardelle::scrape
