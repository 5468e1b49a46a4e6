/*
 * Holds stopped workers until they end: adopt sets the stop flag, keeps the worker and joins any
 * that have already finished; join_all, also run by the destructor, joins the rest while serving
 * window calls.
 */
#include "ui/worker_reaper.h"

#include <algorithm>

#include "ui/gui_thread.h"

namespace vardelle::ui {

WorkerReaper::~WorkerReaper() { join_all(); }

void WorkerReaper::adopt(std::unique_ptr<scrape::WorkerThread> worker) {
    if (!worker) return;
    worker->request_stop();
    m_workers.push_back(std::move(worker));
    join_finished();
}

void WorkerReaper::join_finished() {
    std::erase_if(m_workers, [](const std::unique_ptr<scrape::WorkerThread>& worker) {
        if (!worker->finished()) return false;
        worker->join();
        return true;
    });
}

void WorkerReaper::join_all() {
    if (m_workers.empty()) return;
    wait_while_serving_workers([this] {
        for (auto& worker : m_workers) worker->join();
    });
    m_workers.clear();
}

}  // namespace vardelle::ui
