#include "scrape/chapter_catalogue.h"

#include <algorithm>

#include "text/regex_object.h"

namespace vardelle::scrape {

const std::string& chapter_expression() {
    static const std::string expression = R"re(<dd>.*?<a.*?href="(.*?)">(.*?)</a></dd>)re";
    return expression;
}

std::vector<ChapterEntry> scrape_chapter_entries(std::string_view page_text) {
    text::RegexObject regex;
    regex.create(chapter_expression(), page_text);
    const int count = regex.match_count();
    std::vector<ChapterEntry> entries;
    entries.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 1; i <= count; ++i) {
        entries.push_back({regex.submatch_text(i, 1), regex.submatch_text(i, 2)});
    }
    return entries;
}

std::string chapter_address(std::string_view site_base_url, std::string_view href) {
    std::string address;
    address.reserve(site_base_url.size() + href.size());
    address.append(site_base_url);
    address.append(href);
    return address;
}

}  // namespace vardelle::scrape
