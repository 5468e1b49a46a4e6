#pragma once
// What one chapter page takes while a download cleans it: the page, the UTF-8 form of its
// content block (which the matcher reads, the page beside it) and its cleaned text, all
// alive at once.

#include <cstddef>
#include <string>

namespace vardelle::hostile_site {

struct PageForms {
    std::size_t page_bytes = 0;
    std::size_t utf8_bytes = 0;  // of the content block
    std::size_t cleaned_bytes = 0;

    std::size_t all_bytes() const { return page_bytes + utf8_bytes + cleaned_bytes; }
};

// The forms of `page` (GBK), made by the very conversions a download uses.
PageForms forms_of(std::string page);

}  // namespace vardelle::hostile_site
