#pragma once
// The line a list of hits shows for one hit: the hit with some of its paragraph either
// side, on one line however many line breaks the hit crosses.

#include <cstddef>
#include <string>
#include <string_view>

#include "find/find_words.h"

namespace vardelle::find {

// Characters shown before a hit and after it, at most.
inline constexpr std::size_t kCharactersBefore = 20;
inline constexpr std::size_t kCharactersAfter = 40;

struct HitLine {
    std::string text;  // UTF-8
    // Where the hit is in `text`, in bytes.
    TextSpan mark;
    bool operator==(const HitLine&) const = default;
};

// The line around `hit` in `text` (a chapter's text, UTF-8): from the start of the hit's
// paragraph or kCharactersBefore characters before it, to the end of the paragraph the
// hit ends in or kCharactersAfter characters after it, "…" where the paragraph goes on.
// Each run of white space shows as one space, and none at either end.
HitLine hit_line(std::string_view text, TextSpan hit);

}  // namespace vardelle::find
