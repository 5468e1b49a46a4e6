#pragma once
// Background work, one design for every job that runs beside the windows. (The reader
// window's chapter fetch is the one exception: it runs on the window thread itself, as the
// program has always done.)
//
// A job runs on a `Worker`, a thread that is always joined and never abandoned. Its body
// gets a `StopToken`; a stop request ends the job at once wherever it is:
//   - a transfer in flight is aborted (the retrieval operations take the token and wake
//     their poll when it is stopped);
//   - a pause between rows ends early (`pause_for` waits on the token, not a plain sleep);
//   - a window call it is waiting for is released when the window closes (`WindowCalls`).
// So joining a worker after its stop request takes milliseconds, and the window thread
// can join directly, with no nested event loop.
//
// A job changes a window only through that window's `WindowCalls`: each operation is
// posted to the window's thread and the worker waits until it has run there, or until
// the window has closed, whichever comes first. Closing releases every waiting and every
// later call, and a released call never runs, so nothing ever touches a window that is
// gone. The Qt side (ui/gui_thread.h) supplies the posting.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace vardelle::worker {

using StopToken = std::stop_token;

// Waits `duration`, or less when a stop is requested meanwhile; true when the whole
// pause passed without one.
bool pause_for(std::chrono::milliseconds duration, StopToken stop);

// What went wrong, in words for a message or a log: the exception's what(), or a fixed text
// for one that carries none.
std::string exception_reason(const std::exception_ptr& failure);

// Says on standard error that `what` failed and why, as "vardelle: <what> failed: <reason>".
void say_failure(std::string_view what, std::string_view reason) noexcept;

// Runs `job` and keeps whatever it throws from going further: a job that fails must end
// itself, never the program. The reason goes once to standard error (say_failure) and is
// answered; nothing when the job ended without throwing.
std::optional<std::string> run_contained(std::string_view what,
                                         const std::function<void()>& job) noexcept;

// Whatever the body throws ends the body, not the program (run_contained).
class Worker {
public:
    using Body = std::function<void(StopToken stop)>;

    Worker() = default;
    explicit Worker(Body body);
    // Asks for the stop and joins.
    ~Worker();
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&& other) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Whether a body was given, whether or not it has returned.
    bool started() const { return m_finished != nullptr; }
    // Whether a body was given and has not returned yet.
    bool running() const;
    void request_stop() { m_thread.request_stop(); }
    // Waits for the body to return; nothing when none was started or already joined.
    void join();
    // True once the body has returned, waiting at most `timeout` for it.
    bool wait_until_finished(std::chrono::milliseconds timeout);

private:
    struct Finished {
        std::mutex mutex;
        std::condition_variable changed;
        bool value = false;
    };
    std::shared_ptr<Finished> m_finished;
    std::jthread m_thread;
};

// How one window's operations reach its thread; the toolkit supplies it.
class WindowThread {
public:
    virtual ~WindowThread() = default;
    // True on the window's own thread, where calls are carried out at once.
    virtual bool is_current() const = 0;
    // Queues `task` to run on the window's thread; never runs it before returning.
    virtual void post(std::function<void()> task) = 0;
};

class WindowCalls {
public:
    explicit WindowCalls(std::unique_ptr<WindowThread> thread);
    // Closes: a call still queued then never runs.
    ~WindowCalls();
    WindowCalls(const WindowCalls&) = delete;
    WindowCalls& operator=(const WindowCalls&) = delete;

    // Carries out `operation` on the window's thread and returns once it has run (true),
    // or once the window has closed (false; the operation then never runs).
    bool run(const std::function<void()>& operation);

    // The window's answer to `query`, or `when_closed` once the window has closed.
    template <typename R, typename F>
    R ask(R when_closed, F&& query) {
        R result = std::move(when_closed);
        run([&] { result = query(); });
        return result;
    }

    // On the window's thread, when the window is about to be destroyed: releases every
    // waiting and every later call at once.
    void close();
    bool closed() const;

private:
    struct Shared;
    std::unique_ptr<WindowThread> m_thread;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace vardelle::worker
