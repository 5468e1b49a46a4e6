#pragma once
// The conventions of the system's working text: GBK (code page 936) byte strings.
//
// Positions count bytes from 1 and a failed search gives -1. A byte of 0x80 or above
// starts a two-byte character, and no search or replacement ever matches starting
// inside one. Counts of "characters" for left/right are counted in bytes, as every
// length in the system is.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardelle::text {

enum class LetterCase { exact, ignore_ascii };

// Length in bytes of the character that starts with `lead`: 2 for a byte of 0x80 or
// above (a lead byte at the very end of the text still counts as one byte there).
inline int gbk_char_length(unsigned char lead) { return lead >= 0x80 ? 2 : 1; }

// 1-based byte position of the first occurrence of `needle` that starts at a character
// boundary at or after `start` (a start below 1 counts as 1); -1 when there is none or
// `needle` is empty.
int text_find(std::string_view haystack, std::string_view needle, int start = 1,
              LetterCase letter_case = LetterCase::exact);

bool text_contains(std::string_view haystack, std::string_view needle,
                   LetterCase letter_case = LetterCase::exact);

// Every occurrence replaced, left to right, resuming after each replaced occurrence so
// the inserted text is never scanned again. An empty `from` changes nothing.
std::string text_replace_all(std::string_view subject, std::string_view from, std::string_view to,
                             LetterCase letter_case = LetterCase::exact);
// The same on `subject` itself: a long text is rewritten where it lies when `to` is no
// longer than `from`, so it is neither copied nor held twice.
void text_replace_all_in_place(std::string& subject, std::string_view from, std::string_view to,
                               LetterCase letter_case = LetterCase::exact);

// Pieces between separators, empty ones included, except an empty piece after the last
// separator. An empty text gives no pieces; an empty separator gives the whole text.
std::vector<std::string> text_split(std::string_view subject, std::string_view separator);

// Removes spaces and ideographic spaces (0xA1 0xA1) from both ends; tabs, CR and LF stay.
std::string text_trim(std::string_view subject);

// The first n bytes; n of 0 or less gives "", n beyond the length the whole text.
std::string text_left(std::string_view subject, int n);

std::string ascii_lower(std::string_view subject);

// Response bytes as text: the bytes up to, not including, the first zero byte.
std::string bytes_to_text(std::string_view bytes);

// The text-to-integer rule: full-width ASCII counterparts (and the ideographic space)
// become ASCII, then leading white space is skipped, an optional sign taken and
// decimal digits read up to the first other character. No digits give 0; values beyond
// the 32-bit range are clamped to it.
std::int32_t text_to_int(std::string_view subject);

}  // namespace vardelle::text
