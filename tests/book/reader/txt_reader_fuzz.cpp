// libFuzzer target: any bytes through the TXT splitter and the decoding of every chapter
// it finds, and any line through the heading test. The input's last two bytes choose
// small bounds and the size of each read, so that short inputs reach the cuts of long
// lines and chapters, the parts of a text without headings, the chapter limit and the
// reader's carrying of a line from one read to the next. Aborts when a property fails:
//   - the only errors are of the text itself (no book, unknown encoding, too large);
//   - chapters are named, within the bounds, in file order and within the file;
//   - every chapter's text has each line ending in CR LF.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "book/reader/chapter_headings.h"
#include "book/reader/text_decoder.h"
#include "book/reader/txt_splitter.h"

namespace {

namespace book = vardelle::book;

void check(bool property, const char* what) {
    if (!property) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// Each LF follows a CR and each CR is followed by LF; the text ends in CR LF unless empty.
bool lines_end_in_crlf(std::string_view text) {
    if (text.empty()) return true;
    if (!text.ends_with("\r\n")) return false;
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
         at = text.find_first_of("\r\n", at + 2)) {
        if (text.compare(at, 2, "\r\n") != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t first = data[size - 2];
    const std::uint8_t second = data[size - 1];
    const std::string_view text(reinterpret_cast<const char*>(data), size - 2);

    book::TxtBounds bounds;
    bounds.name_bytes = 4 + first % 61;
    bounds.part_bytes = 8 + (first >> 2) * 8;
    bounds.chapter_bytes = 16 + (second >> 3) * 32;
    bounds.line_bytes = 4 + 2 * (second % 64);
    bounds.chapters = 1 + first % 200;
    const std::size_t read_size = 1 + second % 13;

    const book::ReadAt read =
        [&](std::uint64_t offset, char* into,
            std::size_t wanted) -> vardelle::base::Expected<std::size_t, int> {
        if (offset >= text.size()) return std::size_t{0};
        const std::size_t count = std::min({wanted, read_size, text.size() - offset});
        std::memcpy(into, text.data() + offset, count);
        return count;
    };
    auto split = book::split_txt(read, bounds);
    if (!split) {
        const auto kind = split.error().kind;
        check(kind == book::OpenError::Kind::not_a_book ||
                  kind == book::OpenError::Kind::unknown_encoding ||
                  kind == book::OpenError::Kind::too_large,
              "an error of the text itself");
    } else {
        const book::TxtIndex& index = split->index;
        check(index.chapters.size() <= bounds.chapters, "no more chapters than the bound");
        check(index.spans.size() == index.chapters.size(), "a place for every name");
        const std::uint64_t longest =
            std::max(bounds.chapter_bytes, bounds.part_bytes) + bounds.line_bytes + 4;
        std::uint64_t previous_end = 0;
        for (std::size_t i = 0; i < index.spans.size(); ++i) {
            const book::TxtSpan& span = index.spans[i];
            check(!index.chapters[i].name.empty(), "a chapter has a name");
            check(span.begin <= span.end && span.end <= text.size(),
                  "a chapter lies within the file");
            check(span.begin >= previous_end, "chapters in file order, apart");
            check(span.end - span.begin <= longest, "a chapter within the bounds");
            previous_end = span.end;
            const std::string chapter_text = book::txt_chapter_text(
                text.substr(span.begin, span.end - span.begin), split->decoder);
            check(lines_end_in_crlf(chapter_text), "every line of a chapter ends in CR LF");
        }
    }

    const std::string_view line = text.substr(0, std::min<std::size_t>(text.size(), 400));
    (void)book::is_chapter_heading(line);
    return 0;
}
