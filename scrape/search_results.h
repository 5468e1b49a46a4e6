#pragma once
// Taking a site-search result page (GBK text) apart: the hits and the reported total.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardelle::scrape {

struct SearchHit {
    std::string url;  // the book page
    std::string title;
    std::string author;
    std::string category;
    std::string update_time;
    std::string latest_chapter;

    bool operator==(const SearchHit&) const = default;
};

// The six expressions, as GBK.
const std::string& search_title_expression();
const std::string& search_author_expression();
const std::string& search_category_expression();
const std::string& search_update_expression();
const std::string& search_latest_expression();
const std::string& search_total_expression();

// One hit per title match, in page order. Each other expression runs once over the whole
// page and each of its matches goes to the hit whose title match it follows, so a hit
// that lacks a field gets an empty text there without shifting the fields of the hits
// after it. Only the first such match counts for a hit.
std::vector<SearchHit> scrape_search_hits(std::string_view page_text);

// The reported number of hits: the total line's text without its "," read by the
// text-to-integer rule; 0 without a total line.
std::int32_t scrape_hit_count(std::string_view page_text);

// Ten hits a page, truncated toward zero: 9 give 0, 25 give 2.
std::int32_t page_count_for(std::int32_t hit_count);

}  // namespace vardelle::scrape
