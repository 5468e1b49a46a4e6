/*
 * Runs every read and write of the chapter store on one lazily started thread, so callers only
 * queue work and get answers through m_voice.post. Writes wait in m_pending and m_touched, merged
 * per book, until loop takes them in bounded batches with take_batch_locked; a busy store puts the
 * batch back and backs off, while reads queued in m_reads always run first and consult the owed
 * writes before the store. A failed write drops its batch, since the store only caches what can be
 * fetched again. On destruction writes continue until a deadline, then whatever is still owed is
 * dropped.
 */
#include "store/chapter_store_service.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace vardelle::store {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ChapterStoreService::ChapterStoreService(std::filesystem::path file, Hooks hooks, Settings settings)
    : m_file(std::move(file)), m_voice(std::move(hooks)), m_settings(std::move(settings)) {}

// Setting the deadline under the lock lets loop keep writing while closing and decide, on each
// pass, whether to drop what is still owed; the join waits for loop to reach its break.
ChapterStoreService::~ChapterStoreService() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
        m_close_deadline = Clock::now() + std::chrono::milliseconds(kLastWritesMs);
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void ChapterStoreService::keep_chapter(std::string book, std::string chapter, std::string text) {
    const std::lock_guard lock(m_mutex);
    // operator[] creates the book's entry, so a rejected text must erase it again, or an empty
    // PendingBook would keep idle_locked false forever.
    PendingBook& pending = m_pending[book];
    auto [owed, added] = pending.chapters.try_emplace(std::move(chapter));
    // Only the net growth counts against the cap: with 63 MiB owed, replacing a 1 MiB text with a
    // 2 MiB one gives 64 MiB, which is not above kMostPendingBytes and is accepted.
    const std::size_t replaced = added ? 0 : owed->second.size();
    if (m_pending_bytes - replaced + text.size() > kMostPendingBytes) {
        // Another program has held the store for long: this one is fetched again next time.
        if (added) pending.chapters.erase(owed);
        if (pending.empty()) m_pending.erase(book);
        return;
    }
    m_pending_bytes = m_pending_bytes - replaced + text.size();
    owed->second = std::move(text);
    start_locked();
    m_wake.notify_one();
}

void ChapterStoreService::put_catalogue(std::string book, Catalogue catalogue) {
    const std::lock_guard lock(m_mutex);
    // Catalogues are not counted in m_pending_bytes; a second one before the write replaces the
    // first.
    m_pending[std::move(book)].catalogue = std::move(catalogue);
    start_locked();
    m_wake.notify_one();
}

void ChapterStoreService::remove_book(std::string book) {
    const std::lock_guard lock(m_mutex);
    PendingBook& pending = m_pending[book];
    // Chapters dropped here leave the byte count, keeping m_pending_bytes equal to the sum of all
    // owed texts.
    for (const auto& [key, text] : pending.chapters) m_pending_bytes -= text.size();
    pending = PendingBook{};
    pending.removed = true;
    // A touch owed from before would make the book again after its removal.
    std::erase(m_touched, book);
    start_locked();
    m_wake.notify_one();
}

void ChapterStoreService::touch(std::string book) {
    const std::lock_guard lock(m_mutex);
    std::erase(m_touched, book);
    // Erasing first keeps each book once, with the latest touch last.
    m_touched.push_back(std::move(book));
    start_locked();
    m_wake.notify_one();
}

void ChapterStoreService::set_book_being_read(std::string book) {
    const std::lock_guard lock(m_mutex);
    m_book_being_read = std::move(book);
}

void ChapterStoreService::read_chapter(std::string book, std::string chapter,
                                       std::function<void(ChapterAnswer)> answer) {
    enqueue_read([this, book = std::move(book), chapter = std::move(chapter),
                  answer = std::move(answer)]() mutable {
        // An empty optional is the answer "no such chapter", also given for a removed book or a
        // store file not made yet.
        ChapterAnswer found = std::optional<std::string>();
        bool removed = false;
        bool owed = false;
        {
            const std::lock_guard lock(m_mutex);
            if (const auto pending = m_pending.find(book); pending != m_pending.end()) {
                removed = pending->second.removed;
                if (const auto text = pending->second.chapters.find(chapter);
                    text != pending->second.chapters.end()) {
                    found = std::optional<std::string>(text->second);
                    owed = true;
                }
            }
        }
        // A book with a removal owed answers nothing rather than the stored text that the removal
        // will take.
        if (!owed && !removed) {
            StoreError error;
            // Create::never: a read never makes the file, so reading before any write leaves no
            // cache behind.
            if (ChapterStore* store = store_for(Create::never, error)) {
                found = store->chapter(book, chapter);
                if (!found) tell_once(found.error());
            } else if (auto reason = unreadable(error)) {
                found = base::unexpected(std::move(*reason));
            }
        }
        m_voice.post([answer = std::move(answer), found = std::move(found)]() mutable {
            answer(std::move(found));
        });
    });
}

void ChapterStoreService::read_catalogue(std::string book,
                                         std::function<void(CatalogueAnswer)> answer) {
    enqueue_read([this, book = std::move(book), answer = std::move(answer)]() mutable {
        CatalogueAnswer found = std::optional<Catalogue>();
        bool removed = false;
        bool owed = false;
        {
            const std::lock_guard lock(m_mutex);
            if (const auto pending = m_pending.find(book); pending != m_pending.end()) {
                removed = pending->second.removed;
                if (pending->second.catalogue) {
                    found = std::optional<Catalogue>(*pending->second.catalogue);
                    owed = true;
                }
            }
        }
        if (!owed && !removed) {
            StoreError error;
            if (ChapterStore* store = store_for(Create::never, error)) {
                found = store->catalogue(book);
                if (!found) tell_once(found.error());
            } else if (auto reason = unreadable(error)) {
                found = base::unexpected(std::move(*reason));
            }
        }
        m_voice.post([answer = std::move(answer), found = std::move(found)]() mutable {
            answer(std::move(found));
        });
    });
}

void ChapterStoreService::read_kept(std::string book, std::function<void(KeptAnswer)> answer) {
    enqueue_read([this, book = std::move(book), answer = std::move(answer)]() mutable {
        KeptAnswer found = KeptChapters{};
        bool removed = false;
        // std::map iterates in key order, so these keys come out sorted as the merge below
        // requires.
        std::vector<std::string> owed;
        {
            const std::lock_guard lock(m_mutex);
            if (const auto pending = m_pending.find(book); pending != m_pending.end()) {
                removed = pending->second.removed;
                for (const auto& [key, text] : pending->second.chapters) owed.push_back(key);
            }
        }
        if (!removed) {
            StoreError error;
            if (ChapterStore* store = store_for(Create::never, error)) {
                found = store->kept_chapters(book);
                if (!found) tell_once(found.error());
            } else if (auto reason = unreadable(error)) {
                found = base::unexpected(std::move(*reason));
            }
        }
        // After a removal found still holds an empty KeptChapters, so the answer lists only
        // chapters kept since the removal; a failed store read answers its error without the owed
        // keys.
        if (found && !owed.empty()) {
            // Both sorted: merged, each key once.
            std::vector<std::string> keys;
            keys.reserve(found->keys.size() + owed.size());
            std::set_union(found->keys.begin(), found->keys.end(), owed.begin(), owed.end(),
                           std::back_inserter(keys));
            found->keys = std::move(keys);
        }
        m_voice.post([answer = std::move(answer), found = std::move(found)]() mutable {
            answer(std::move(found));
        });
    });
}

bool ChapterStoreService::flush(std::chrono::milliseconds longest) {
    std::unique_lock lock(m_mutex);
    // If nothing was ever handed over, idle_locked is already true and this returns at once.
    return m_idle.wait_for(lock, longest, [&] { return idle_locked(); });
}

void ChapterStoreService::read_books(std::function<void(BooksAnswer)> answer) {
    enqueue_read([this, answer = std::move(answer)]() mutable {
        BooksAnswer found = std::vector<StoredBook>();
        StoreError error;
        // Unlike the other reads, owed writes are not consulted here.
        if (ChapterStore* store = store_for(Create::never, error)) {
            found = store->books();
            if (!found) tell_once(found.error());
        } else if (auto reason = unreadable(error)) {
            found = base::unexpected(std::move(*reason));
        }
        m_voice.post([answer = std::move(answer), found = std::move(found)]() mutable {
            answer(std::move(found));
        });
    });
}

void ChapterStoreService::enqueue_read(std::function<void()> read) {
    const std::lock_guard lock(m_mutex);
    m_reads.push_back(std::move(read));
    start_locked();
    m_wake.notify_one();
}

bool ChapterStoreService::idle_locked() const {
    // m_working matters because a batch being written has already left m_pending; without it flush
    // could return before the batch is committed.
    return m_reads.empty() && m_pending.empty() && m_touched.empty() && !m_trim_owed && !m_working;
}

void ChapterStoreService::start_locked() {
    // The thread stays joinable after loop breaks, so nothing handed over after closing starts a
    // second one.
    if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
}

void ChapterStoreService::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Each pass does one step, in priority order: a read, dropping writes past the close
        // deadline, a batch, a trim, then waiting.
        const bool writes_owed = !m_pending.empty() || !m_touched.empty();
        const Clock::time_point now = Clock::now();
        // Reads go before any write, even when a backoff has expired.
        if (!m_reads.empty()) {
            std::function<void()> read = std::move(m_reads.front());
            m_reads.pop_front();
            m_working = true;
            lock.unlock();
            read();
            lock.lock();
            m_working = false;
        } else if (writes_owed && m_closing && now >= m_close_deadline) {
            std::fprintf(stderr,
                         "vardelle: the chapter store %s let go of what it owed for %zu books as "
                         "the program ended\n",
                         m_file.c_str(), m_pending.size() + m_touched.size());
            m_pending.clear();
            m_touched.clear();
            m_pending_bytes = 0;
        } else if (writes_owed && now >= m_writes_not_before) {
            StoreChanges batch = take_batch_locked();
            m_working = true;
            lock.unlock();
            const Step step = write_batch(batch);
            lock.lock();
            m_working = false;
            if (step == Step::again_later) {
                put_back_locked(std::move(batch));
                // Backoff doubles from kFirstRetry: 25, 50, 100, 200, 400, 800, then stays at 1000
                // ms.
                m_writes_not_before = Clock::now() + m_pause;
                m_pause = std::min(m_pause * 2, kLongestRetry);
            } else {
                m_pause = kFirstRetry;
            }
        } else if (m_trim_owed && !m_closing) {
            m_working = true;
            lock.unlock();
            trim();
            lock.lock();
            m_working = false;
        } else if (writes_owed) {
            // Waiting for another program to let go of the store; reads still come first.
            Clock::time_point until = m_writes_not_before;
            if (m_closing) until = std::min(until, m_close_deadline);
            // wait_until also returns on notify, so a read arriving during the backoff is answered
            // without waiting for it to end.
            m_wake.wait_until(lock, until);
            continue;
        } else {
            // Closing discards any trim still owed so that idle_locked can become true and the
            // loop can break.
            m_trim_owed = m_trim_owed && !m_closing;
            if (idle_locked()) m_idle.notify_all();
            if (m_closing) break;
            m_wake.wait(lock);
            continue;
        }
        // Wakes flush callers once the step just done left nothing owed.
        if (idle_locked()) m_idle.notify_all();
    }
}

StoreChanges ChapterStoreService::take_batch_locked() {
    StoreChanges batch;
    std::size_t bytes = 0;
    for (auto entry = m_pending.begin(); entry != m_pending.end();) {
        const std::string& book = entry->first;
        PendingBook& pending = entry->second;
        // Every owed removal and catalogue goes into this batch; only chapters are limited.
        if (pending.removed) {
            batch.removed_books.push_back(book);
            pending.removed = false;
        }
        if (pending.catalogue) {
            batch.catalogues.emplace_back(book, std::move(*pending.catalogue));
            pending.catalogue.reset();
        }
        // The first chapter always goes, then more until 64 chapters or 4 MiB: with 3 MiB chapters
        // two go and the batch holds 6 MiB, so it can exceed kBatchBytes by one chapter.
        while (!pending.chapters.empty() &&
               (batch.chapters.empty() ||
                (batch.chapters.size() < kBatchChapters && bytes < kBatchBytes))) {
            auto node = pending.chapters.extract(pending.chapters.begin());
            bytes += node.mapped().size();
            m_pending_bytes -= node.mapped().size();
            batch.chapters.push_back({book, std::move(node.key()), std::move(node.mapped())});
        }
        // A book fully taken leaves m_pending; one with chapters left over stays for the next
        // batch.
        entry = pending.empty() ? m_pending.erase(entry) : std::next(entry);
    }
    batch.touched_books = std::move(m_touched);
    // A moved-from vector's contents are unspecified; clear makes it surely empty.
    m_touched.clear();
    return batch;
}

void ChapterStoreService::put_back_locked(StoreChanges batch) {
    // What was handed over since the batch was taken is newer: it wins where both speak of
    // the same thing, and a book removed since drops the batch's part of it.
    const auto newer_removal = [&](const std::string& book) {
        const auto pending = m_pending.find(book);
        return pending != m_pending.end() && pending->second.removed;
    };
    for (std::string& book : batch.removed_books) {
        if (!newer_removal(book)) m_pending[book].removed = true;
    }
    for (auto& [book, catalogue] : batch.catalogues) {
        if (newer_removal(book)) continue;
        PendingBook& pending = m_pending[book];
        // A catalogue handed over since the batch was taken is newer and stays.
        if (!pending.catalogue) pending.catalogue = std::move(catalogue);
    }
    for (ChapterText& chapter : batch.chapters) {
        if (newer_removal(chapter.book)) continue;
        const std::size_t size = chapter.text.size();
        if (m_pending[chapter.book]
                .chapters.try_emplace(chapter.chapter, std::move(chapter.text))
                .second) {
            m_pending_bytes += size;
        }
    }
    std::vector<std::string> touched;
    for (std::string& book : batch.touched_books) {
        // A book touched again since the batch was taken is left at its newer place.
        if (std::find(m_touched.begin(), m_touched.end(), book) == m_touched.end() &&
            !newer_removal(book)) {
            touched.push_back(std::move(book));
        }
    }
    // The batch's touches are older, so they go before those made since, keeping the latest last.
    touched.insert(touched.end(), m_touched.begin(), m_touched.end());
    m_touched = std::move(touched);
}

ChapterStoreService::Step ChapterStoreService::write_batch(const StoreChanges& batch) {
    StoreError error;
    // Create::if_missing: a write is what makes the file.
    ChapterStore* store = store_for(Create::if_missing, error);
    if (store != nullptr) {
        auto written = store->write(batch);
        if (written) {
            m_voice.worked();
            m_write_trouble.reset();
            // Crossing the size limit only marks a trim owed; loop runs it after reads and writes
            // waiting.
            if (auto used = store->usage(); used && *used > m_settings.size_limit) {
                // write_batch runs without the lock, so it is taken just for the shared flag.
                const std::lock_guard lock(m_mutex);
                m_trim_owed = true;
            }
            return Step::done;
        }
        error = std::move(written.error());
    }
    switch (error.kind) {
        case StoreError::Kind::busy:
            // A store held by another program: loop puts the batch back and retries.
            return Step::again_later;
        case StoreError::Kind::missing:
            // The file vanished between open and write: the batch is dropped without telling
            // anything.
            return Step::done;
        case StoreError::Kind::newer:
        case StoreError::Kind::in_use:
            // A newer or held store is left alone for the run; store_for answers this error from
            // now on.
            m_unusable = error;
            m_store.reset();
            break;
        case StoreError::Kind::unwritable:
            // Kept until a write works, so reads of a store never made answer this instead of an
            // empty store.
            m_write_trouble = error;
            break;
        case StoreError::Kind::failed:
            // The file may have been replaced or damaged under the program: opened again.
            m_store.reset();
            break;
    }
    // Chapters can be fetched again: what could not be written is let go.
    tell_once(error);
    return Step::done;
}

void ChapterStoreService::trim() {
    std::string book_being_read;
    {
        const std::lock_guard lock(m_mutex);
        // Copied under the lock because enforce_limit runs without it, while set_book_being_read
        // may change the name meanwhile.
        book_being_read = m_book_being_read;
    }
    StoreError error;
    bool owed = false;
    if (ChapterStore* store = store_for(Create::never, error)) {
        auto trimmed = store->enforce_limit(m_settings.size_limit, book_being_read, kTrimStep);
        if (!trimmed) {
            if (trimmed.error().kind == StoreError::Kind::busy)
                owed = true;
            else
                tell_once(trimmed.error());
        } else {
            // Not within yet but chapters went: the rest once the reads waiting are answered.
            owed = !trimmed->within && trimmed->chapters_removed > 0;
        }
    }
    const std::lock_guard lock(m_mutex);
    // Overwriting the flag also clears a request set while this trim ran, when this trim finished
    // within the limit.
    m_trim_owed = owed;
}

ChapterStore* ChapterStoreService::store_for(Create create, StoreError& error) {
    if (m_unusable) {
        error = *m_unusable;
        return nullptr;
    }
    // Once opened, the store is reused, whatever create says; it is dropped only by write_batch.
    if (m_store) return m_store.get();
    StoreOptions options = m_settings.store;
    options.create = create;
    auto opened = ChapterStore::open(m_file, options);
    if (!opened) {
        error = std::move(opened.error());
        if (error.kind == StoreError::Kind::newer || error.kind == StoreError::Kind::in_use) {
            // An unusable store found at open is remembered and told here, so later calls return
            // at once.
            m_unusable = error;
            tell_once(error);
        }
        return nullptr;
    }
    m_store = std::move(*opened);
    // The store's notice is said once each time the file is opened.
    if (m_store->notice()) m_voice.say(*m_store->notice());
    return m_store.get();
}

std::optional<StoreError> ChapterStoreService::unreadable(const StoreError& error) {
    // A missing file is no error for reads, unless the last write failed; then that failure is
    // answered.
    if (error.kind == StoreError::Kind::missing) return m_write_trouble;
    tell_once(error);
    return error;
}

void ChapterStoreService::tell_once(const StoreError& error) {
    m_voice.tell_once(error.kind, error.message());
}

}  // namespace vardelle::store
