#pragma once
// ChapterStoreService: the program's one chapter store, kept from a thread of its own so
// that the windows never wait for SQLite. The windows hand it chapters, catalogues and
// questions and go on; answers come back through the windows' own queue.
//
// Writes are merged while they wait: a chapter kept again before it was written replaces
// the text owed, a book removed drops what was owed for it. They are written in batches of
// a few dozen chapters, one transaction each, and after each batch the store is kept
// within its size limit (the book being read is never trimmed). Reads go before the writes
// owed and see them: a chapter kept a moment ago reads back at once.
//
// The store is a cache: everything in it can be fetched again. So a store that cannot be
// written (a read-only or full cache folder) is told once and what was owed is dropped,
// reads answering the error so that the caller reads from the network; a newer program's
// store, or a damaged one another program holds, is told once and left alone for the run.
// Another program holding the store's lock is waited for, the writes meanwhile merged (up
// to kMostPendingBytes of text). The file is made only by a write: a program that never
// keeps a chapter leaves no cache.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/chapter_store.h"
#include "store/service_voice.h"

namespace vardelle::store {

struct ChapterStoreSettings {
    std::int64_t size_limit = kDefaultSizeLimit;
    // The busy timeout and VFS; whether to create is the service's to say (writes do, reads
    // never).
    StoreOptions store;
};

class ChapterStoreService {
public:
    using Hooks = store::ServiceVoice::Hooks;

    using Settings = ChapterStoreSettings;

    using ChapterAnswer = base::Expected<std::optional<std::string>, StoreError>;
    using CatalogueAnswer = base::Expected<std::optional<Catalogue>, StoreError>;
    using KeptAnswer = base::Expected<KeptChapters, StoreError>;
    using BooksAnswer = base::Expected<std::vector<StoredBook>, StoreError>;

    ChapterStoreService(std::filesystem::path file, Hooks hooks, Settings settings = {});
    // Writes what is owed, for at most kLastWritesMs, then stops the thread.
    ~ChapterStoreService();
    ChapterStoreService(const ChapterStoreService&) = delete;
    ChapterStoreService& operator=(const ChapterStoreService&) = delete;

    const std::filesystem::path& file() const { return m_file; }

    // Writes, in their turn; none is answered (trouble is told once through `tell`).
    void keep_chapter(std::string book, std::string chapter, std::string text);
    void put_catalogue(std::string book, Catalogue catalogue);
    void remove_book(std::string book);
    void touch(std::string book);
    // The book whose chapters the size limit never takes; empty for none.
    void set_book_being_read(std::string book);

    // Reads, before the writes owed and seeing them; each answer is handed to `post`. A
    // store not made yet answers as an empty one; one that cannot be used answers why.
    void read_chapter(std::string book, std::string chapter,
                      std::function<void(ChapterAnswer)> answer);
    void read_catalogue(std::string book, std::function<void(CatalogueAnswer)> answer);
    void read_kept(std::string book, std::function<void(KeptAnswer)> answer);
    // Every book the store holds (as written so far: what is owed is not counted yet).
    void read_books(std::function<void(BooksAnswer)> answer);

    // Waits until everything handed over so far has been done; false when `longest` ran out.
    bool flush(std::chrono::milliseconds longest);

    static constexpr std::chrono::milliseconds kFirstRetry{25};
    static constexpr std::chrono::milliseconds kLongestRetry{1000};
    static constexpr int kLastWritesMs = 3000;
    // Text owed beyond this, while another program holds the store, is dropped.
    static constexpr std::size_t kMostPendingBytes = std::size_t{64} << 20;
    // A batch: this many chapters or bytes of text at most (one chapter always goes).
    static constexpr std::size_t kBatchChapters = 64;
    static constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
    // Chapters a trim removes before the reads waiting meanwhile are answered.
    static constexpr std::int64_t kTrimStep = 512;

private:
    struct PendingBook {
        bool removed = false;  // removed before what else is owed for it
        std::optional<Catalogue> catalogue;
        std::map<std::string, std::string> chapters;
        bool empty() const { return !removed && !catalogue && chapters.empty(); }
    };
    enum class Step { done, again_later };

    void start_locked();
    void enqueue_read(std::function<void()> read);
    bool idle_locked() const;
    void loop();
    StoreChanges take_batch_locked();
    void put_back_locked(StoreChanges batch);
    // The store thread's steps, run without the lock.
    Step write_batch(const StoreChanges& batch);
    void trim();
    ChapterStore* store_for(Create create, StoreError& error);
    // What a read answers when there is no store to read: nothing when none was made yet
    // (unless it could not be made), else why.
    std::optional<StoreError> unreadable(const StoreError& error);
    void tell_once(const StoreError& error);

    const std::filesystem::path m_file;
    ServiceVoice m_voice;  // told trouble: the service thread's own
    const Settings m_settings;

    std::mutex m_mutex;
    std::condition_variable m_wake;  // work came, or the service closes
    std::condition_variable m_idle;  // nothing is owed
    std::deque<std::function<void()>> m_reads;
    std::map<std::string, PendingBook> m_pending;
    std::vector<std::string> m_touched;  // books read, each once, the latest last
    std::size_t m_pending_bytes = 0;
    std::string m_book_being_read;
    bool m_trim_owed = false;
    bool m_working = false;  // a read, batch or trim runs now
    std::chrono::steady_clock::time_point m_writes_not_before{};
    std::chrono::milliseconds m_pause = kFirstRetry;
    bool m_closing = false;
    std::chrono::steady_clock::time_point m_close_deadline{};
    std::thread m_thread;

    // The store thread's own.
    std::unique_ptr<ChapterStore> m_store;
    std::optional<StoreError> m_unusable;  // told, and left alone for the run
    // Why the last write failed, until one works: what reads of a store that could not
    // be made answer.
    std::optional<StoreError> m_write_trouble;
};

}  // namespace vardelle::store
