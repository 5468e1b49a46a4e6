#pragma once
// The lines that begin a chapter in a text file from any writer.
//
// A heading is a short line (at most kMaxHeadingChars characters once trimmed) of one of
// these forms, alone or followed by a separator (a space, a tab, an ideographic space, a
// colon, a full stop, "、", "·" or a dash) and a title:
//
//     第…章  第…节  第…回  第…卷   with Chinese numerals (零〇一二两三四五六七八九十百千万,
//                                  壹贰叁肆伍陆柒捌玖拾佰仟) or digits (also full-width)
//     序章   楔子   番外 (a number may follow: 番外一, 番外2)
//     Chapter N   (any letter case, N in digits)
//
// The length bound and the separator keep prose out: "第二天清晨，…" and
// "第三章里说的那件事" begin like headings but are not.

#include <cstddef>
#include <string_view>

namespace vardelle::book {

inline constexpr std::size_t kMaxHeadingChars = 40;

// `line` (UTF-8) without spaces, tabs and ideographic spaces at either end.
std::string_view trim_blanks(std::string_view line);

// Whether `line` (UTF-8, blanks at either end allowed) is a chapter heading. Not UTF-8
// is never one.
bool is_chapter_heading(std::string_view line);

}  // namespace vardelle::book
