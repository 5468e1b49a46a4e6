#include "scrape/url_escape.h"

#include <gtest/gtest.h>

namespace vardelle::scrape {
namespace {

TEST(UrlEscape, EscapesEveryUtf8Byte) {
    EXPECT_EQ(url_escape("\xD0\xA1\xCB\xB5"), "%E5%B0%8F%E8%AF%B4");  // 小说
    EXPECT_EQ(url_escape("a b"), "%61%20%62");
    EXPECT_EQ(url_escape(""), "");
    EXPECT_EQ(url_escape("+/\n"), "%2B%2F%0A");
    EXPECT_EQ(url_escape(std::string("k\0w", 3)), "%6B");
    // An invalid GBK byte becomes "?" before escaping.
    EXPECT_EQ(url_escape("\xFF"), "%3F");
}

}  // namespace
}  // namespace vardelle::scrape
