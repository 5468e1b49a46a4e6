/*
 * Keeps the search keyword and four parallel result lists behind one mutex, and every method holds
 * it for its whole body, so a reader never sees a half-changed state. Readers get copies. The url
 * list's length stands for all four because clear_results and append_result change them together.
 */
#include "scrape/shared_state.h"

#include <utility>

namespace vardelle::scrape {

std::string SharedState::search_keyword() const {
    std::lock_guard lock(m_mutex);
    // Returned by value so the caller's string stays valid once the lock is released.
    return m_search_keyword;
}

void SharedState::set_search_keyword(std::string keyword) {
    std::lock_guard lock(m_mutex);
    m_search_keyword = std::move(keyword);
}

void SharedState::clear_results() {
    std::lock_guard lock(m_mutex);
    m_result_urls.clear();
    m_result_titles.clear();
    m_result_authors.clear();
    m_result_genres.clear();
}

void SharedState::append_result(ResultEntry entry) {
    std::lock_guard lock(m_mutex);
    m_result_titles.push_back(std::move(entry.title));
    m_result_urls.push_back(std::move(entry.url));
    m_result_authors.push_back(std::move(entry.author));
    m_result_genres.push_back(std::move(entry.genre));
}

std::size_t SharedState::result_count() const {
    std::lock_guard lock(m_mutex);
    return m_result_urls.size();
}

std::optional<ResultEntry> SharedState::result_entry(std::int64_t number) const {
    std::lock_guard lock(m_mutex);
    // Numbers count from 1: with three entries, 0 and 4 give nothing and 3 reads index 2. The
    // unsigned cast comes only after negatives are ruled out.
    if (number < 1 || static_cast<std::uint64_t>(number) > m_result_urls.size()) {
        return std::nullopt;
    }
    const auto index = static_cast<std::size_t>(number - 1);
    return ResultEntry{m_result_urls[index], m_result_titles[index], m_result_authors[index],
                       m_result_genres[index]};
}

std::vector<ResultEntry> SharedState::results() const {
    std::lock_guard lock(m_mutex);
    std::vector<ResultEntry> copy;
    copy.reserve(m_result_urls.size());
    for (std::size_t i = 0; i < m_result_urls.size(); ++i) {
        copy.push_back(
            {m_result_urls[i], m_result_titles[i], m_result_authors[i], m_result_genres[i]});
    }
    return copy;
}

}  // namespace vardelle::scrape
