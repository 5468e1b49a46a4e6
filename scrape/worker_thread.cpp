#include "scrape/worker_thread.h"

#include <utility>

namespace vardelle::scrape {

WorkerThread::WorkerThread(Body body)
    : m_thread([this, body = std::move(body)] {
          body(m_stop);
          m_finished.store(true);
      }) {}

WorkerThread::~WorkerThread() {
    request_stop();
    join();
}

void WorkerThread::join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

}  // namespace vardelle::scrape
