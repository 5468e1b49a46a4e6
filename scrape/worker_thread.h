#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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
    bool finished() const;
    // True once the body has returned, waiting at most `timeout` for it.
    bool wait_until_finished(std::chrono::milliseconds timeout);

private:
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_finished_changed;
    bool m_finished = false;
    std::thread m_thread;
};

}  // namespace vardelle::scrape
