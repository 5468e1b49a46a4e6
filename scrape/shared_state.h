#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vardelle::scrape {

// One search hit's entries in the four result lists.
struct ResultEntry {
    std::string url;
    std::string title;
    std::string author;
    std::string genre;

    bool operator==(const ResultEntry&) const = default;
};

// The process-wide state shared by the search window, the search runs and the catalogue
// workers, owned by start-up from before the first window opens until every worker has
// been joined.
//
// The four result lists are kept parallel: a hit is appended to all four under one lock,
// and a reader copies a hit's four entries under the same lock, so it never sees a list
// in the middle of growing.
class SharedState {
public:
    SharedState() = default;
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    std::int32_t current_page() const { return m_current_page.load(); }
    void set_current_page(std::int32_t page) { m_current_page.store(page); }
    std::int32_t page_count() const { return m_page_count.load(); }
    void set_page_count(std::int32_t count) { m_page_count.store(count); }

    std::string search_keyword() const;
    void set_search_keyword(std::string keyword);

    void clear_results();
    void append_result(ResultEntry entry);
    std::size_t result_count() const;
    // Entry `number` (from 1) of every list; nothing when there is no such entry.
    std::optional<ResultEntry> result_entry(std::int64_t number) const;
    // A copy of all entries, in list order.
    std::vector<ResultEntry> results() const;

private:
    std::atomic<std::int32_t> m_current_page{0};
    std::atomic<std::int32_t> m_page_count{0};

    mutable std::mutex m_mutex;
    std::string m_search_keyword;
    std::vector<std::string> m_result_urls;
    std::vector<std::string> m_result_titles;
    std::vector<std::string> m_result_authors;
    std::vector<std::string> m_result_genres;
};

}  // namespace vardelle::scrape
