#pragma once
// An online book on the shelf read as a book on disk: its chapters listed from the catalogue
// kept in the chapter store (or the site's, once fetched), each chapter's text from the
// store where it is kept, and, when the reader downloaded the book, from that file where
// the file holds it. A chapter neither holds is not at hand: the window that shows the book
// has it fetched (ChapterSupply) and marks it kept.
//
// Texts are UTF-8, as every BookSource's. A source is made anew when the catalogue changes;
// only which chapters are kept changes in one, from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "book/reader/book_source.h"
#include "store/chapter_store.h"

namespace vardelle::scrape {

// What reading online books keeps and fetches, as the environment sets it.
struct OnlineReadingSettings {
    // Chapters fetched behind the reader beyond the one shown; 0 turns reading ahead off.
    int read_ahead = 10;
    // A chapter read ahead that fails is tried again this often at most, the pause doubling
    // from the first.
    int retries = 3;
    std::chrono::milliseconds first_retry_pause{1000};
    // The chapter store's size limit.
    std::int64_t store_limit_bytes = store::kDefaultSizeLimit;

    // VARDELLE_READ_AHEAD (chapters) and VARDELLE_CHAPTER_STORE_MB (mebibytes) when set to a
    // number, the defaults otherwise.
    static OnlineReadingSettings from_environment();
};

// The book as the shelf names it.
struct OnlineBookInfo {
    std::string title;   // UTF-8
    std::string author;  // UTF-8
    std::string genre;   // UTF-8
    std::string source;  // the book page's address, at the site's host of today
};

class OnlineBookSource : public book::BookSource {
public:
    // `chapters`: the catalogue (UTF-8 names, full addresses); `kept`: which of them the
    // store holds, in their order; `store_file`: where to read them.
    OnlineBookSource(OnlineBookInfo book, std::vector<store::CatalogueChapter> chapters,
                     const std::vector<bool>& kept, std::filesystem::path store_file);
    // The same, with the book file downloaded from it: its chapters are read from the file
    // where the file holds them, matched as an update matches them; the list is the site's
    // with the chapters the site has removed kept in place, as an update would write it.
    static std::unique_ptr<OnlineBookSource> with_file(
        OnlineBookInfo book, const std::vector<store::CatalogueChapter>& chapters,
        const std::vector<bool>& kept, std::filesystem::path store_file,
        std::unique_ptr<book::BookSource> file);
    ~OnlineBookSource() override;

    const book::BookInfo& info() const override { return m_info; }
    // From the file or the store; a chapter that is neither answers read_failed.
    base::Expected<std::string, book::OpenError> chapter_text(std::size_t index) override;
    bool chapter_at_hand(std::size_t index) override;

    // The store's key of the book, and of chapter `index` ("/book/3/17.html").
    const std::string& book_key() const { return m_book_key; }
    std::string chapter_key(std::size_t index) const;
    // Whether the file holds chapter `index`.
    bool from_file(std::size_t index) const;
    // Chapter `index` is kept in the store from now on.
    void mark_kept(std::size_t index);
    // The catalogue, as put back into the store.
    std::vector<store::CatalogueChapter> catalogue() const;
    const OnlineBookInfo& book() const { return m_book; }
    bool has_file() const { return m_file != nullptr; }

private:
    OnlineBookSource(OnlineBookInfo book, std::filesystem::path store_file);
    void list(std::vector<book::ChapterInfo> chapters, const std::vector<bool>& kept);

    OnlineBookInfo m_book;
    std::string m_book_key;
    book::BookInfo m_info;
    std::unique_ptr<std::atomic<bool>[]> m_kept;
    std::unique_ptr<book::BookSource> m_file;
    std::vector<int> m_file_chapter;  // per chapter: the file's, or -1
    std::filesystem::path m_store_file;
    // Opened on the first chapter read from it; one reader at a time.
    std::mutex m_store_mutex;
    std::unique_ptr<store::ChapterStore> m_store;
};

}  // namespace vardelle::scrape
