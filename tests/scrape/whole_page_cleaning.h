#pragma once
// The chapter text as the content expression finds it over the whole page, then cleaned:
// what clean_chapter_text must give byte for byte, though it matches over the content
// block alone.

#include <string>
#include <string_view>

#include "scrape/chapter_text.h"
#include "text/gbk_text.h"
#include "text/regex_object.h"

namespace vardelle::scrape::test_support {

inline std::string whole_page_chapter_text(std::string_view page_text) {
    text::RegexObject regex;
    text::RegexOptions options;
    options.quote_escape = true;
    regex.create(content_expression(), std::string(page_text), options);
    std::string cleaned = regex.match_text(1);
    for (const CleaningStep& step : chapter_cleaning_steps()) {
        text::text_replace_all_in_place(cleaned, step.replaced, step.replacement);
    }
    return cleaned;
}

}  // namespace vardelle::scrape::test_support
