// The worker design without a toolkit: window calls carried out on a thread of the test's
// own that plays the window's thread, stop requests, pauses.

#include "worker/worker.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vardelle::worker {
namespace {

using namespace std::chrono_literals;

// A window's thread: runs posted tasks one at a time, in order.
class TaskThread {
public:
    // The thread is the last member, so the mutex, queue and flags are constructed before serve()
    // starts reading them.
    TaskThread() : m_thread([this] { serve(); }) {}
    // Setting m_ending only wakes serve(), which still runs every queued task before returning, so
    // tasks posted before destruction are not dropped.
    ~TaskThread() {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    std::thread::id id() const { return m_thread.get_id(); }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            // A running total of posts that is never lowered when a task runs; tests compare it
            // before and after a call to tell whether the call reached this thread.
            ++m_posted;
        }
        m_changed.notify_all();
    }
    int posted() const {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }
    // Runs `task` on this thread and waits for it.
    void run_here(std::function<void()> task) {
        // The posted task refers to task and done by reference, and waiting for done keeps both in
        // scope until it has run. Called from this thread itself, it would wait forever behind its
        // own task.
        std::promise<void> done;
        post([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::unique_ptr<WindowThread> window_thread();

private:
    // Returns only when ending is set and the queue is empty. The lock is dropped while a task
    // runs so the task may post more tasks or call posted() without deadlock.
    void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_ending || !m_tasks.empty(); });
            if (m_tasks.empty()) return;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    int m_posted = 0;
    bool m_ending = false;
    std::thread m_thread;
};

class TaskWindowThread : public WindowThread {
public:
    explicit TaskWindowThread(TaskThread& thread) : m_thread(thread) {}
    // Compares the caller against the serving thread's id; a test below expects a call made on
    // that thread to run in place, without a post.
    bool is_current() const override { return std::this_thread::get_id() == m_thread.id(); }
    void post(std::function<void()> task) override { m_thread.post(std::move(task)); }

private:
    TaskThread& m_thread;
};

std::unique_ptr<WindowThread> TaskThread::window_thread() {
    return std::make_unique<TaskWindowThread>(*this);
}

TEST(WindowCalls, EachCallRunsOnTheWindowThreadInOrderBeforeTheWorkerGoesOn) {
    TaskThread window;
    WindowCalls calls(window.window_thread());
    std::vector<int> done;  // touched on the window thread only
    bool all_on_window_thread = true;
    Worker worker([&](StopToken) {
        for (int i = 0; i < 200; ++i) {
            const bool ran = calls.run([&] {
                all_on_window_thread &= std::this_thread::get_id() == window.id();
                done.push_back(i);
            });
            // Taken effect before run() returned.
            const int last = calls.ask(-1, [&] { return done.back(); });
            // A refused call, or an ask that does not see the value just pushed, ends the body
            // with one failure instead of two hundred.
            if (!ran || last != i) {
                ADD_FAILURE() << "call " << i << " ran " << ran << ", last " << last;
                return;
            }
        }
    });
    // The body is joined first so it is finished with done; the checks run on the window thread
    // because done is touched only there.
    worker.join();
    window.run_here([&] {
        EXPECT_TRUE(all_on_window_thread);
        ASSERT_EQ(done.size(), 200u);
        for (int i = 0; i < 200; ++i) EXPECT_EQ(done[i], i);
    });
}

TEST(WindowCalls, ClosingReleasesAWaitingCallThatThenNeverRuns) {
    TaskThread window;
    WindowCalls calls(window.window_thread());
    // The window thread is busy with an event whose end closes the window, so the call
    // queued behind it is still waiting when the window closes.
    std::promise<void> let_go;
    // This task is queued first and holds the window thread until let_go is set, then closes the
    // calls from that thread.
    window.post([&calls, gate = let_go.get_future().share()] {
        gate.wait();
        calls.close();
    });
    std::atomic<bool> ran{false};
    // The call is made from another thread, so it is posted and waits behind the gate task.
    auto waiting = std::async(std::launch::async, [&] { return calls.run([&] { ran = true; }); });
    while (window.posted() < 2) std::this_thread::yield();
    // Two posts, the gate task and the call, mean the call is queued, yet run() must still be
    // blocked.
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);

    let_go.set_value();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    // Closing released the waiting run() with false, and the flush below shows that its task never
    // ran after the gate task either.
    EXPECT_FALSE(waiting.get());
    window.run_here([] {});  // every queued task has had its turn
    EXPECT_FALSE(ran.load());

    // Later calls return at once without reaching the window thread.
    const int posted = window.posted();
    // After close, run() answers false and ask() answers its given default, 7 here, and posted()
    // stays unchanged.
    EXPECT_FALSE(calls.run([&] { ran = true; }));
    EXPECT_EQ(calls.ask(7, [] { return 1; }), 7);
    EXPECT_EQ(window.posted(), posted);
    EXPECT_FALSE(ran.load());
}

TEST(WindowCalls, OnTheWindowThreadACallRunsAtOnce) {
    TaskThread window;
    WindowCalls calls(window.window_thread());
    // Inside a window-thread task the call runs in place: value is set before run() returns and
    // nothing is posted.
    window.run_here([&] {
        const int posted = window.posted();
        int value = 0;
        EXPECT_TRUE(calls.run([&] { value = 1; }));
        EXPECT_EQ(value, 1);
        EXPECT_EQ(window.posted(), posted);
        calls.close();
        EXPECT_FALSE(calls.run([&] { value = 2; }));
        EXPECT_EQ(value, 1);
    });
}

TEST(WindowCalls, ManyWorkersClosedAtRandomMomentsAreAllReleased) {
    // Twenty rounds close at different moments, from 0 to 1900 microseconds after the workers
    // start, so close meets calls that are queued, running or about to be made.
    for (int round = 0; round < 20; ++round) {
        TaskThread window;
        WindowCalls calls(window.window_thread());
        std::atomic<int> after_close{0};
        std::atomic<bool> closed{false};
        std::vector<Worker> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&](StopToken) {
                // Each worker calls in a loop until run() answers false, so only close ends it.
                while (calls.run([&] {
                    // closed is set on the window thread right after close(), so any call that
                    // runs there after close sees it and is counted.
                    if (closed.load()) after_close.fetch_add(1);
                })) {
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
        window.run_here([&] {
            calls.close();
            closed = true;
        });
        for (Worker& worker : workers) EXPECT_TRUE(worker.wait_until_finished(10s));
        EXPECT_EQ(after_close.load(), 0) << "round " << round;
    }
}

TEST(PauseFor, RunsItsCourseWithoutAStop) {
    std::stop_source never;
    // A pause that runs its full length answers true, and a default token can never be stopped.
    EXPECT_TRUE(pause_for(1ms, never.get_token()));
    EXPECT_TRUE(pause_for(0ms, {}));
}

TEST(PauseFor, AStopEndsAnHourLongPause) {
    std::stop_source stop;
    auto pausing = std::async(std::launch::async, [&] { return pause_for(1h, stop.get_token()); });
    EXPECT_EQ(pausing.wait_for(20ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(pausing.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(pausing.get());
    // A token already stopped ends the pause at once with false.
    EXPECT_FALSE(pause_for(1h, stop.get_token()));  // stopped before it began
}

TEST(Worker, DestroyingItStopsAndJoinsTheBody) {
    std::atomic<bool> stopped{false};
    {
        // The body stores whether its hour-long pause ended early; only the stop sent by the
        // destructor can end it.
        Worker worker([&](StopToken stop) { stopped = !pause_for(1h, stop); });
        EXPECT_TRUE(worker.started());
        EXPECT_FALSE(worker.wait_until_finished(10ms));
    }
    EXPECT_TRUE(stopped.load());

    // A default-constructed worker has no body, yet join() is allowed and it counts as finished.
    Worker idle;
    EXPECT_FALSE(idle.started());
    idle.join();
    EXPECT_TRUE(idle.wait_until_finished(0ms));
}

TEST(Worker, AssigningANewBodyStopsAndJoinsTheOldOne) {
    std::atomic<int> ended{0};
    Worker worker([&](StopToken stop) {
        pause_for(1h, stop);
        ended.fetch_add(1);
    });
    // The total of 11 means both bodies ran: the old one was stopped out of its hour-long pause
    // and added 1, and the new one added 10.
    worker = Worker([&](StopToken) { ended.fetch_add(10); });
    EXPECT_TRUE(worker.wait_until_finished(10s));
    EXPECT_EQ(ended.load(), 11);
}

TEST(Worker, ABodyThatThrowsEndsItselfNotTheProgram) {
    testing::internal::CaptureStderr();
    Worker worker([](StopToken) { throw std::runtime_error("the disk went away"); });
    // The exception ends only the body: the worker counts as finished, join() still works, and the
    // failure is reported on stderr with its what() text.
    ASSERT_TRUE(worker.wait_until_finished(10s));
    EXPECT_FALSE(worker.running());
    worker.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vardelle: a background job failed: the disk went away\n");
}

TEST(RunContained, AnswersTheReasonOfWhateverWasThrown) {
    struct NotAnException {};
    const struct {
        const char* name;
        std::function<void()> job;
        std::optional<std::string> reason;
    } cases[] = {
        {"ends well", [] {}, std::nullopt},
        {"standard exception", [] { throw std::length_error("too long"); }, "too long"},
        {"out of memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"anything else", [] { throw NotAnException{}; }, "an unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // run_contained answers nullopt when the job returns, what() for a standard exception, and
        // "an unknown error" for anything else, and prints that reason under the job's name only
        // when the job fails.
        EXPECT_EQ(run_contained("the test job", c.job), c.reason);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, c.reason ? "vardelle: the test job failed: " + *c.reason + "\n" : "");
    }
}

}  // namespace
}  // namespace vardelle::worker
