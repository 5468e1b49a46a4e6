// Writes the seeds of the EPUB reader's fuzz target into the directory given as the only
// argument: a small book of our own writer's, the fixture books of data/epub and a few
// hostile ones, each as a ZIP and as entries written out (epub_fuzz_input.h).

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "book/writer/book_file.h"
#include "tests/book/epub_fixture.h"
#include "tests/book/reader/epub_fuzz_input.h"
#include "tests/book/test_files.h"
#include "tests/support/seed_writer.h"

namespace {

namespace book = vardelle::book;
namespace fs = std::filesystem;
namespace test_support = vardelle::book::test_support;
using vardelle::book::fuzzing::FuzzEntry;

// Our writer's book of three chapters, one failed, as a ZIP.
std::string our_book(const test_support::TempFolder& folder) {
    using Chapter = test_support::WrittenChapter;
    // The book is written to disk by the program's own writer and read back as bytes.
    const fs::path target = folder / "ours.epub";
    // The title holds & and < so the seed carries escaped metadata, and the second chapter is
    // marked as failed.
    const std::string failure = test_support::write_book_file(
        target, book::BookFormat::epub, {"雾港纪事 & <续>", "林晚", "玄幻"},
        std::vector<Chapter>{{"第一章 雾起", "    第一段。\r\n    第二段 & <三>。\r\n"},
                             {"第二章 失败", "", false},
                             {"第三章", "    完。\r\n"}});
    // An empty string stands for failure, which main reports.
    return failure.empty() ? test_support::read_file(target) : std::string();
}

// Copies the test helper's entries into the fuzz input's entry type, name and bytes only.
std::vector<FuzzEntry> as_fuzz_entries(const std::vector<test_support::ZipEntry>& entries) {
    std::vector<FuzzEntry> converted;
    for (const test_support::ZipEntry& entry : entries)
        converted.push_back({entry.name, entry.bytes});
    return converted;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the seed directory; exit code 2 for a usage error, 1 for a seed that
    // cannot be made.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_DIRECTORY\n", argv[0]);
        return 2;
    }
    fs::create_directories(argv[1]);
    vardelle::test::SeedWriter seeds(argv[1]);
    const test_support::TempFolder folder;

    // Without our own book there is no run worth seeding, so the program stops.
    const std::string ours = our_book(folder);
    if (ours.empty()) {
        std::fprintf(stderr, "cannot write our own book\n");
        return 1;
    }
    // Our own book is seeded only as a ZIP.
    seeds.write("ours.epub", ours);
    std::vector<std::pair<std::string, std::vector<test_support::ZipEntry>>> books;
    // Fixture folders are read as entries, unzipped.
    for (const char* fixture : {"ncx_only", "nested_nav"}) {
        books.emplace_back(fixture,
                           test_support::folder_entries(test_support::fixture_folder(fixture)));
    }
    // Markup that is not well-formed XML: unclosed elements, a bare & and &nbsp; with no DTD to
    // declare it.
    books.emplace_back(
        "tag_soup",
        test_support::plain_epub(
            {{"a.xhtml", "<html><body><h1>汤</h1><p>a&nbsp;b<p>c & d<br>e<table><tr><td>f"},
             {"b.xhtml", test_support::xhtml("<pre> x\n  y</pre><h2>乙</h2>")}}));
    // Entities declared in an internal DTD, one in terms of another, plus &mdash;, which that DTD
    // does not declare.
    books.emplace_back(
        "entities",
        test_support::plain_epub({{"a.xhtml",
                                   "<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY a \"甲\">"
                                   "<!ENTITY b \"&a;&a;&a;\">]><html><body><p>&a;&b;&mdash;</p>"
                                   "</body></html>"}}));
    // Each of these books is seeded twice: as the entry text split_entries reads back, and as a
    // ZIP written through a temporary file.
    for (const auto& [name, entries] : books) {
        seeds.write(name + ".entries",
                    vardelle::book::fuzzing::joined_entries(as_fuzz_entries(entries)));
        const fs::path zipped = folder / (name + ".epub");
        // A non-empty reason from write_zip stops the program before a partial seed set is left.
        if (const std::string reason = test_support::write_zip(zipped, entries); !reason.empty()) {
            std::fprintf(stderr, "cannot zip %s: %s\n", name.c_str(), reason.c_str());
            return 1;
        }
        seeds.write(name + ".epub", test_support::read_file(zipped));
    }
    // The exit status is whatever the seed writer reports for all its writes.
    return seeds.status();
}
