#pragma once
// How workers reach the windows: every window operation a worker asks for is carried out
// on the window thread and has taken effect before the worker goes on; once the window is
// gone, it does nothing.

#include <QPointer>
#include <atomic>
#include <functional>
#include <utility>

namespace vardelle::ui {

// Runs `call` on the GUI thread and returns once it has run; on the GUI thread itself it
// runs at once. Without an application it does nothing.
void run_on_gui_thread(const std::function<void()>& call);

// Runs `blocking` on a thread of its own while the GUI thread keeps carrying out the
// calls that workers make, so a worker that waits for the GUI thread can still finish.
// For joining workers from the GUI thread.
void wait_while_serving_workers(const std::function<void()>& blocking);

// Serves the GUI thread's events until `done` holds or `timeout_ms` has passed; true when
// it holds. For code that drives the windows from outside the event loop (tests, tools):
// it never sleeps, so workers' window calls are carried out at once, and windows closed
// meanwhile are deleted as the program's own event loop would delete them.
bool serve_events_until(const std::function<bool()>& done, int timeout_ms);

// A window as workers see it: calls reach it on the GUI thread while it exists, and do
// nothing (without waiting for the GUI thread at all) once close() has been called.
template <typename Window>
class WindowGate {
public:
    explicit WindowGate(Window* window) : m_window(window) {}

    // Called on the GUI thread when the window goes away.
    void close() { m_closed.store(true); }
    bool closed() const { return m_closed.load(); }

    template <typename F>
    void call(F&& operation) {
        if (m_closed.load()) return;
        run_on_gui_thread([&] {
            if (!m_closed.load() && m_window) operation(*m_window);
        });
    }

    template <typename R, typename F>
    R ask(R when_gone, F&& query) {
        R result = std::move(when_gone);
        call([&](Window& window) { result = query(window); });
        return result;
    }

private:
    QPointer<Window> m_window;  // only read on the GUI thread
    std::atomic<bool> m_closed{false};
};

}  // namespace vardelle::ui
