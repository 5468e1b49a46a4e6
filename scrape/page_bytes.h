#pragma once
#include <algorithm>
#include <string>

namespace vardelle::scrape {

// Response bytes as text, in place: everything from the first zero byte on is dropped.
// Pages can be megabytes, so they are not copied for it.
inline void cut_at_zero_byte(std::string& bytes) {
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
}

}  // namespace vardelle::scrape
