#include "scrape/search_results.h"

#include <algorithm>
#include <optional>

#include "text/codepage.h"
#include "text/gbk_text.h"
#include "text/regex_object.h"

namespace vardelle::scrape {
namespace {

std::string spaces(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

// One expression's run over the page: each match's whole text and its group 1.
struct ExpressionMatches {
    std::vector<std::string> texts;
    std::vector<std::string> values;
};

ExpressionMatches run_field_expression(const std::string& expression, std::string_view page_text) {
    text::RegexObject regex;
    regex.create(expression, std::string(page_text));
    ExpressionMatches matches;
    const int count = regex.match_count();
    for (int i = 1; i <= count; ++i) {
        matches.texts.push_back(regex.match_text(i));
        matches.values.push_back(regex.submatch_text(i, 1));
    }
    return matches;
}

// Where each match starts in `subject`. Matches come left to right without overlapping,
// and the same text earlier on would have matched first, so searching each one from the
// end of the one before finds its own place. Nothing when a text is not found there,
// which happens when the page holds bytes that the expression object read as "?".
std::optional<std::vector<int>> place_matches(std::string_view subject,
                                              const std::vector<std::string>& texts) {
    std::vector<int> positions;
    positions.reserve(texts.size());
    int from = 1;
    for (const std::string& text : texts) {
        const int found = text::text_find(subject, text, from);
        if (found < 0) {
            return std::nullopt;
        }
        positions.push_back(found);
        from = found + static_cast<int>(text.size());
    }
    return positions;
}

// The start of every title match followed by the starts of every field's matches, all in
// the same text; nothing when any match cannot be placed in it.
std::optional<std::vector<std::vector<int>>> place_all(
    std::string_view subject, const std::vector<std::string>& title_texts,
    const std::vector<ExpressionMatches>& fields) {
    std::vector<std::vector<int>> placed;
    std::optional<std::vector<int>> titles = place_matches(subject, title_texts);
    if (!titles) {
        return std::nullopt;
    }
    placed.push_back(std::move(*titles));
    for (const ExpressionMatches& field : fields) {
        std::optional<std::vector<int>> positions = place_matches(subject, field.texts);
        if (!positions) {
            return std::nullopt;
        }
        placed.push_back(std::move(*positions));
    }
    return placed;
}

// Each field match goes to the hit whose title match starts before it (the last such
// one), unless that hit already has one; matches before the first title belong to none.
void assign_by_place(const std::vector<int>& title_positions, const std::vector<int>& positions,
                     const ExpressionMatches& field, std::vector<SearchHit>& hits,
                     std::string SearchHit::*member) {
    std::vector<bool> taken(hits.size(), false);
    for (std::size_t j = 0; j < positions.size(); ++j) {
        const auto after =
            std::upper_bound(title_positions.begin(), title_positions.end(), positions[j]);
        if (after == title_positions.begin()) {
            continue;
        }
        const auto hit = static_cast<std::size_t>(after - title_positions.begin() - 1);
        if (!taken[hit]) {
            taken[hit] = true;
            hits[hit].*member = field.values[j];
        }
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
    std::vector<SearchHit> hits;
    std::vector<std::string> title_texts;
    {
        text::RegexObject title_regex;
        title_regex.create(search_title_expression(), std::string(page_text));
        const int count = title_regex.match_count();
        for (int i = 1; i <= count; ++i) {
            title_texts.push_back(title_regex.match_text(i));
            SearchHit& hit = hits.emplace_back();
            hit.url = title_regex.submatch_text(i, 1);
            hit.title = title_regex.submatch_text(i, 2);
        }
    }
    // Each expression runs once over the whole page.
    std::vector<ExpressionMatches> fields;
    fields.push_back(run_field_expression(search_author_expression(), page_text));
    fields.push_back(run_field_expression(search_category_expression(), page_text));
    fields.push_back(run_field_expression(search_update_expression(), page_text));
    fields.push_back(run_field_expression(search_latest_expression(), page_text));
    std::string SearchHit::*const members[] = {&SearchHit::author, &SearchHit::category,
                                               &SearchHit::update_time, &SearchHit::latest_chapter};

    // Matches are placed in the page itself, or, when it holds bytes the expression objects
    // read as "?", in the page as they read it.
    std::optional<std::vector<std::vector<int>>> placed = place_all(page_text, title_texts, fields);
    if (!placed) {
        const std::string as_read = text::utf8_to_cp936(text::cp936_to_utf8(page_text));
        placed = place_all(as_read, title_texts, fields);
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (placed) {
            assign_by_place((*placed)[0], (*placed)[f + 1], fields[f], hits, members[f]);
        } else {
            // FIXME: a match that cannot be placed at all leaves pairing by number.
            for (std::size_t i = 0; i < hits.size() && i < fields[f].values.size(); ++i) {
                hits[i].*members[f] = fields[f].values[i];
            }
        }
    }
    return hits;
}

std::int32_t scrape_hit_count(std::string_view page_text) {
    text::RegexObject total_regex;
    total_regex.create(search_total_expression(), std::string(page_text));
    const std::string count_text = text::text_replace_all(total_regex.submatch_text(1, 1), ",", "");
    return text::text_to_int(count_text);
}

std::int32_t page_count_for(std::int32_t hit_count) {
    return static_cast<std::int32_t>(static_cast<double>(hit_count) / 10.0);
}

}  // namespace vardelle::scrape
