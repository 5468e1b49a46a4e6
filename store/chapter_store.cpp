#include "store/chapter_store.h"

#include <libdeflate.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace vardelle::store {

namespace fs = std::filesystem;

namespace {

// Incremental vacuum comes with the file (database.h): pages a trim or a removed book frees
// go back to the filesystem instead of waiting for later chapters.
//
// A chapter's size is kept beside its text, in an index of its own with the book and the
// order it was kept in, so that a trim reads the sizes from that small index rather than
// from the chapters' pages. Its key and the book's have an index of their own too: the
// chapters a book has kept are read from that index alone.
constexpr const char* kSchema = R"sql(
CREATE TABLE books (
    id INTEGER PRIMARY KEY,
    book_key TEXT NOT NULL UNIQUE,
    read_at INTEGER NOT NULL DEFAULT 0,
    catalogue_at_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX books_by_read_at ON books (read_at, id);
CREATE TABLE catalogue (
    book_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    address TEXT NOT NULL,
    PRIMARY KEY (book_id, position)
) WITHOUT ROWID;
CREATE TABLE chapters (
    id INTEGER PRIMARY KEY,
    book_id INTEGER NOT NULL,
    chapter_key TEXT NOT NULL,
    kept_at_ms INTEGER NOT NULL,
    text_size INTEGER NOT NULL,
    text_crc INTEGER NOT NULL,
    packing INTEGER NOT NULL,
    stored_size INTEGER NOT NULL,
    body BLOB NOT NULL
);
CREATE UNIQUE INDEX chapters_by_key ON chapters (book_id, chapter_key);
CREATE INDEX chapters_by_age ON chapters (book_id, id, stored_size);
)sql";

// How a chapter's text is held in its body.
enum class Packing : std::int64_t {
    as_is = 0,        // the text itself, when deflating does not make it smaller
    raw_deflate = 1,  // RFC 1951, no header: the size and CRC-32 are columns of their own
};

// libdeflate's level 9 gives within a percent of its slowest levels on chapter text, at a
// fraction of their time; well under a millisecond for a chapter of a few thousand
// characters.
constexpr int kCompressionLevel = 9;

// A text longer than this read back from the file is taken for damage rather than
// allocated: no chapter the site serves comes near it.
constexpr std::int64_t kLargestText = std::int64_t{512} << 20;

// What a chapter's row costs beyond its body, as a trim counts it: its key and other
// columns, its two index entries and the space pages leave unused.
constexpr std::int64_t kRowOverhead = 128;
// Chapters removed per transaction while trimming.
constexpr std::int64_t kTrimBatch = 256;

std::int64_t clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};
struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

// Leaves an open transaction rolled back, whatever way the write ends.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : m_db(db) {}
    ~Transaction() {
        if (m_open) execute(m_db, "ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    int begin() {
        const int code = execute(m_db, "BEGIN IMMEDIATE");
        m_open = code == SQLITE_OK;
        return code;
    }
    int commit() {
        const int code = execute(m_db, "COMMIT");
        // A failed COMMIT may leave the transaction open (busy): rolled back by the owner.
        if (code == SQLITE_OK) m_open = false;
        return code;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

}  // namespace

fs::path default_chapter_store_file() {
    const fs::path tail = fs::path("vardelle-reader") / "chapters.sqlite3";
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr) {
        const fs::path folder = cache;
        if (folder.is_absolute()) return folder / tail;
    }
    const char* home = std::getenv("HOME");
    std::string home_folder = home != nullptr ? home : "";
    if (home_folder.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid());
            entry != nullptr && entry->pw_dir != nullptr) {
            home_folder = entry->pw_dir;
        }
    }
    return fs::path(home_folder) / ".cache" / tail;
}

std::string address_key(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::string(address);
    const std::size_t path = address.find('/', scheme + 3);
    return path == std::string_view::npos ? std::string("/") : std::string(address.substr(path));
}

bool KeptChapters::contains(std::string_view chapter) const {
    return std::binary_search(keys.begin(), keys.end(), chapter,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

std::vector<bool> KeptChapters::in_order_of(const std::vector<CatalogueChapter>& chapters) const {
    std::vector<bool> kept;
    kept.reserve(chapters.size());
    for (const CatalogueChapter& chapter : chapters)
        kept.push_back(contains(address_key(chapter.address)));
    return kept;
}

std::string StoreError::message() const {
    const std::string name = "章节缓存文件 " + file.string();
    switch (kind) {
        case Kind::missing:
            return name + " 不存在";
        case Kind::unwritable:
            return "无法使用" + name + "：无法写入（" + detail + "）；章节照常从网上读取";
        case Kind::busy:
            return name + " 正被另一个程序长时间占用，稍后再试";
        case Kind::newer:
            return name + " 来自更新版本的程序（数据版本 " + std::to_string(version) +
                   "），本程序不改动它；这次运行不缓存章节";
        case Kind::in_use:
            return name + " 已损坏（" + reason_line(detail) +
                   "），另一个程序仍打开着它；关闭那个程序后再启动本程序即可新建缓存";
        case Kind::failed:
            break;
    }
    return "无法使用" + name + "：" + detail;
}

class ChapterStore::Impl {
public:
    explicit Impl(Database db)
        : m_db(std::move(db)),
          m_compressor(libdeflate_alloc_compressor(kCompressionLevel)),
          m_decompressor(libdeflate_alloc_decompressor()) {
        if (const auto& aside = m_db.set_aside()) {
            m_notice = "章节缓存文件 " + m_db.file().string() + " 已损坏（" +
                       reason_line(aside->reason) + "），已改名为 " + aside->moved_to.string() +
                       " 保留，新建了空缓存";
        }
    }

    // Prepares the statements every call shares; the first failure's code, else SQLITE_OK.
    int prepare() {
        if (!m_compressor || !m_decompressor) return SQLITE_NOMEM;
        const std::pair<Statement*, const char*> statements[] = {
            {&m_book_id, "SELECT id FROM books WHERE book_key = ?1"},
            // Later than every book's time, so that the order survives a clock set back.
            {&m_add_book,
             "INSERT INTO books (book_key, read_at) "
             "VALUES (?1, max(?2, coalesce((SELECT max(read_at) FROM books), 0) + 1)) "
             "RETURNING id"},
            {&m_touch,
             "UPDATE books SET read_at = max(?2, (SELECT max(read_at) FROM books) + 1) "
             "WHERE id = ?1"},
            {&m_remove_chapters, "DELETE FROM chapters WHERE book_id = ?1"},
            {&m_remove_catalogue, "DELETE FROM catalogue WHERE book_id = ?1"},
            {&m_remove_book, "DELETE FROM books WHERE id = ?1"},
            {&m_set_catalogue_time, "UPDATE books SET catalogue_at_ms = ?2 WHERE id = ?1"},
            {&m_add_catalogue_entry,
             "INSERT INTO catalogue (book_id, position, name, address) VALUES (?1, ?2, ?3, ?4)"},
            {&m_keep,
             "INSERT INTO chapters (book_id, chapter_key, kept_at_ms, text_size, text_crc, "
             "packing, "
             "stored_size, body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
             "ON CONFLICT (book_id, chapter_key) DO UPDATE SET kept_at_ms = excluded.kept_at_ms, "
             "text_size = excluded.text_size, text_crc = excluded.text_crc, "
             "packing = excluded.packing, stored_size = excluded.stored_size, body = "
             "excluded.body"},
            {&m_chapter,
             "SELECT c.id, c.text_size, c.text_crc, c.packing, c.body FROM chapters c "
             "JOIN books b ON b.id = c.book_id WHERE b.book_key = ?1 AND c.chapter_key = ?2"},
            {&m_forget_chapter, "DELETE FROM chapters WHERE id = ?1"},
            {&m_catalogue_time, "SELECT id, catalogue_at_ms FROM books WHERE book_key = ?1"},
            {&m_catalogue,
             "SELECT name, address FROM catalogue WHERE book_id = ?1 ORDER BY position"},
            {&m_kept,
             "SELECT c.chapter_key FROM chapters c INDEXED BY chapters_by_key "
             "JOIN books b ON b.id = c.book_id WHERE b.book_key = ?1 ORDER BY c.chapter_key"},
            {&m_books,
             "SELECT b.book_key, b.read_at, b.catalogue_at_ms, count(c.id), "
             "coalesce(sum(c.stored_size), 0) FROM books b "
             "LEFT JOIN chapters c INDEXED BY chapters_by_age ON c.book_id = b.id "
             "GROUP BY b.id ORDER BY b.read_at, b.id"},
            {&m_trim_candidates,
             "SELECT c.id, c.stored_size FROM books b "
             "JOIN chapters c INDEXED BY chapters_by_age ON c.book_id = b.id "
             "WHERE b.book_key <> ?1 ORDER BY b.read_at, b.id, c.id"},
        };
        for (const auto& [statement, sql] : statements) {
            if (const int code = m_db.prepare(sql, *statement); code != SQLITE_OK) return code;
        }
        return SQLITE_OK;
    }

    StoreError error(int code) const { return m_db.error(code); }
    sqlite3* db() const { return m_db.get(); }

    // The book's id, added when `add`; 0 when it is not there and not to be added.
    int book_id(const std::string& book, bool add, std::int64_t& id) {
        id = 0;
        {
            Run run(m_book_id);
            run.bind(1, book);
            const int code = run.step();
            if (code == SQLITE_ROW) {
                id = run.integer(0);
                return SQLITE_OK;
            }
            if (code != SQLITE_DONE) return code;
        }
        if (!add) return SQLITE_OK;
        Run run(m_add_book);
        run.bind(1, book);
        run.bind(2, clock_ms());
        int code = run.step();
        if (code != SQLITE_ROW) return code;
        id = run.integer(0);
        code = run.step();
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }

    static int done(Run& run) {
        const int code = run.step();
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }

    int remove(const std::string& book) {
        std::int64_t id = 0;
        int code = book_id(book, false, id);
        if (code != SQLITE_OK || id == 0) return code;
        for (Statement* statement : {&m_remove_chapters, &m_remove_catalogue, &m_remove_book}) {
            Run run(*statement);
            run.bind(1, id);
            if ((code = done(run)) != SQLITE_OK) return code;
        }
        return SQLITE_OK;
    }

    int put_catalogue(const std::string& book, const Catalogue& catalogue) {
        std::int64_t id = 0;
        int code = book_id(book, true, id);
        if (code != SQLITE_OK) return code;
        {
            Run run(m_remove_catalogue);
            run.bind(1, id);
            if ((code = done(run)) != SQLITE_OK) return code;
        }
        {
            Run run(m_set_catalogue_time);
            run.bind(1, id);
            // 0 means none: a catalogue without a time still counts as kept.
            run.bind(2, std::max<std::int64_t>(catalogue.fetched_at_ms, 1));
            if ((code = done(run)) != SQLITE_OK) return code;
        }
        std::int64_t position = 0;
        for (const CatalogueChapter& chapter : catalogue.chapters) {
            Run run(m_add_catalogue_entry);
            run.bind(1, id);
            run.bind(2, position++);
            run.bind(3, chapter.name);
            run.bind(4, chapter.address);
            if ((code = done(run)) != SQLITE_OK) return code;
        }
        return SQLITE_OK;
    }

    int keep(const ChapterText& chapter) {
        std::int64_t id = 0;
        int code = book_id(chapter.book, true, id);
        if (code != SQLITE_OK) return code;
        const std::string& text = chapter.text;
        m_packed.resize(libdeflate_deflate_compress_bound(m_compressor.get(), text.size()));
        std::size_t packed_size = libdeflate_deflate_compress(
            m_compressor.get(), text.data(), text.size(), m_packed.data(), m_packed.size());
        Packing packing = Packing::raw_deflate;
        const void* body = m_packed.data();
        if (packed_size == 0 || packed_size >= text.size()) {
            packing = Packing::as_is;
            body = text.data();
            packed_size = text.size();
        }
        Run run(m_keep);
        run.bind(1, id);
        run.bind(2, chapter.chapter);
        run.bind(3, clock_ms());
        run.bind(4, static_cast<std::int64_t>(text.size()));
        run.bind(5, static_cast<std::int64_t>(libdeflate_crc32(0, text.data(), text.size())));
        run.bind(6, static_cast<std::int64_t>(packing));
        run.bind(7, static_cast<std::int64_t>(packed_size));
        // An empty blob binds as NULL without a pointer; every body is a blob.
        static const char kNothing = 0;
        run.bind_blob(8, packed_size == 0 ? &kNothing : body, packed_size);
        return done(run);
    }

    int touch(const std::string& book) {
        std::int64_t id = 0;
        int code = book_id(book, true, id);
        if (code != SQLITE_OK) return code;
        Run run(m_touch);
        run.bind(1, id);
        run.bind(2, clock_ms());
        return done(run);
    }

    base::Expected<void, StoreError> write(const StoreChanges& changes) {
        if (changes.empty()) return {};
        Transaction transaction(db());
        int code = transaction.begin();
        for (const std::string& book : changes.removed_books) {
            if (code == SQLITE_OK) code = remove(book);
        }
        for (const auto& [book, catalogue] : changes.catalogues) {
            if (code == SQLITE_OK) code = put_catalogue(book, catalogue);
        }
        for (const ChapterText& chapter : changes.chapters) {
            if (code == SQLITE_OK) code = keep(chapter);
        }
        for (const std::string& book : changes.touched_books) {
            if (code == SQLITE_OK) code = touch(book);
        }
        if (code == SQLITE_OK) code = transaction.commit();
        if (code != SQLITE_OK) return base::unexpected(error(code));
        if (!changes.removed_books.empty()) give_back_free_pages();
        return {};
    }

    // Unpacks a row's body; false when it does not give back the text that was kept.
    bool unpack(std::int64_t size, std::int64_t crc, std::int64_t packing, std::string_view body,
                std::string& text) const {
        if (size < 0 || size > kLargestText) return false;
        text.resize(static_cast<std::size_t>(size));
        if (packing == static_cast<std::int64_t>(Packing::as_is)) {
            if (body.size() != text.size()) return false;
            std::copy(body.begin(), body.end(), text.begin());
        } else if (packing == static_cast<std::int64_t>(Packing::raw_deflate)) {
            std::size_t got = 0;
            const libdeflate_result result = libdeflate_deflate_decompress(
                m_decompressor.get(), body.data(), body.size(), text.data(), text.size(), &got);
            if (result != LIBDEFLATE_SUCCESS || got != text.size()) return false;
        } else {
            return false;
        }
        return static_cast<std::int64_t>(libdeflate_crc32(0, text.data(), text.size())) == crc;
    }

    base::Expected<std::optional<std::string>, StoreError> chapter(const std::string& book,
                                                                   const std::string& chapter) {
        std::int64_t damaged_row = 0;
        {
            Run run(m_chapter);
            run.bind(1, book);
            run.bind(2, chapter);
            const int code = run.step();
            if (code == SQLITE_DONE) return std::optional<std::string>();
            if (code != SQLITE_ROW) return base::unexpected(error(code));
            std::string text;
            if (unpack(run.integer(1), run.integer(2), run.integer(3), run.blob(4), text)) {
                return std::optional<std::string>(std::move(text));
            }
            damaged_row = run.integer(0);
        }
        // Fetched again next time. Forgetting it is worth a try only: the store may be read
        // where it cannot be written.
        Run forget(m_forget_chapter);
        forget.bind(1, damaged_row);
        (void)forget.step();
        return std::optional<std::string>();
    }

    base::Expected<std::optional<Catalogue>, StoreError> catalogue(const std::string& book) const {
        // One read transaction: the time and the rows of the same catalogue, whatever another
        // program writes meanwhile.
        int code = execute(db(), "BEGIN");
        if (code != SQLITE_OK) return base::unexpected(error(code));
        struct EndRead {
            sqlite3* db;
            ~EndRead() { execute(db, "COMMIT"); }
        } end_read{db()};
        Catalogue catalogue;
        std::int64_t id = 0;
        {
            Run run(m_catalogue_time);
            run.bind(1, book);
            code = run.step();
            if (code == SQLITE_DONE) return std::optional<Catalogue>();
            if (code != SQLITE_ROW) return base::unexpected(error(code));
            id = run.integer(0);
            catalogue.fetched_at_ms = run.integer(1);
        }
        if (catalogue.fetched_at_ms == 0) return std::optional<Catalogue>();
        Run run(m_catalogue);
        run.bind(1, id);
        for (;;) {
            code = run.step();
            if (code == SQLITE_DONE) break;
            if (code != SQLITE_ROW) return base::unexpected(error(code));
            catalogue.chapters.push_back({run.text(0), run.text(1)});
        }
        return std::optional<Catalogue>(std::move(catalogue));
    }

    base::Expected<KeptChapters, StoreError> kept(const std::string& book) const {
        KeptChapters kept;
        Run run(m_kept);
        run.bind(1, book);
        for (;;) {
            const int code = run.step();
            if (code == SQLITE_DONE) break;
            if (code != SQLITE_ROW) return base::unexpected(error(code));
            kept.keys.push_back(run.text(0));
        }
        return kept;
    }

    base::Expected<std::vector<StoredBook>, StoreError> books() const {
        std::vector<StoredBook> books;
        Run run(m_books);
        for (;;) {
            const int code = run.step();
            if (code == SQLITE_DONE) break;
            if (code != SQLITE_ROW) return base::unexpected(error(code));
            books.push_back(
                {run.text(0), run.integer(1), run.integer(2), run.integer(3), run.integer(4)});
        }
        return books;
    }

    base::Expected<std::int64_t, StoreError> usage() const {
        std::int64_t values[3] = {};
        const char* pragmas[] = {"PRAGMA page_count", "PRAGMA freelist_count", "PRAGMA page_size"};
        for (int i = 0; i < 3; ++i) {
            std::string answer;
            if (const int code = query_text(db(), pragmas[i], answer); code != SQLITE_OK) {
                return base::unexpected(error(code));
            }
            values[i] = std::atoll(answer.c_str());
        }
        return (values[0] - values[1]) * values[2];
    }

    // Hands the pages deletions freed back to the filesystem; a file made without
    // incremental vacuum keeps them for the chapters to come.
    void give_back_free_pages() { execute(db(), "PRAGMA incremental_vacuum"); }

    base::Expected<Trimmed, StoreError> enforce_limit(std::int64_t limit,
                                                      const std::string& book_being_read,
                                                      std::int64_t most_chapters) {
        Trimmed trimmed;
        auto used = usage();
        if (!used) return base::unexpected(std::move(used.error()));
        trimmed.bytes_before = trimmed.bytes_after = *used;
        const std::int64_t mark = limit / 100 * kTrimToPercent;
        // A trim taken in steps goes on to the mark, though the first steps brought the
        // store within the limit itself.
        if (*used <= (m_trim_unfinished ? mark : limit)) {
            m_trim_unfinished = false;
            return trimmed;
        }
        m_trim_unfinished = false;
        while (*used > mark) {
            if (trimmed.chapters_removed >= most_chapters) {
                trimmed.within = false;
                m_trim_unfinished = true;
                break;
            }
            // The sizes counted only approach the pages freed, so a pass removes what it
            // thinks is over and the pages are counted again.
            const std::int64_t excess = *used - mark;
            const std::int64_t room =
                std::min(most_chapters - trimmed.chapters_removed, kTrimBatch);
            std::vector<std::int64_t> victims;
            {
                Run run(m_trim_candidates);
                run.bind(1, book_being_read);
                std::int64_t counted = 0;
                while (counted < excess && static_cast<std::int64_t>(victims.size()) < room) {
                    const int code = run.step();
                    if (code == SQLITE_DONE) break;
                    if (code != SQLITE_ROW) return base::unexpected(error(code));
                    victims.push_back(run.integer(0));
                    counted += run.integer(1) + kRowOverhead;
                }
            }
            if (victims.empty()) {
                trimmed.within = false;  // only the book being read is left
                break;
            }
            Transaction transaction(db());
            int code = transaction.begin();
            for (const std::int64_t id : victims) {
                if (code != SQLITE_OK) break;
                Run run(m_forget_chapter);
                run.bind(1, id);
                code = done(run);
            }
            if (code == SQLITE_OK) code = transaction.commit();
            if (code != SQLITE_OK) return base::unexpected(error(code));
            trimmed.chapters_removed += static_cast<std::int64_t>(victims.size());
            give_back_free_pages();
            used = usage();
            if (!used) return base::unexpected(std::move(used.error()));
            trimmed.bytes_after = *used;
        }
        return trimmed;
    }

    Database m_db;  // before the statements, so that it is closed after them
    std::optional<std::string> m_notice;
    std::unique_ptr<libdeflate_compressor, FreeCompressor> m_compressor;
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> m_decompressor;
    std::string m_packed;            // reused for every chapter deflated
    bool m_trim_unfinished = false;  // the last trim stopped at its most chapters
    Statement m_book_id;
    Statement m_add_book;
    Statement m_touch;
    Statement m_remove_chapters;
    Statement m_remove_catalogue;
    Statement m_remove_book;
    Statement m_set_catalogue_time;
    Statement m_add_catalogue_entry;
    Statement m_keep;
    Statement m_chapter;
    Statement m_forget_chapter;
    Statement m_catalogue_time;
    Statement m_catalogue;
    Statement m_kept;
    Statement m_books;
    Statement m_trim_candidates;
};

base::Expected<std::unique_ptr<ChapterStore>, StoreError> ChapterStore::open(
    const fs::path& file, const StoreOptions& options) {
    DatabaseSpec spec;
    spec.version = kChapterStoreVersion;
    spec.schema = kSchema;
    spec.incremental_vacuum = true;
    spec.page_size = ChapterStore::kPageSize;
    DatabaseOptions database_options;
    database_options.create = options.create;
    database_options.busy_timeout_ms = options.busy_timeout_ms;
    database_options.vfs = options.vfs;
    // Chapters are read once each as the reader shows them; the pages worth keeping are the
    // indexes' and the books'.
    database_options.cache_size = -2048;
    auto opened = open_database(file, spec, database_options);
    if (!opened) return base::unexpected(StoreError(std::move(opened.error())));
    // A WAL left at its largest after a long batch would count against the limit on disk.
    execute(opened->get(), "PRAGMA journal_size_limit = 4194304");
    auto impl = std::make_unique<Impl>(std::move(*opened));
    if (const int code = impl->prepare(); code != SQLITE_OK) {
        return base::unexpected(impl->error(code));
    }
    return std::unique_ptr<ChapterStore>(new ChapterStore(std::move(impl)));
}

ChapterStore::ChapterStore(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ChapterStore::~ChapterStore() = default;

const fs::path& ChapterStore::file() const { return m_impl->m_db.file(); }
const std::optional<std::string>& ChapterStore::notice() const { return m_impl->m_notice; }
std::string ChapterStore::journal_mode() const { return m_impl->m_db.journal_mode(); }

base::Expected<void, StoreError> ChapterStore::write(const StoreChanges& changes) {
    return m_impl->write(changes);
}

base::Expected<void, StoreError> ChapterStore::keep_chapter(const std::string& book,
                                                            const std::string& chapter,
                                                            std::string_view text) {
    StoreChanges changes;
    changes.chapters.push_back({book, chapter, std::string(text)});
    return m_impl->write(changes);
}

base::Expected<void, StoreError> ChapterStore::put_catalogue(const std::string& book,
                                                             const Catalogue& catalogue) {
    StoreChanges changes;
    changes.catalogues.emplace_back(book, catalogue);
    return m_impl->write(changes);
}

base::Expected<void, StoreError> ChapterStore::remove_book(const std::string& book) {
    StoreChanges changes;
    changes.removed_books.push_back(book);
    return m_impl->write(changes);
}

base::Expected<void, StoreError> ChapterStore::touch(const std::string& book) {
    StoreChanges changes;
    changes.touched_books.push_back(book);
    return m_impl->write(changes);
}

base::Expected<std::optional<std::string>, StoreError> ChapterStore::chapter(
    const std::string& book, const std::string& chapter) {
    return m_impl->chapter(book, chapter);
}

base::Expected<std::optional<Catalogue>, StoreError> ChapterStore::catalogue(
    const std::string& book) const {
    return m_impl->catalogue(book);
}

base::Expected<KeptChapters, StoreError> ChapterStore::kept_chapters(
    const std::string& book) const {
    return m_impl->kept(book);
}

base::Expected<std::vector<StoredBook>, StoreError> ChapterStore::books() const {
    return m_impl->books();
}

base::Expected<std::int64_t, StoreError> ChapterStore::usage() const { return m_impl->usage(); }

base::Expected<Trimmed, StoreError> ChapterStore::enforce_limit(std::int64_t limit_bytes,
                                                                const std::string& book_being_read,
                                                                std::int64_t most_chapters) {
    return m_impl->enforce_limit(limit_bytes, book_being_read, most_chapters);
}

}  // namespace vardelle::store
