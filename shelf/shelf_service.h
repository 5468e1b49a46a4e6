#pragma once
// ShelfService: the program's one shelf, kept from a thread of its own so that the windows
// never wait for SQLite. The windows hand it places and jobs and go on; it opens the shelf
// when first needed (made only when a job asks for it, so an account that never reads a
// book gets no file), does what it is given in order (but that a job waiting for a busy or
// full shelf lets the later ones by), and hands answers back through the windows' own
// queue.
//
// Places are saved merged: while one save of a book waits for its turn (another program
// holds the shelf's lock, the disk is full), a later save of the same book replaces it, so
// at most one write per book is ever owed. A busy shelf is tried again, waiting a little
// longer each time; a shelf that cannot be written (a full disk, a read-only folder) is
// told once and tried again until it can be; a damaged shelf another program holds, or a
// newer program's, is told once and left alone for the rest of the run. Nothing is given
// up while the program runs; on its end what is owed is written for at most a few seconds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "shelf/shelf.h"
#include "store/service_voice.h"

namespace vardelle::shelf {

class ShelfService {
public:
    using Hooks = store::ServiceVoice::Hooks;

    // A job run on the shelf's thread. It gets the shelf, or null when there is none (none
    // yet and the job does not make one, or none can be used this run). An error that says
    // busy or unwritable has the job run again later, in its turn.
    using Job = std::function<base::Expected<void, ShelfError>(Shelf*)>;

    ShelfService(std::filesystem::path file, Hooks hooks, ShelfOptions options = {});
    // Writes what is owed, for at most kLastWritesMs, then stops the thread.
    ~ShelfService();
    ShelfService(const ShelfService&) = delete;
    ShelfService& operator=(const ShelfService&) = delete;

    const std::filesystem::path& file() const { return m_file; }

    // A revision for a place that moves now: later than every revision this program has
    // given or seen on the shelf, and than the clock's milliseconds. A place stamped before
    // the shelf was first opened is stamped again as it is written, so that a clock set
    // back since the shelf's last places were kept cannot make it lose to them.
    std::int64_t stamp();

    // Keeps `book` and its place (revision from stamp()); replaces a save of the same book
    // that has not been written yet. `done`, when given, gets what the write did, on the
    // windows' thread, once it is written.
    void save(ShelfBook book, std::function<void(const Kept&)> done = {});
    // Runs `job` in its turn on the shelf's thread; `create` says whether it may make the
    // shelf.
    void run(Create create, Job job);
    // Opens the shelf, when there is one, so that the revisions given from now on are later
    // than those of the places it holds (another run's, with the clock then ahead).
    void prepare();
    // Waits until everything handed over so far has been done; false when `longest` ran out.
    bool flush(std::chrono::milliseconds longest);

    // How long the shelf's thread waits before trying a busy or unwritable shelf again.
    static constexpr std::chrono::milliseconds kFirstRetry{25};
    static constexpr std::chrono::milliseconds kLongestRetry{1000};
    static constexpr int kLastWritesMs = 3000;

private:
    struct PendingSave;
    struct Task {
        Create create = Create::never;
        Job job;
        std::shared_ptr<PendingSave> save;  // a save's book, merged until it is written
        int failures = 0;
        std::chrono::steady_clock::time_point not_before{};  // its next try, once it waits
        std::chrono::milliseconds pause = kFirstRetry;       // before the try after that
    };
    enum class Step { done, again_later, failed };

    void start_locked();
    void loop();
    // Runs one task; whether it is done (else it waits for its turn again).
    bool perform(Task& task, std::unique_lock<std::mutex>& lock);
    // The shelf thread's steps, run without the lock.
    Step write_place(ShelfBook& book, bool stamp_again, Kept& kept, bool& wrote);
    Step run_job(Task& task);
    Step step_after(const ShelfError& error);
    void worked();
    Shelf* shelf_for(Create create, ShelfError& error);
    void observe(std::int64_t revision);
    void tell_once(const ShelfError& error);

    const std::filesystem::path m_file;
    store::ServiceVoice m_voice;  // told trouble: the service thread's own
    const ShelfOptions m_options;
    std::atomic<std::int64_t> m_latest_revision{0};
    // Whether the shelf's latest revision has been seen (the shelf opened once).
    std::atomic<bool> m_aware{false};

    std::mutex m_mutex;
    std::condition_variable m_wake;  // a task came, or the service closes
    std::condition_variable m_idle;  // the queue ran empty
    std::list<Task> m_tasks;
    std::map<std::pair<BookKind, std::string>, std::shared_ptr<PendingSave>> m_saves;
    bool m_busy_running = false;  // a task is being performed
    bool m_closing = false;
    std::chrono::steady_clock::time_point m_close_deadline{};
    std::thread m_thread;

    // The shelf thread's own.
    std::unique_ptr<Shelf> m_shelf;
    bool m_unusable = false;  // told and left alone for the rest of the run
};

}  // namespace vardelle::shelf
