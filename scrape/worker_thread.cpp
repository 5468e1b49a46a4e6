/*
 * Runs a body on its own thread with a stop flag, then marks it finished under the mutex and wakes
 * any waiters; the destructor asks for a stop and joins.
 */
#include "scrape/worker_thread.h"

#include <utility>

namespace vardelle::scrape {

WorkerThread::WorkerThread(Body body)
    : m_thread([this, body = std::move(body)] {
          body(m_stop);
          {
              std::lock_guard lock(m_mutex);
              m_finished = true;
          }
          m_finished_changed.notify_all();
      }) {}

WorkerThread::~WorkerThread() {
    request_stop();
    join();
}

bool WorkerThread::finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool WorkerThread::wait_until_finished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_finished_changed.wait_for(lock, timeout, [this] { return m_finished; });
}

void WorkerThread::join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

}  // namespace vardelle::scrape
