// The chapter store as the program keeps it, from a thread of its own: answers handed to
// the windows' queue, reads that see the writes still owed, another program holding the
// store, the size limit kept after writes, stores that cannot be used told once, and what
// is owed written as the service closes.
#include "store/chapter_store_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/store/store_testing.h"
#include "tests/support/temp_folder.h"

namespace vardelle::store {
namespace {

namespace fs = std::filesystem;
using test_support::AsAnotherAccount;
using test_support::chapter_text;
using test_support::file_bytes;
using test_support::RawDatabase;

constexpr auto kLongWait = std::chrono::seconds(20);

// The windows' thread as the service sees it: work posted to it waits in a queue until
// the test runs it, and what the service told the user is gathered.
class WindowThread {
public:
    ChapterStoreService::Hooks hooks() {
        ChapterStoreService::Hooks hooks;
        hooks.post = [this](std::function<void()> work) {
            {
                const std::lock_guard lock(m_mutex);
                m_posted.push_back(std::move(work));
            }
            m_changed.notify_all();
        };
        hooks.tell = [this](const std::string& line) {
            EXPECT_EQ(std::this_thread::get_id(), m_id) << "told off the windows' thread";
            m_told.push_back(line);
        };
        return hooks;
    }

    // Runs what was posted until `done` holds; false when it did not within kLongWait.
    bool run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kLongWait;
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                if (!m_changed.wait_until(lock, deadline, [&] { return !m_posted.empty(); })) {
                    return false;
                }
                work = std::move(m_posted.front());
                m_posted.pop_front();
            }
            work();
        }
        return true;
    }
    // Runs everything posted so far.
    void run_posted() {
        for (;;) {
            std::function<void()> work;
            {
                const std::lock_guard lock(m_mutex);
                if (m_posted.empty()) return;
                work = std::move(m_posted.front());
                m_posted.pop_front();
            }
            work();
        }
    }
    const std::vector<std::string>& told() const { return m_told; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;
    std::vector<std::string> m_told;
    std::thread::id m_id = std::this_thread::get_id();
};

// The answer to one read, once the windows' thread has run it.
template <typename Answer>
class Awaited {
public:
    std::function<void(Answer)> receiver() {
        return [this](Answer answer) { m_answer.emplace(std::move(answer)); };
    }
    bool arrived() const { return m_answer.has_value(); }
    const Answer& operator*() const { return *m_answer; }
    const Answer* operator->() const { return &*m_answer; }

private:
    std::optional<Answer> m_answer;
};

// Runs the windows' thread until the answer has come; whether it came.
template <typename Answer>
bool wait_for(WindowThread& window, Awaited<Answer>& awaited) {
    return window.run_until([&] { return awaited.arrived(); });
}

// Bytes that deflate cannot shrink, so that a chapter's size on disk is known.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::optional<std::string> stored_text(const fs::path& file, const std::string& book,
                                       const std::string& chapter) {
    auto store = ChapterStore::open(file, test_support::never_creating());
    if (!store) {
        ADD_FAILURE() << store.error().message();
        return std::nullopt;
    }
    auto text = (*store)->chapter(book, chapter);
    if (!text) ADD_FAILURE() << text.error().message();
    return text ? *text : std::nullopt;
}

// Answers come through the post hook, never on the caller's thread while it asks; a read
// sees what was handed over just before it, written or not; a book removed answers
// nothing more, and the file holds what the reads said once the writes are done.
TEST(ChapterStoreService, AnswersThroughThePostHookAndSeesWhatIsOwed) {
    const test::TempFolder folder;
    const fs::path file = folder / "cache" / "chapters.sqlite3";
    WindowThread window;
    ChapterStoreService service(file, window.hooks());

    // Nothing was ever kept: reads answer empty and make no file.
    Awaited<ChapterStoreService::ChapterAnswer> nothing;
    service.read_chapter("/book/1/", "/book/1/1.html", nothing.receiver());
    ASSERT_TRUE(wait_for(window, nothing));
    EXPECT_FALSE(**nothing);
    EXPECT_FALSE(fs::exists(folder / "cache"));

    const std::string first = chapter_text("/book/1/", "/book/1/1.html", 1);
    service.keep_chapter("/book/1/", "/book/1/1.html", first);
    service.keep_chapter("/book/1/", "/book/1/2.html", "第二章");
    service.put_catalogue(
        "/book/1/", Catalogue{{{"第1章", "/book/1/1.html"}, {"第2章", "/book/1/2.html"}}, 77});
    Awaited<ChapterStoreService::ChapterAnswer> text;
    Awaited<ChapterStoreService::KeptAnswer> kept;
    Awaited<ChapterStoreService::CatalogueAnswer> catalogue;
    service.read_chapter("/book/1/", "/book/1/1.html", text.receiver());
    service.read_kept("/book/1/", kept.receiver());
    service.read_catalogue("/book/1/", catalogue.receiver());
    // Nothing is answered on the asking thread, whatever the store's thread did meanwhile.
    EXPECT_FALSE(text.arrived() || kept.arrived() || catalogue.arrived());
    ASSERT_TRUE(wait_for(window, text));
    ASSERT_TRUE(*text);
    EXPECT_EQ(**text, first);
    ASSERT_TRUE(wait_for(window, kept));
    EXPECT_EQ((*kept)->keys, (std::vector<std::string>{"/book/1/1.html", "/book/1/2.html"}));
    ASSERT_TRUE(wait_for(window, catalogue));
    ASSERT_TRUE(*catalogue && **catalogue);
    EXPECT_EQ((**catalogue)->fetched_at_ms, 77);
    EXPECT_EQ((**catalogue)->chapters.size(), 2u);

    // Written: the same answers come from the file.
    ASSERT_TRUE(service.flush(kLongWait));
    EXPECT_EQ(stored_text(file, "/book/1/", "/book/1/1.html"), first);
    Awaited<ChapterStoreService::KeptAnswer> kept_written;
    service.read_kept("/book/1/", kept_written.receiver());
    ASSERT_TRUE(wait_for(window, kept_written));
    EXPECT_EQ((*kept_written)->keys, (*kept)->keys);

    // Kept again, then removed and kept once more: only the last chapter is the book's.
    service.keep_chapter("/book/1/", "/book/1/1.html", "再取");
    service.remove_book("/book/1/");
    service.keep_chapter("/book/1/", "/book/1/3.html", "第三章");
    Awaited<ChapterStoreService::KeptAnswer> after_removal;
    Awaited<ChapterStoreService::ChapterAnswer> removed_text;
    Awaited<ChapterStoreService::CatalogueAnswer> removed_catalogue;
    service.read_kept("/book/1/", after_removal.receiver());
    service.read_chapter("/book/1/", "/book/1/1.html", removed_text.receiver());
    service.read_catalogue("/book/1/", removed_catalogue.receiver());
    ASSERT_TRUE(wait_for(window, after_removal));
    EXPECT_EQ((*after_removal)->keys, std::vector<std::string>{"/book/1/3.html"});
    ASSERT_TRUE(wait_for(window, removed_text));
    EXPECT_FALSE(**removed_text);
    ASSERT_TRUE(wait_for(window, removed_catalogue));
    EXPECT_FALSE(**removed_catalogue);
    ASSERT_TRUE(service.flush(kLongWait));
    EXPECT_EQ(stored_text(file, "/book/1/", "/book/1/1.html"), std::nullopt);
    EXPECT_EQ(stored_text(file, "/book/1/", "/book/1/3.html"), "第三章");
    window.run_posted();
    EXPECT_TRUE(window.told().empty());
}

// Another program holds the store's write lock far past the busy timeout: the chapters
// handed over meanwhile are merged (the latest text of each), reads go on answering them,
// nothing is told, and all is written once the lock goes.
TEST(ChapterStoreService, WaitsForAStoreAnotherProgramHolds) {
    const test::TempFolder folder;
    const fs::path file = folder / "chapters.sqlite3";
    WindowThread window;
    ChapterStoreSettings settings;
    settings.store.busy_timeout_ms = 20;
    ChapterStoreService service(file, window.hooks(), settings);
    service.touch("/book/1/");
    ASSERT_TRUE(service.flush(kLongWait));
    {
        RawDatabase other(file);
        ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");
        for (int version = 1; version <= 5; ++version) {
            for (int n = 1; n <= 30; ++n) {
                const std::string chapter = "/book/1/" + std::to_string(n) + ".html";
                service.keep_chapter("/book/1/", chapter,
                                     chapter_text("/book/1/", chapter, version));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        EXPECT_FALSE(service.flush(std::chrono::milliseconds(100)));
        Awaited<ChapterStoreService::ChapterAnswer> owed;
        service.read_chapter("/book/1/", "/book/1/7.html", owed.receiver());
        ASSERT_TRUE(wait_for(window, owed));
        ASSERT_TRUE(*owed);
        EXPECT_EQ(**owed, chapter_text("/book/1/", "/book/1/7.html", 5));
        ASSERT_EQ(other.exec("COMMIT"), "");
    }
    ASSERT_TRUE(service.flush(kLongWait));
    for (int n = 1; n <= 30; ++n) {
        const std::string chapter = "/book/1/" + std::to_string(n) + ".html";
        EXPECT_EQ(stored_text(file, "/book/1/", chapter), chapter_text("/book/1/", chapter, 5))
            << n;
    }
    window.run_posted();
    EXPECT_TRUE(window.told().empty());
}

// Writes over the limit trim the store after them: the books read longest ago lose their
// chapters, the book being read none, however long ago it was last touched.
TEST(ChapterStoreService, KeepsTheStoreWithinItsLimitButNotAtTheBookBeingRead) {
    const test::TempFolder folder;
    const fs::path file = folder / "chapters.sqlite3";
    WindowThread window;
    ChapterStoreSettings settings;
    settings.size_limit = 800 * 1024;
    ChapterStoreService service(file, window.hooks(), settings);
    service.set_book_being_read("/reading/");
    // Each book 320 KB that deflate cannot shrink; the one being read is touched first of
    // all. Once all are kept, /a/ has gone and /b/ in part or whole.
    for (const std::string book : {"/reading/", "/a/", "/b/", "/c/"}) {
        service.touch(book);
        for (int n = 1; n <= 40; ++n) service.keep_chapter(book, std::to_string(n), noise(8000, n));
        ASSERT_TRUE(service.flush(kLongWait));
    }
    auto store = ChapterStore::open(file, test_support::never_creating());
    ASSERT_TRUE(store) << store.error().message();
    auto used = (*store)->usage();
    ASSERT_TRUE(used);
    EXPECT_LE(*used, settings.size_limit);
    auto books = (*store)->books();
    ASSERT_TRUE(books);
    ASSERT_EQ(books->size(), 4u);
    EXPECT_EQ((*books)[0].key, "/reading/");
    EXPECT_EQ((*books)[0].chapters, 40);
    EXPECT_EQ((*books)[1].key, "/a/");
    EXPECT_EQ((*books)[1].chapters, 0);
    EXPECT_EQ((*books)[2].key, "/b/");
    EXPECT_LT((*books)[2].chapters, 20);
    EXPECT_EQ((*books)[3].key, "/c/");
    EXPECT_EQ((*books)[3].chapters, 40);
    window.run_posted();
    EXPECT_TRUE(window.told().empty());
}

// A cache folder that may not be written is told once, however many chapters come; reads
// answer why (so that the reader fetches from the site), and nothing is made.
TEST(ChapterStoreService, TellsAnUnwritableCacheOnce) {
    const test::TempFolder folder;
    fs::permissions(folder.path(), fs::perms(0755));
    fs::create_directory(folder / "cache");
    fs::permissions(folder / "cache", fs::perms(0555));
    const fs::path file = folder / "cache" / "vardelle-reader" / "chapters.sqlite3";
    WindowThread window;
    {
        const AsAnotherAccount account;
        ASSERT_TRUE(account.ok());
        ChapterStoreService service(file, window.hooks());
        for (int n = 1; n <= 20; ++n) {
            service.keep_chapter("/book/1/", std::to_string(n), "正文");
            service.touch("/book/1/");
        }
        ASSERT_TRUE(service.flush(kLongWait));
        Awaited<ChapterStoreService::ChapterAnswer> text;
        service.read_chapter("/book/1/", "1", text.receiver());
        ASSERT_TRUE(wait_for(window, text));
        ASSERT_FALSE(*text);
        EXPECT_EQ(text->error().kind, StoreError::Kind::unwritable);
        service.keep_chapter("/book/1/", "21", "正文");
    }
    window.run_posted();
    ASSERT_EQ(window.told().size(), 1u);
    EXPECT_EQ(window.told()[0].rfind("无法使用章节缓存文件 " + file.string() + "：无法写入（", 0),
              0u)
        << window.told()[0];
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

// A newer program's store is told once and never written; reads answer why.
TEST(ChapterStoreService, LeavesANewerProgramsStoreAloneAndSaysSoOnce) {
    const test::TempFolder folder;
    const fs::path file = folder / "chapters.sqlite3";
    {
        auto store = ChapterStore::open(file);
        ASSERT_TRUE(store) << store.error().message();
        ASSERT_TRUE((*store)->keep_chapter("/book/1/", "1", "旧的"));
    }
    {
        RawDatabase raw(file);
        ASSERT_EQ(raw.exec("PRAGMA user_version = 9"), "");
    }
    const std::string original = file_bytes(file);
    WindowThread window;
    {
        ChapterStoreService service(file, window.hooks());
        for (int n = 1; n <= 5; ++n) service.keep_chapter("/book/1/", std::to_string(n), "新的");
        service.remove_book("/book/2/");
        ASSERT_TRUE(service.flush(kLongWait));
        Awaited<ChapterStoreService::ChapterAnswer> text;
        service.read_chapter("/book/1/", "1", text.receiver());
        ASSERT_TRUE(wait_for(window, text));
        ASSERT_FALSE(*text);
        EXPECT_EQ(text->error().kind, StoreError::Kind::newer);
    }
    window.run_posted();
    ASSERT_EQ(window.told().size(), 1u);
    EXPECT_NE(window.told()[0].find("来自更新版本的程序"), std::string::npos) << window.told()[0];
    EXPECT_TRUE(file_bytes(file) == original);
}

// A damaged store is set aside with one message, told through the hook, and the chapters
// handed over go into the new one.
TEST(ChapterStoreService, TellsADamagedStoreSetAsideOnce) {
    const test::TempFolder folder;
    const fs::path file = folder / "chapters.sqlite3";
    test_support::write_bytes(file, std::string(8192, 'x'));
    WindowThread window;
    {
        ChapterStoreService service(file, window.hooks());
        for (int n = 1; n <= 5; ++n) service.keep_chapter("/book/1/", std::to_string(n), "正文");
        ASSERT_TRUE(service.flush(kLongWait));
    }
    window.run_posted();
    ASSERT_EQ(window.told().size(), 1u);
    EXPECT_NE(window.told()[0].find("新建了空缓存"), std::string::npos) << window.told()[0];
    EXPECT_EQ(stored_text(file, "/book/1/", "5"), "正文");
}

// A program that ends right after showing chapters still keeps them.
TEST(ChapterStoreService, WritesWhatIsOwedAsItCloses) {
    const test::TempFolder folder;
    const fs::path file = folder / "cache" / "chapters.sqlite3";
    {
        ChapterStoreService service(file, {});
        for (int n = 1; n <= 300; ++n) {
            const std::string chapter = std::to_string(n);
            service.keep_chapter("/book/1/", chapter, chapter_text("/book/1/", chapter, 1));
        }
        service.put_catalogue("/book/1/", Catalogue{{{"第1章", "1"}}, 5});
        service.touch("/book/1/");
    }
    auto store = ChapterStore::open(file, test_support::never_creating());
    ASSERT_TRUE(store) << store.error().message();
    auto kept = (*store)->kept_chapters("/book/1/");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->keys.size(), 300u);
    auto text = (*store)->chapter("/book/1/", "300");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, chapter_text("/book/1/", "300", 1));
    auto catalogue = (*store)->catalogue("/book/1/");
    ASSERT_TRUE(catalogue && *catalogue);
}

}  // namespace
}  // namespace vardelle::store
