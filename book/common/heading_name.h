#pragma once
// A chapter's name as our TXT files hold it on its heading line, in one normal form that
// the writer writes and the reader reads back as that very chapter, and that an update
// compares names by (a name from the site and one read from a file match when their
// forms are equal).
//
// The TXT reader takes a line as a chapter's name only when it directly follows an empty
// line, is not indented (no space, tab or ideographic space first) and is at most
// kMaxHeadingBytes long in the file. So the form has: runs of spaces, tabs, line breaks and
// other ASCII white space as one space; no control characters; no blank (ASCII white space
// or ideographic space) at either end; at most kMaxHeadingBytes once in UTF-8 (cut at a
// character boundary), so it fits in a file of either encoding; and kUntitled for a name
// that is empty then. ASCII bytes below 0x40 never occur inside a GBK character, so the
// work is done on the bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace vardelle::book {

// The longest name line the TXT reader takes, in the file's bytes.
inline constexpr std::size_t kMaxHeadingBytes = 256;

// GBK `name` in the normal form.
std::string heading_name(std::string_view name_gbk);

// Whether GBK `name` is in the normal form already (heading_name would give it back as it
// is), told without making a copy.
bool is_heading_name(std::string_view name_gbk);

}  // namespace vardelle::book
