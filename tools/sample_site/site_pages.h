#pragma once
// The pages of the sample site, as the real site and its search service lay them out.
// Inputs are UTF-8; search pages come out as UTF-8, book and chapter pages as GBK.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardelle::sample_site {

// One hit of a search result page. A field left empty (nullopt) is left out of the page
// with its whole block, as the service does for a book that lacks it.
struct SearchPageHit {
    std::string url;
    std::string title;
    std::optional<std::string> author;
    std::optional<std::string> category;
    std::optional<std::string> update_time;
    std::optional<std::string> latest_chapter;
    std::string latest_chapter_url;
};

struct SearchPage {
    std::string keyword;
    // The number shown in the total line ("1,234"); no total line when empty.
    std::optional<std::string> total_text;
    std::vector<SearchPageHit> hits;
};

struct ChapterLink {
    std::string href;
    std::string name;
};

// 1234567 gives "1,234,567".
std::string with_thousands_separators(std::int64_t value);

std::string render_search_page(const SearchPage& page);
// One "<dd>" entry per line.
std::string render_book_page(std::string_view title, std::string_view author,
                             const std::vector<ChapterLink>& chapters);
// The content block: each paragraph indented by four "&nbsp;", paragraphs joined by
// "<br />" CR LF "<br />", then "</div>", CR LF and a "<script>".
std::string render_chapter_page(std::string_view book_title, std::string_view chapter_name,
                                const std::vector<std::string>& paragraphs);

}  // namespace vardelle::sample_site
