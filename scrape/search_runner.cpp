/*
 * Runs search requests one at a time on a single worker thread started by the first start. m_mutex
 * guards the request flag, the closed flag and the running run's stop object. m_changed wakes
 * serve when a request arrives or closing begins, and wakes wait_until_idle when a run ends. start
 * supersedes the running run, while request_close aborts it and refuses new ones.
 */
#include "scrape/search_runner.h"

#include <utility>

#include "scrape/search_worker.h"
#include "worker/search_run_stop.h"

namespace vardelle::scrape {

SearchRunner::SearchRunner(SharedState& state, SearchWindowOps& window, SiteAddresses site,
                           std::chrono::milliseconds row_pause)
    : m_state(state), m_window(window), m_site(std::move(site)), m_row_pause(row_pause) {}

SearchRunner::~SearchRunner() { close(); }

void SearchRunner::start() {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return;
        }
        m_requested = true;
        if (m_running) {
            m_running->supersede();
        }
        if (!m_worker.started()) {
            m_worker =
                worker::Worker([this](worker::StopToken closing) { serve(std::move(closing)); });
        }
    }
    m_changed.notify_all();
}

void SearchRunner::serve(worker::StopToken closing) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // After a stop request this returns m_requested, which request_close has already cleared,
        // so false means closing.
        if (!m_changed.wait(lock, closing, [this] { return m_requested; })) {
            return;  // closing
        }
        // Cleared before the run, so any number of presses during it lead to just one further run.
        m_requested = false;
        auto stop = std::make_shared<worker::SearchRunStop>();
        m_running = stop;
        // The lock is released for the run so start and request_close can reach m_running
        // meanwhile.
        lock.unlock();
        search_worker(m_state, m_window, m_site, m_row_pause, *stop);
        lock.lock();
        m_running.reset();
        m_changed.notify_all();
    }
}

void SearchRunner::request_close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_requested = false;
        if (m_running) {
            m_running->abort();
        }
    }
    m_worker.request_stop();
    m_changed.notify_all();
}

void SearchRunner::close() {
    request_close();
    m_worker.join();
}

bool SearchRunner::wait_until_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return !m_requested && !m_running; });
}

}  // namespace vardelle::scrape
