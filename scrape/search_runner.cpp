#include "scrape/search_runner.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "scrape/search_run_stop.h"
#include "scrape/search_worker.h"

namespace vardelle::scrape {

struct SearchRunner::Run {
    SearchRunStop stop;
    std::shared_ptr<Run> previous;
    std::thread thread;
    bool ended = false;  // guarded by the runner's mutex
};

SearchRunner::SearchRunner(SharedState& state, SearchWindowOps& window, SiteAddresses site,
                           std::chrono::milliseconds row_pause)
    : m_state(state), m_window(window), m_site(std::move(site)), m_row_pause(row_pause) {}

SearchRunner::~SearchRunner() { close(); }

void SearchRunner::start() {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        return;
    }
    auto run = std::make_shared<Run>();
    run->previous = m_latest;
    if (m_latest) {
        m_latest->stop.supersede();
    }
    m_live.push_back(run);
    m_latest = run;
    // The thread is made under the lock, so the next press sees `thread` set before its
    // own thread joins it.
    run->thread = std::thread([this, run] { execute(run); });
}

void SearchRunner::execute(const std::shared_ptr<Run>& run) {
    if (run->previous) {
        run->previous->thread.join();
        std::lock_guard lock(m_mutex);
        std::erase(m_live, run->previous);
        run->previous.reset();
    }
    if (!run->stop.superseded() && !run->stop.aborted()) {
        search_worker(m_state, m_window, m_site, m_row_pause, run->stop);
    }
    {
        std::lock_guard lock(m_mutex);
        run->ended = true;
    }
    m_run_ended.notify_all();
}

void SearchRunner::request_close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (const auto& run : m_live) {
        run->stop.abort();
    }
}

void SearchRunner::close() {
    request_close();
    std::shared_ptr<Run> latest;
    {
        std::lock_guard lock(m_mutex);
        latest = m_latest;
    }
    // Joining the latest run joins the whole chain: each run joins its predecessor first.
    if (latest && latest->thread.joinable()) {
        latest->thread.join();
    }
    std::lock_guard lock(m_mutex);
    m_live.clear();
    m_latest.reset();
}

bool SearchRunner::wait_until_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_run_ended.wait_for(lock, timeout, [this] { return !m_latest || m_latest->ended; });
}

}  // namespace vardelle::scrape
