#pragma once
// A text file's chapters, found in one pass over its bytes: no more of the file is held
// than one read buffer and the line being looked at, and what is kept is each chapter's
// name and where its text lies in the file. A chapter's text is decoded only when it is
// read (txt_chapter_text).
//
// The encoding, from the bytes: a byte-order mark says UTF-8, UTF-16LE or UTF-16BE (and
// what then does not decode becomes U+FFFD); without one, text that is all valid UTF-8 is
// UTF-8, else text that is all valid GB18030 (a superset of GBK) is GB18030, else the
// encoding is unknown. A file holding a zero byte outside UTF-16 is not text.
//
// Lines end at LF, CR LF or a lone CR. Chapters:
//
// - Our own downloads (book_file.h) begin with the header: a title line, "作者：…",
//   "类型：…", "来源：…" (since downloads record it) and an empty line. Such a file gives its
//   title, author and source, the header is no
//   chapter, and a chapter begins at each name line: a line that directly follows an
//   empty line, is not indented (no space, tab or ideographic space first) and is at most
//   TxtBounds::name_bytes long. Its text runs to the empty line before the next name, which is
//   the writer's separator. The chapter text our writer takes from the site has every
//   paragraph indented, so only the names stand unindented after an empty line.
// - Any other file is split at heading lines (chapter_headings.h); the line is the
//   chapter's name, and its text runs to the next heading. Text before the first heading
//   is a chapter of its own, kPreambleName, when it holds anything but blanks. A file
//   without a single heading is cut into parts of about TxtBounds::part_bytes, at line
//   ends, named "第1部分", "第2部分", … (parts holding only blanks are left out).
//
// Bounds (TxtBounds) keep hostile files in check: a chapter longer than chapter_bytes goes
// on in a further chapter named after it ("…（续1）", cut at a line end); a line longer
// than line_bytes is cut at a character boundary there (the chapter goes on in a further
// one with the rest of the line); more than `chapters` chapters make the file too large.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "book/common/heading_name.h"
#include "book/reader/book_source.h"
#include "book/reader/text_decoder.h"

namespace vardelle::book {

inline constexpr std::string_view kPreambleName = "前言";

struct TxtBounds {
    // Longer lines are never names (nor headings, which are shorter still); our writer
    // keeps every name within it.
    std::size_t name_bytes = kMaxHeadingBytes;
    // The size of a part of a file without headings.
    std::uint64_t part_bytes = 32 * 1024;
    std::uint64_t chapter_bytes = 16 * 1024 * 1024;
    std::size_t line_bytes = 256 * 1024;
    // The index then takes at most a few tens of megabytes.
    std::size_t chapters = 100000;
};
// Where a chapter's text lies: bytes [begin, end) of the file; and, in our own layout,
// where its lines begin (its name line; a continued chapter's text), so that the chapter
// can be copied whole, up to where the next one's begin.
struct TxtSpan {
    std::uint64_t begin;
    std::uint64_t end;
    std::uint64_t block_begin;
};

struct TxtIndex {
    bool own_layout = false;  // one of our own downloads
    std::string title;        // UTF-8, from our own header; empty otherwise
    std::string author;
    std::string genre;
    std::string source;       // the header's "来源：" line, when it has one
    // Each chapter's name (UTF-8, never empty) and where its text lies, in file order.
    std::vector<ChapterInfo> chapters;
    std::vector<TxtSpan> spans;
};

// The chapters found, and the converter that read them, for reading their text.
struct TxtSplit {
    TxtIndex index;
    TextDecoder decoder;
};

// Reads up to `size` bytes at `offset` into `into`: how many (0 at the end), or an errno.
using ReadAt = std::function<base::Expected<std::size_t, int>(std::uint64_t offset, char* into,
                                                              std::size_t size)>;

// The chapters of the text that `read` gives. The errors' file is left empty for the
// caller: not_a_book (zero bytes, or nothing but blanks), unknown_encoding, too_large,
// read_failed.
base::Expected<TxtSplit, OpenError> split_txt(const ReadAt& read, const TxtBounds& bounds = {});

// The text of a chapter from its bytes `raw`: decoded, every line ending in CR LF.
std::string txt_chapter_text(std::string_view raw, TextDecoder& decoder);

}  // namespace vardelle::book
