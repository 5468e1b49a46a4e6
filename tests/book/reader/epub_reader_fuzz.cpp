// libFuzzer target: any input opened as an EPUB (epub_fuzz_input.h says how it becomes a
// ZIP) and every chapter read. Aborts when a property fails:
//   - a book that opens has a title and a name for every chapter, in UTF-8 without line
//     breaks;
//   - a chapter's text is lines of four spaces, then something other than white space,
//     then CR LF, in UTF-8; its only line breaks end lines, and it holds no other control
//     character but tab;
//   - an error names the file it is about;
//   - the chapters read together (a search's way) are the chapters read one by one.
// Documents are limited to 4 MiB here (32 MiB in the program): an input of a few
// kilobytes can hold a bomb, and the limit is what is fuzzed, not how fast 32 MiB inflate.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "book/reader/epub_source.h"
#include "tests/book/reader/epub_fuzz_input.h"
#include "text/utf8.h"

namespace {

namespace book = vardelle::book;
using vardelle::text::is_utf8;

constexpr std::size_t kMaxInput = 256 * 1024;
constexpr const char* kFileName = "fuzz.epub";

void check(bool property, const char* what) {
    if (!property) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

bool is_name(std::string_view name) {
    return !name.empty() && is_utf8(name) && name.find_first_of("\r\n") == std::string_view::npos;
}

void check_text(std::string_view text) {
    check(is_utf8(text), "a chapter's text is UTF-8");
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        check(end != std::string_view::npos, "each line ends in CR LF");
        const std::string_view line = text.substr(0, end);
        check(line.starts_with("    ") && line.size() > 4, "each line is indented and holds text");
        check(line[4] != ' ' && line[4] != '\t', "the indent is four spaces");
        for (const char c : line) {
            check(static_cast<unsigned char>(c) >= 0x20 || c == '\t',
                  "no line break or control character inside a line");
        }
        text.remove_prefix(end + 2);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string archive(input);
    if (!input.starts_with("PK")) {
        archive = book::fuzzing::packed_zip(book::fuzzing::split_entries(input));
        if (archive.empty()) return 0;
    }
    book::EpubLimits limits;
    limits.document_bytes = 4 << 20;
    limits.text_bytes = 4 << 20;
    auto opened = book::open_epub_in_memory(std::move(archive), kFileName, limits);
    if (!opened) {
        check(opened.error().file == kFileName, "an error names the file");
        return 0;
    }
    book::BookSource& source = **opened;
    check(is_name(source.info().title), "a book has a title");
    check(is_utf8(source.info().author) &&
              source.info().author.find_first_of("\r\n") == std::string::npos,
          "the author is one line");
    std::vector<std::size_t> every;
    std::vector<std::string> alone;
    for (std::size_t i = 0; i < source.info().chapters.size(); ++i) {
        check(is_name(source.info().chapters[i].name), "every chapter has a name");
        const auto text = source.chapter_text(i);
        if (text) {
            check_text(*text);
        } else {
            check(text.error().file == kFileName, "a chapter's error names the file");
        }
        every.push_back(i);
        alone.push_back(text ? *text : "\n" + text.error().message());
    }
    std::size_t next = 0;
    source.chapter_texts(every, [&](std::size_t index, auto text) {
        check(index == next++, "chapters read together come in the order asked");
        check((text ? *text : "\n" + text.error().message()) == alone[index],
              "a chapter read together is the chapter read alone");
        return true;
    });
    check(next == every.size(), "every chapter asked for is read together");
    return 0;
}
