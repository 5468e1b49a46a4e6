#include "shelf/shelf_service.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <vector>

namespace vardelle::shelf {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A job that fails in a way nobody foresaw is tried this often before it is let go; the
// ones after it still get their turn.
constexpr int kTriesOfAFailedJob = 3;

}  // namespace

struct ShelfService::PendingSave {
    ShelfBook book;
    std::vector<std::function<void(const Kept&)>> done;
    // Stamped before this program had seen the shelf: it may hold revisions of a clock that
    // has since been set back, which a stamp taken by the clock alone would lose to. It is
    // stamped again when written, once the shelf's revisions are known.
    bool stamp_again = false;
};

ShelfService::ShelfService(std::filesystem::path file, Hooks hooks, ShelfOptions options)
    : m_file(std::move(file)), m_voice(std::move(hooks)), m_options(std::move(options)) {}

ShelfService::~ShelfService() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
        m_close_deadline = Clock::now() + std::chrono::milliseconds(kLastWritesMs);
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::int64_t ShelfService::stamp() {
    const std::int64_t now = clock_ms();
    std::int64_t latest = m_latest_revision.load();
    for (;;) {
        const std::int64_t next = std::max(now, latest + 1);
        if (m_latest_revision.compare_exchange_weak(latest, next)) return next;
    }
}

void ShelfService::observe(std::int64_t revision) {
    std::int64_t latest = m_latest_revision.load();
    while (revision > latest && !m_latest_revision.compare_exchange_weak(latest, revision)) {
    }
}

void ShelfService::save(ShelfBook book, std::function<void(const Kept&)> done) {
    const std::lock_guard lock(m_mutex);
    auto key = std::make_pair(book.kind, book.identity);
    const bool unaware = !m_aware.load();
    if (const auto found = m_saves.find(key); found != m_saves.end()) {
        PendingSave& pending = *found->second;
        if (book.revision >= pending.book.revision) pending.book = std::move(book);
        pending.stamp_again = pending.stamp_again || unaware;
        if (done) pending.done.push_back(std::move(done));
        return;
    }
    auto pending = std::make_shared<PendingSave>();
    pending->book = std::move(book);
    pending->stamp_again = unaware;
    if (done) pending->done.push_back(std::move(done));
    m_saves.emplace(std::move(key), pending);
    m_tasks.push_back(Task{Create::if_missing, {}, std::move(pending)});
    start_locked();
    m_wake.notify_one();
}

void ShelfService::run(Create create, Job job) {
    const std::lock_guard lock(m_mutex);
    m_tasks.push_back(Task{create, std::move(job), nullptr});
    start_locked();
    m_wake.notify_one();
}

void ShelfService::prepare() {
    run(Create::never, [](Shelf*) -> base::Expected<void, ShelfError> { return {}; });
}

bool ShelfService::flush(std::chrono::milliseconds longest) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, longest, [&] { return m_tasks.empty() && !m_busy_running; });
}

void ShelfService::start_locked() {
    if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
}

void ShelfService::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_closing || !m_tasks.empty(); });
        if (m_tasks.empty()) break;  // closing, and nothing owed
        const Clock::time_point now = Clock::now();
        if (m_closing && now >= m_close_deadline) {
            std::fprintf(stderr,
                         "vardelle: the shelf %s took %zu more changes no more before the "
                         "program ended\n",
                         m_file.c_str(), m_tasks.size());
            m_tasks.clear();
            m_saves.clear();
            break;
        }
        // The first task whose turn it is: one waiting for a busy or full shelf lets the
        // others by (a list to show, a file to name), and is tried again after its pause.
        const auto ready = std::find_if(m_tasks.begin(), m_tasks.end(),
                                        [&](const Task& task) { return task.not_before <= now; });
        if (ready == m_tasks.end()) {
            Clock::time_point until = m_tasks.front().not_before;
            for (const Task& task : m_tasks) until = std::min(until, task.not_before);
            if (m_closing) until = std::min(until, m_close_deadline);
            m_wake.wait_until(lock, until);
            continue;
        }
        // The task stays in the list while it runs (the list's elements never move): later
        // saves of its book merge into it.
        m_busy_running = true;
        const bool done = perform(*ready, lock);
        m_busy_running = false;
        if (done) {
            m_tasks.erase(ready);
            if (m_tasks.empty()) m_idle.notify_all();
            continue;
        }
        ready->not_before = Clock::now() + ready->pause;
        ready->pause = std::min(ready->pause * 2, kLongestRetry);
        m_tasks.splice(m_tasks.end(), m_tasks, ready);
    }
    m_idle.notify_all();
}

bool ShelfService::perform(Task& task, std::unique_lock<std::mutex>& lock) {
    ShelfBook book;
    bool stamp_again = false;
    if (task.save) {
        book = task.save->book;
        stamp_again = task.save->stamp_again;
    }
    const std::int64_t handed_revision = book.revision;
    lock.unlock();
    Kept kept;
    bool wrote = false;
    const Step step = task.save ? write_place(book, stamp_again, kept, wrote) : run_job(task);
    lock.lock();

    if (step == Step::again_later) return false;
    if (step == Step::failed && ++task.failures < kTriesOfAFailedJob) return false;
    if (!task.save) return true;
    PendingSave& pending = *task.save;
    if (wrote && pending.book.revision != handed_revision) {
        // A later place came while this one was written: it goes at once.
        task.pause = std::chrono::milliseconds(0);
        return false;
    }
    m_saves.erase({pending.book.kind, pending.book.identity});
    if (wrote && !pending.done.empty()) {
        m_voice.post([done = std::move(pending.done), kept] {
            for (const auto& answer : done) answer(kept);
        });
    }
    return true;
}

ShelfService::Step ShelfService::write_place(ShelfBook& book, bool stamp_again, Kept& kept,
                                             bool& wrote) {
    ShelfError error;
    Shelf* shelf = shelf_for(Create::if_missing, error);
    if (shelf == nullptr) return step_after(error);
    // Now that the shelf's revisions are known, a later one than each of them.
    if (stamp_again) book.revision = stamp();
    auto written = shelf->keep(book);
    if (!written) return step_after(written.error());
    kept = *written;
    wrote = true;
    observe(kept.revision);
    worked();
    return Step::done;
}

ShelfService::Step ShelfService::run_job(Task& task) {
    ShelfError error;
    Shelf* shelf = shelf_for(task.create, error);
    if (shelf == nullptr) {
        const Step step = step_after(error);
        if (step == Step::again_later) return step;
        // No shelf to be had now: the job answers as it does without one.
        (void)task.job(nullptr);
        return Step::done;
    }
    auto answered = task.job(shelf);
    if (!answered) return step_after(answered.error());
    worked();
    return Step::done;
}

ShelfService::Step ShelfService::step_after(const ShelfError& error) {
    switch (error.kind) {
        case ShelfError::Kind::missing:
            return Step::done;
        case ShelfError::Kind::busy:
            return Step::again_later;
        case ShelfError::Kind::unwritable:
            tell_once(error);
            return Step::again_later;
        case ShelfError::Kind::newer:
        case ShelfError::Kind::in_use:
            m_unusable = true;
            m_shelf.reset();
            tell_once(error);
            return Step::done;
        case ShelfError::Kind::failed:
            break;
    }
    tell_once(error);
    // The file may have been replaced or damaged under the program: opened again next time.
    m_shelf.reset();
    return Step::failed;
}

void ShelfService::worked() { m_voice.worked(); }

Shelf* ShelfService::shelf_for(Create create, ShelfError& error) {
    if (m_unusable) {
        error = ShelfError(ShelfError::Kind::missing, m_file, "not used this run");
        return nullptr;
    }
    if (m_shelf) return m_shelf.get();
    ShelfOptions options = m_options;
    options.create = create;
    auto opened = Shelf::open(m_file, options);
    if (!opened) {
        error = std::move(opened.error());
        return nullptr;
    }
    m_shelf = std::move(*opened);
    if (m_shelf->notice()) m_voice.say(*m_shelf->notice());
    if (auto latest = m_shelf->latest_revision()) {
        observe(*latest);
        m_aware = true;
    }
    return m_shelf.get();
}

void ShelfService::tell_once(const ShelfError& error) {
    m_voice.tell_once(error.kind, error.message());
}

}  // namespace vardelle::shelf
