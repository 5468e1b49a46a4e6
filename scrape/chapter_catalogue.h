#pragma once
// Taking a book page (GBK text) apart: one entry per "<dd>" chapter link, in page order.

#include <string>
#include <string_view>
#include <vector>

#include "text/regex_object.h"

namespace vardelle::scrape {

struct ChapterEntry {
    std::string href;  // the link target exactly as written
    std::string name;  // the link text, markup included

    bool operator==(const ChapterEntry&) const = default;
};

// "<dd>.*?<a.*?href="(.*?)">(.*?)</a></dd>", as GBK.
const std::string& chapter_expression();

// The chapter entries of one book page: the expression runs once over the page, then the
// entries are read one at a time, so listing a long book holds no second copy of them.
class ChapterCatalogue {
public:
    // Takes the page: a long book's page is moved in rather than copied.
    explicit ChapterCatalogue(std::string page_text);

    int size() const { return m_count; }
    // Entry `number`, from 1; empty texts outside 1 to size().
    ChapterEntry entry(int number) const;
    // The same, written into `into` so that listing a long book reuses its buffers.
    void read_entry(int number, ChapterEntry& into) const;

private:
    text::RegexObject m_regex;
    int m_count = 0;
};

// Every entry at once.
std::vector<ChapterEntry> scrape_chapter_entries(std::string_view page_text);

// `site_base_url` followed directly by the href, whatever the href holds.
std::string chapter_address(std::string_view site_base_url, std::string_view href);

}  // namespace vardelle::scrape
