#include "scrape/search_results.h"

#include <algorithm>
#include <optional>

#include "text/codepage.h"
#include "text/gbk_text.h"
#include "text/regex_object.h"

namespace vardelle::scrape {
namespace {

std::string spaces(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

// Where each match of an expression starts, as byte offsets into `normalized`: the page as
// the expression object sees it (invalid sequences already turned into "?"), in which every
// match text stands exactly as read back. Matches come left to right without overlapping,
// and the same text earlier on would have matched first, so searching each one from the
// end of the one before finds its own place. Nothing when a text cannot be placed.
std::optional<std::vector<int>> match_positions(const text::RegexObject& regex,
                                                std::string_view normalized) {
    std::vector<int> positions;
    const int count = regex.match_count();
    positions.reserve(static_cast<std::size_t>(std::max(count, 0)));
    int from = 1;
    for (int i = 1; i <= count; ++i) {
        const std::string match = regex.match_text(i);
        const int found = text::text_find(normalized, match, from);
        if (found < 0) {
            return std::nullopt;
        }
        positions.push_back(found);
        from = found + static_cast<int>(match.size());
    }
    return positions;
}

// Runs `expression` over the page and hands group 1 of each match to the hit whose title
// match starts before it (the last such one), unless that hit already has one. Without
// positions the matches pair with the hits by number.
template <typename Field>
void assign_field(std::string_view page_text, std::string_view normalized,
                  const std::string& expression,
                  const std::optional<std::vector<int>>& title_positions,
                  std::vector<SearchHit>& hits, Field field) {
    text::RegexObject regex;
    regex.create(expression, page_text);
    const std::optional<std::vector<int>> positions =
        title_positions ? match_positions(regex, normalized) : std::nullopt;
    if (!positions) {
        for (std::size_t i = 0; i < hits.size(); ++i) {
            hits[i].*field = regex.submatch_text(static_cast<int>(i) + 1, 1);
        }
        return;
    }
    std::vector<bool> taken(hits.size(), false);
    for (std::size_t j = 0; j < positions->size(); ++j) {
        const auto after =
            std::upper_bound(title_positions->begin(), title_positions->end(), (*positions)[j]);
        if (after == title_positions->begin()) {
            continue;  // before the first hit: belongs to no hit
        }
        const auto hit = static_cast<std::size_t>(after - title_positions->begin() - 1);
        if (taken[hit]) {
            continue;
        }
        taken[hit] = true;
        hits[hit].*field = regex.submatch_text(static_cast<int>(j) + 1, 1);
    }
}

}  // namespace

const std::string& search_title_expression() {
    static const std::string expression = text::utf8_to_cp936(
        R"re(<a cpos="title" href="(.*?)" title="(.*?)" class="result-game-item-title-link" target="_blank">)re");
    return expression;
}

const std::string& search_author_expression() {
    static const std::string expression =
        text::utf8_to_cp936("作者：</span>\r\n" + spaces(60) + "<span>\r\n" + spaces(76) +
                            "(.*?)\r\n" + spaces(68) + "</span>\r");
    return expression;
}

const std::string& search_category_expression() {
    static const std::string expression =
        text::utf8_to_cp936("类型：</span>\r\n" + spaces(28) +
                            R"re(<span class="result-game-item-info-tag-title">(.*?)</span>)re" +
                            "\r\n" + spaces(24) + "</p>\r");
    return expression;
}

const std::string& search_update_expression() {
    static const std::string expression = text::utf8_to_cp936(
        "更新时间：</span>\r\n" + spaces(28) +
        R"re(<span class="result-game-item-info-tag-title">(.*?)</span>)re" + "\r");
    return expression;
}

const std::string& search_latest_expression() {
    static const std::string expression = text::utf8_to_cp936(
        "最新章节：</span>\r\n" + spaces(60) +
        R"re(<a cpos="newchapter" href=".*" class="result-game-item-info-tag-item" target="_blank">(.*?)</a>)re");
    return expression;
}

const std::string& search_total_expression() {
    static const std::string expression = text::utf8_to_cp936(
        std::string(R"re( <span class="support-text-top">为您找到相关结果(.*?)个</span>)re") +
        "\r");
    return expression;
}

std::vector<SearchHit> scrape_search_hits(std::string_view page_text) {
    // The page as the expression objects see it, for placing their matches.
    const std::string normalized = text::utf8_to_cp936(text::cp936_to_utf8(page_text));
    text::RegexObject title_regex;
    title_regex.create(search_title_expression(), page_text);
    const std::optional<std::vector<int>> title_positions =
        match_positions(title_regex, normalized);

    std::vector<SearchHit> hits(static_cast<std::size_t>(std::max(title_regex.match_count(), 0)));
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const int match = static_cast<int>(i) + 1;
        hits[i].url = title_regex.submatch_text(match, 1);
        hits[i].title = title_regex.submatch_text(match, 2);
    }
    assign_field(page_text, normalized, search_author_expression(), title_positions, hits,
                 &SearchHit::author);
    assign_field(page_text, normalized, search_category_expression(), title_positions, hits,
                 &SearchHit::category);
    assign_field(page_text, normalized, search_update_expression(), title_positions, hits,
                 &SearchHit::update_time);
    assign_field(page_text, normalized, search_latest_expression(), title_positions, hits,
                 &SearchHit::latest_chapter);
    return hits;
}

std::int32_t scrape_hit_count(std::string_view page_text) {
    text::RegexObject total_regex;
    total_regex.create(search_total_expression(), page_text);
    const std::string count_text = text::text_replace_all(total_regex.submatch_text(1, 1), ",", "");
    return text::text_to_int(count_text);
}

std::int32_t page_count_for(std::int32_t hit_count) {
    return static_cast<std::int32_t>(static_cast<double>(hit_count) / 10.0);
}

}  // namespace vardelle::scrape
