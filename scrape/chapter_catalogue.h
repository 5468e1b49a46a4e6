#pragma once
// Taking a book page (GBK text) apart: one entry per "<dd>" chapter link, in page order.

#include <string>
#include <string_view>
#include <vector>

namespace vardelle::scrape {

struct ChapterEntry {
    std::string href;  // the link target exactly as written
    std::string name;  // the link text, markup included

    bool operator==(const ChapterEntry&) const = default;
};

// "<dd>.*?<a.*?href="(.*?)">(.*?)</a></dd>", as GBK.
const std::string& chapter_expression();

std::vector<ChapterEntry> scrape_chapter_entries(std::string_view page_text);

// `site_base_url` followed directly by the href, whatever the href holds.
std::string chapter_address(std::string_view site_base_url, std::string_view href);

}  // namespace vardelle::scrape
