#pragma once
#include <atomic>
#include <functional>
#include <thread>

namespace vardelle::scrape {

// A worker that is never abandoned: it gets a stop flag, which its owner sets when the
// window it writes to goes away, and it is joined when its owner ends.
class WorkerThread {
public:
    using Body = std::function<void(const std::atomic<bool>& stop)>;

    WorkerThread() = default;
    explicit WorkerThread(Body body);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void request_stop() { m_stop.store(true); }
    // Waits for the body to return; nothing when none was started or already joined.
    void join();
    bool finished() const { return m_finished.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

}  // namespace vardelle::scrape
