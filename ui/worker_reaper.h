#pragma once
// Keeps the workers of windows that have closed until they end, so that closing a window
// never waits for its worker and no worker is ever abandoned.

#include <memory>
#include <vector>

#include "scrape/worker_thread.h"

namespace vardelle::ui {

class WorkerReaper {
public:
    WorkerReaper() = default;
    ~WorkerReaper();
    WorkerReaper(const WorkerReaper&) = delete;
    WorkerReaper& operator=(const WorkerReaper&) = delete;

    // Takes a worker whose window has gone; its stop flag has been set.
    void adopt(std::unique_ptr<scrape::WorkerThread> worker);
    // Joins every adopted worker, serving their window calls meanwhile. On the GUI thread.
    void join_all();
    std::size_t pending() const { return m_workers.size(); }

private:
    void join_finished();
    std::vector<std::unique_ptr<scrape::WorkerThread>> m_workers;
};

}  // namespace vardelle::ui
