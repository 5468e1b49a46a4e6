/*
 * Runs the chapter expression once over the page through a RegexObject and reads matches from it
 * on demand. Capture group 1 of each match is the href and group 2 is the name.
 * scrape_chapter_entries collects every match in order, and chapter_address only joins the base
 * and the href.
 */
#include "scrape/chapter_catalogue.h"

#include <algorithm>
#include <utility>

namespace vardelle::scrape {

const std::string& chapter_expression() {
    static const std::string expression = R"re(<dd>.*?<a.*?href="(.*?)">(.*?)</a></dd>)re";
    return expression;
}

ChapterCatalogue::ChapterCatalogue(std::string page_text) {
    m_regex.create(chapter_expression(), std::move(page_text));
    // Clamping keeps size() at zero or above, so a negative match count makes every listing loop
    // run zero times.
    m_count = std::max(m_regex.match_count(), 0);
}

ChapterEntry ChapterCatalogue::entry(int number) const {
    ChapterEntry entry;
    read_entry(number, entry);
    return entry;
}

void ChapterCatalogue::read_entry(int number, ChapterEntry& into) const {
    m_regex.read_submatch(number, 1, into.href);
    m_regex.read_submatch(number, 2, into.name);
}

std::vector<ChapterEntry> scrape_chapter_entries(std::string_view page_text) {
    const ChapterCatalogue catalogue{std::string(page_text)};
    std::vector<ChapterEntry> entries;
    // Reserving the known count lets the loop below fill the vector without reallocating.
    entries.reserve(static_cast<std::size_t>(catalogue.size()));
    for (int i = 1; i <= catalogue.size(); ++i) {
        entries.push_back(catalogue.entry(i));
    }
    return entries;
}

std::string chapter_address(std::string_view site_base_url, std::string_view href) {
    std::string address;
    address.reserve(site_base_url.size() + href.size());
    address.append(site_base_url);
    // No separator is inserted: base "site" with href "/1.html" gives "site/1.html".
    address.append(href);
    return address;
}

}  // namespace vardelle::scrape
