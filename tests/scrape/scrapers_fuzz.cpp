// libFuzzer target: any page bytes through the search, catalogue and chapter scrapers,
// without the network. Aborts when a property fails:
//   - each hit carries its title match's address and title, and no field crosses a line;
//   - without the total line's marker the hit count is 0;
//   - the catalogue's count is its entry count, and every entry reads, by both reads;
//   - a page without "<script>" gives no chapter text; nothing after a zero byte counts;
//     the text is the one the content expression finds over the whole page.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scrape/chapter_catalogue.h"
#include "scrape/chapter_text.h"
#include "scrape/search_results.h"
#include "text/gbk_text.h"
#include "text/regex_object.h"
#include "whole_page_cleaning.h"

namespace {

namespace scrape = vardelle::scrape;
using vardelle::text::ascii_lower;

constexpr std::size_t kMaxInput = 64 * 1024;

void check(bool property, const char* what) {
    if (!property) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// No expression lets a field cross a line feed, and a GBK trail byte is never one.
bool one_line(std::string_view field) {
    return field.find('\n') == std::string_view::npos && field.find('\0') == std::string_view::npos;
}

void check_search_page(std::string_view page, std::string_view lowered) {
    const std::vector<scrape::SearchHit> hits = scrape::scrape_search_hits(page);
    vardelle::text::RegexObject titles;
    titles.create(scrape::search_title_expression(), std::string(page));
    check(hits.size() == static_cast<std::size_t>(titles.match_count()), "one hit per title match");
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const scrape::SearchHit& hit = hits[i];
        const int match = static_cast<int>(i) + 1;
        check(hit.url == titles.submatch_text(match, 1) &&
                  hit.title == titles.submatch_text(match, 2),
              "a hit carries its title match's address and title");
        for (const std::string* field : {&hit.url, &hit.title, &hit.author, &hit.category,
                                         &hit.update_time, &hit.latest_chapter}) {
            check(one_line(*field), "no field crosses a line");
        }
    }
    const std::int32_t hit_count = scrape::scrape_hit_count(page);
    if (lowered.find("support-text-top") == std::string_view::npos) {
        check(hit_count == 0, "a page without a total line counts no hits");
    }
    if (hit_count >= 0) check(scrape::page_count_for(hit_count) >= 0, "page count not negative");
}

void check_catalogue(std::string_view page, std::string_view lowered) {
    const scrape::ChapterCatalogue catalogue{std::string(page)};
    const std::vector<scrape::ChapterEntry> entries = scrape::scrape_chapter_entries(page);
    check(catalogue.size() >= 0 && static_cast<std::size_t>(catalogue.size()) == entries.size(),
          "the catalogue's size is its entry count");
    if (lowered.find("</a></dd>") == std::string_view::npos) {
        check(entries.empty(), "a page without an entry's end lists nothing");
    }
    scrape::ChapterEntry reused{"stale href", "stale name"};
    for (int number = 1; number <= catalogue.size(); ++number) {
        const scrape::ChapterEntry& entry = entries[static_cast<std::size_t>(number) - 1];
        check(catalogue.entry(number) == entry, "an entry reads the same each time");
        catalogue.read_entry(number, reused);
        check(reused == entry, "an entry reads the same into a reused one");
        check(one_line(entry.href) && one_line(entry.name), "an entry stays on its line");
    }
    for (const int number : {0, -1, catalogue.size() + 1, INT_MIN, INT_MAX}) {
        check(catalogue.entry(number) == scrape::ChapterEntry{}, "no entry outside the list");
        catalogue.read_entry(number, reused);
        check(reused == scrape::ChapterEntry{}, "no entry outside the list into a reused one");
    }
}

void check_chapter_text(std::string_view page, std::string_view lowered) {
    const std::string text = scrape::clean_chapter_text(std::string(page));
    check(text == scrape::test_support::whole_page_chapter_text(page),
          "the content block alone cleans as the whole page does");
    check(text.find('\0') == std::string::npos, "chapter text holds no zero byte");
    check(text.size() <= page.size(), "chapter text no longer than its page");
    if (lowered.find("<script>") == std::string_view::npos) {
        check(text.empty(), "a page without \"<script>\" has no chapter text");
    }
    const std::size_t zero = page.find('\0');
    if (zero != std::string_view::npos) {
        check(scrape::clean_chapter_text(std::string(page.substr(0, zero))) == text,
              "nothing after a zero byte counts");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    // Marker searches ignore case as the expressions do; the page ends at a zero byte.
    const std::string lowered = ascii_lower(page.substr(0, page.find('\0')));
    check_search_page(page, lowered);
    check_catalogue(page, lowered);
    check_chapter_text(page, lowered);
    return 0;
}
