#pragma once
// Ends the test binary with a failure when it is still alive `wait` after it was made and
// not yet destroyed: what it watches is meant to end at once, and without its stop would
// go on for minutes, or for ever. Generous on purpose: it catches a hang, not slowness.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vardelle::test {

class HangWatch {
public:
    static constexpr std::chrono::milliseconds kDefaultWait{20000};

    explicit HangWatch(const char* what, std::chrono::milliseconds wait = kDefaultWait)
        : m_thread([this, what, wait] {
              std::unique_lock lock(m_mutex);
              if (!m_changed.wait_for(lock, wait, [this] { return m_ended; })) {
                  std::fprintf(stderr, "%s has not ended after %lld ms\n", what,
                               static_cast<long long>(wait.count()));
                  std::_Exit(1);
              }
          }) {}
    ~HangWatch() {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::thread m_thread;
};

}  // namespace vardelle::test
