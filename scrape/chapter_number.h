#pragma once
// What a reader would call a chapter's number, read from its name: the evidence an update
// wants before it takes a chapter the site names differently for one the book holds.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vardelle::scrape {

// The number of a chapter named `name` (UTF-8): the N of "第N章" (or 节, 回, 话, 集; a
// volume's "第N卷" is no chapter's number), of "Chapter N" (any letter case), or the
// number the name begins with when a separator or nothing follows it ("12 归来", "十二、",
// "3."), so that "一夜之间" is no chapter 1. N in digits, full-width digits or Chinese
// numerals (零〇一二两三四五六七八九十百千万 and 壹贰叁肆伍陆柒捌玖拾佰仟). Nothing when the
// name gives none.
std::optional<std::int64_t> chapter_number(std::string_view name);

}  // namespace vardelle::scrape
