/*
 * Checks resolve_archive_path, which turns a link found in one archive entry into the name of the
 * entry it points to. The link is taken relative to the linking entry's folder, percent-decoded,
 * stripped of fragment and query, and its dot segments are folded. It gives no name for links that
 * leave the archive or are malformed.
 */
#include "book/reader/archive_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vardelle::book {
namespace {

struct PathCase {
    const char* from;
    const char* href;
    // No value means the link must name no entry at all.
    std::optional<std::string> expected;
};

TEST(ArchivePath, ResolvesLinksToEntryNames) {
    // A leading slash starts from the archive's root, and a bare fragment points back at the
    // linking entry. The linking entry's own path is folded and decoded as well, as "a/../b" and
    // "a%20b" show.
    const PathCase cases[] = {
        {"OEBPS/content.opf", "c1.xhtml", "OEBPS/c1.xhtml"},
        {"content.opf", "Text/c1.xhtml", "Text/c1.xhtml"},
        {"OEBPS/nav/toc.xhtml", "../Text/c%201.xhtml#start", "OEBPS/Text/c 1.xhtml"},
        {"EPUB/nav.xhtml", "text/ch001.xhtml#第一章-起", "EPUB/text/ch001.xhtml"},
        {"EPUB/nav.xhtml", "text/ch001.xhtml#chapter-1", "EPUB/text/ch001.xhtml"},
        {"OPS/p.opf", "c.xhtml#", "OPS/c.xhtml"},
        {"OPS/p.opf", "../c.xhtml#x", "c.xhtml"},
        {"OPS/p.opf", "c.xhtml#a b?c:d@e", "OPS/c.xhtml"},
        {"OPS/p.opf", "c.xhtml#a%41", "OPS/c.xhtml"},
        {"OEBPS/content.opf", "text/第二章.xhtml", "OEBPS/text/第二章.xhtml"},
        {"OEBPS/content.opf", "text/%E7%AC%AC%E4%BA%8C%E7%AB%A0.xhtml", "OEBPS/text/第二章.xhtml"},
        {"OPS dir/p.opf", "a b.xhtml", "OPS dir/a b.xhtml"},
        {"OPS/p.opf", "./a/./b/../c.xhtml", "OPS/a/c.xhtml"},
        {"OPS/p.opf", "c.xhtml?version=2", "OPS/c.xhtml"},
        {"OPS/p.opf", "/root.xhtml", "root.xhtml"},
        {"OPS/p.opf", "#only-a-fragment", "OPS/p.opf"},
        {"第 目录/p.opf", "c.xhtml", "第 目录/c.xhtml"},
        {"a/../b/p.opf", "c.xhtml", "b/c.xhtml"},
        {"a%20b/p.opf", "c.xhtml", "a b/c.xhtml"},
        {"OPS/p.opf", "sub/./c.xhtml", "OPS/sub/c.xhtml"},
        {"OPS/p.opf", "sub//c.xhtml", "OPS/sub/c.xhtml"},
        // Past the root a link keeps its "..": a name that only an entry so named can match.
        {"OPS/p.opf", "../../../etc/passwd", "../../etc/passwd"},
        {"OPS/p.opf", "http://example.com/c.xhtml", std::nullopt},
        {"OPS/p.opf", "mailto:someone@example.com", std::nullopt},
        {"OPS/p.opf", "//example.com/c.xhtml", std::nullopt},
        {"OPS/p.opf", "100%.xhtml", std::nullopt},
        {"OPS/p.opf", "c.xhtml#a%zz", std::nullopt},
        {"OPS/p.opf", "c.xhtml#x#y", std::nullopt},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " + " + c.href);
        // Comparing optionals checks both whether a name was given and which one.
        EXPECT_EQ(resolve_archive_path(c.from, c.href), c.expected);
    }
}

TEST(ArchivePath, RefusesAZeroByteInALink) {
    // The length keeps the zero inside the string; built from the pointer alone, the string would
    // end at "a".
    EXPECT_EQ(resolve_archive_path("OPS/p.opf", std::string("a\0b.xhtml", 9)), std::nullopt);
}

}  // namespace
}  // namespace vardelle::book
