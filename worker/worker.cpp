#include "worker/worker.h"

#include <sys/prctl.h>

#include <cstdio>
#include <utility>

namespace vardelle::worker {

bool pause_for(std::chrono::milliseconds duration, StopToken stop) {
    if (duration.count() > 0 && !stop.stop_requested()) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, duration, [] { return false; });
    }
    return !stop.stop_requested();
}

std::string exception_reason(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

void say_failure(std::string_view what, std::string_view reason) noexcept {
    std::fprintf(stderr, "vardelle: %.*s failed: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(reason.size()), reason.data());
}

std::optional<std::string> run_contained(std::string_view what,
                                         const std::function<void()>& job) noexcept {
    try {
        job();
        return std::nullopt;
    } catch (...) {
        try {
            std::string reason = exception_reason(std::current_exception());
            say_failure(what, reason);
            return reason;
        } catch (...) {
            // Not even the reason could be had (out of memory): say that much.
            std::fputs("vardelle: a job failed\n", stderr);
            return std::optional<std::string>(std::in_place);
        }
    }
}

Worker::Worker(Body body) : m_finished(std::make_shared<Finished>()) {
    m_thread = std::jthread([finished = m_finished, body = std::move(body)](StopToken stop) {
        // Pauses of 10 ms after each of thousands of rows: the kernel's default 50 us of
        // slack on every wake-up would add a tenth of a second to a 2,000-row list.
        prctl(PR_SET_TIMERSLACK, 1UL);
        run_contained("a background job", [&] { body(std::move(stop)); });
        {
            std::lock_guard lock(finished->mutex);
            finished->value = true;
        }
        finished->changed.notify_all();
    });
}

Worker::~Worker() {
    request_stop();
    join();
}

Worker& Worker::operator=(Worker&& other) noexcept {
    if (this != &other) {
        request_stop();
        join();
        m_finished = std::move(other.m_finished);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

void Worker::join() {
    if (m_thread.joinable()) m_thread.join();
}

bool Worker::running() const {
    if (!m_finished) return false;
    std::lock_guard lock(m_finished->mutex);
    return !m_finished->value;
}

bool Worker::wait_until_finished(std::chrono::milliseconds timeout) {
    if (!m_finished) return true;
    std::unique_lock lock(m_finished->mutex);
    return m_finished->changed.wait_for(lock, timeout, [this] { return m_finished->value; });
}

// What the window's thread and the waiting workers share; it outlives the window's
// calls object as long as a posted task still holds it.
struct WindowCalls::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

WindowCalls::WindowCalls(std::unique_ptr<WindowThread> thread)
    : m_thread(std::move(thread)), m_shared(std::make_shared<Shared>()) {}

WindowCalls::~WindowCalls() { close(); }

bool WindowCalls::run(const std::function<void()>& operation) {
    if (m_thread->is_current()) {
        if (closed()) return false;
        operation();
        return true;
    }
    struct Pending {
        const std::function<void()>* operation;
        bool done = false;
    };
    auto pending = std::make_shared<Pending>(Pending{&operation});
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->closed) return false;
    // Posted under the lock, so nothing is posted once close() has returned: the window
    // may be destroyed right after.
    m_thread->post([shared = m_shared, pending] {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->closed) return;
        }
        // Not closed yet, and closing happens only on this thread: the worker is still
        // waiting, so the operation and everything it refers to are alive.
        (*pending->operation)();
        {
            std::lock_guard lock(shared->mutex);
            pending->done = true;
        }
        shared->changed.notify_all();
    });
    m_shared->changed.wait(lock, [&] { return pending->done || m_shared->closed; });
    return pending->done;
}

void WindowCalls::close() {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closed) return;
        m_shared->closed = true;
    }
    m_shared->changed.notify_all();
}

bool WindowCalls::closed() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->closed;
}

}  // namespace vardelle::worker
