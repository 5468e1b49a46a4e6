#pragma once
#include <string>
#include <string_view>

namespace vardelle::scrape {

// The keyword's form for the search URL: its UTF-8 bytes, every one written as "%" and two
// upper-case hexadecimal digits (letters, digits and spaces too; never "+").
std::string url_escape(std::string_view gbk_text);

}  // namespace vardelle::scrape
