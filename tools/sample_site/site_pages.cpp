/*
 * Renders the site's three page kinds as HTML text. Search pages are assembled line by line
 * through append_line, each line carrying a fixed indent and a CRLF end, and stay UTF-8. Book and
 * chapter pages are concatenated directly and then converted in one pass from UTF-8 to code page
 * 936 by text::utf8_to_cp936. Values go into the markup as given.
 */
#include "tools/sample_site/site_pages.h"

#include "text/codepage.h"

namespace vardelle::sample_site {
namespace {

std::string spaces(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

constexpr std::string_view kCrLf = "\r\n";

// Every line starts with `indent` spaces and ends in CRLF, so the indent is part of the served
// bytes.
void append_line(std::string& page, int indent, std::string_view line) {
    page += spaces(indent);
    page += line;
    page += kCrLf;
}

// Each optional field adds its own paragraph only when it is set; the title link and the closing
// tags are always written.
void append_hit(std::string& page, const SearchPageHit& hit) {
    append_line(page, 8, R"(<div class="result-item result-game-item">)");
    append_line(page, 12, R"(<div class="result-game-item-detail">)");
    append_line(page, 16, R"(<h3 class="result-item-title result-game-item-title">)");
    append_line(page, 20,
                R"(<a cpos="title" href=")" + hit.url + R"(" title=")" + hit.title +
                    R"(" class="result-game-item-title-link" target="_blank">)");
    append_line(page, 24, "<span>" + hit.title + "</span>");
    append_line(page, 20, "</a>");
    append_line(page, 16, "</h3>");
    append_line(page, 16, R"(<div class="result-game-item-info">)");
    if (hit.author) {
        append_line(page, 20, R"(<p class="result-game-item-info-tag">)");
        append_line(page, 24,
                    R"(<span class="result-game-item-info-tag-title preBold">作者：</span>)");
        append_line(page, 60, "<span>");
        // The author name stands alone on its line, between 76 spaces and a CRLF, not inside the
        // span's line.
        append_line(page, 76, *hit.author);
        append_line(page, 68, "</span>");
        append_line(page, 20, "</p>");
    }
    if (hit.category) {
        append_line(page, 20, R"(<p class="result-game-item-info-tag">)");
        append_line(page, 24,
                    R"(<span class="result-game-item-info-tag-title preBold">类型：</span>)");
        append_line(
            page, 28,
            R"(<span class="result-game-item-info-tag-title">)" + *hit.category + "</span>");
        append_line(page, 24, "</p>");
    }
    if (hit.update_time) {
        append_line(page, 20, R"(<p class="result-game-item-info-tag">)");
        append_line(page, 24,
                    R"(<span class="result-game-item-info-tag-title preBold">更新时间：</span>)");
        append_line(
            page, 28,
            R"(<span class="result-game-item-info-tag-title">)" + *hit.update_time + "</span>");
        append_line(page, 20, "</p>");
    }
    if (hit.latest_chapter) {
        append_line(page, 20, R"(<p class="result-game-item-info-tag">)");
        append_line(page, 24,
                    R"(<span class="result-game-item-info-tag-title preBold">最新章节：</span>)");
        append_line(page, 60,
                    R"(<a cpos="newchapter" href=")" + hit.latest_chapter_url +
                        R"(" class="result-game-item-info-tag-item" target="_blank">)" +
                        *hit.latest_chapter + "</a>");
        append_line(page, 20, "</p>");
    }
    append_line(page, 16, "</div>");
    append_line(page, 12, "</div>");
    append_line(page, 8, "</div>");
}

}  // namespace

// Groups digits in threes from the right: 1234 gives "1,234", 123456 gives "123,456" and 25 stays
// "25".
std::string with_thousands_separators(std::int64_t value) {
    const bool negative = value < 0;
    std::string digits = std::to_string(negative ? -value : value);
    std::string grouped;
    // The leading group takes the length's remainder by 3, or a full 3 when the length divides
    // evenly, so no empty group or leading comma appears.
    const std::size_t first_group = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    grouped.append(digits, 0, first_group);
    for (std::size_t i = first_group; i < digits.size(); i += 3) {
        grouped += ',';
        grouped.append(digits, i, 3);
    }
    // The sign goes back in front of the grouped magnitude: -1234 gives "-1,234".
    return negative ? "-" + grouped : grouped;
}

std::string render_search_page(const SearchPage& page) {
    std::string html;
    // Reserves about 3 KB per hit up front so that appending hits rarely reallocates.
    html.reserve(4096 + page.hits.size() * 3072);
    append_line(html, 0, "<!DOCTYPE html>");
    append_line(
        html, 0,
        R"(<html><head><meta charset="utf-8"><title>)" + page.keyword + "_站内搜索</title></head>");
    append_line(html, 0, "<body>");
    append_line(html, 4, R"(<div class="search-result">)");
    // Without total_text the count paragraph is left out entirely.
    if (page.total_text) {
        append_line(html, 8, R"(<p class="result-count">)");
        append_line(
            html, 1,
            R"(<span class="support-text-top">为您找到相关结果)" + *page.total_text + "个</span>");
        append_line(html, 8, "</p>");
    }
    append_line(html, 8, R"(<div class="result-list">)");
    for (const SearchPageHit& hit : page.hits) {
        append_hit(html, hit);
    }
    append_line(html, 8, "</div>");
    append_line(html, 4, "</div>");
    append_line(html, 0, "</body></html>");
    return html;
}

std::string render_book_page(std::string_view title, std::string_view author,
                             const std::vector<ChapterLink>& chapters) {
    std::string html;
    html.reserve(1024 + chapters.size() * 64);
    html += "<!DOCTYPE html>\r\n<html><head><meta charset=\"gbk\"><title>";
    html += title;
    html += "</title></head>\r\n<body>\r\n<div id=\"info\"><h1>";
    html += title;
    html += "</h1><p>作者：";
    html += author;
    html += "</p></div>\r\n<div id=\"list\">\r\n<dl>\r\n<dt>《";
    html += title;
    html += "》正文</dt>\r\n";
    for (const ChapterLink& chapter : chapters) {
        html += "<dd><a href=\"";
        html += chapter.href;
        html += "\">";
        html += chapter.name;
        html += "</a></dd>\r\n";
    }
    html += "</dl>\r\n</div>\r\n</body></html>\r\n";
    // The whole page, markup included, is converted at once, so the title, author and chapter
    // names must be UTF-8 on the way in.
    return text::utf8_to_cp936(html);
}

std::string render_chapter_page(std::string_view book_title, std::string_view chapter_name,
                                const std::vector<std::string>& paragraphs) {
    std::string html;
    std::size_t size = 1024;
    for (const std::string& paragraph : paragraphs) {
        // The 48 bytes per paragraph cover its two-break separator and four non-breaking-space
        // entities (38 bytes) with room over.
        size += paragraph.size() + 48;
    }
    html.reserve(size);
    html += "<!DOCTYPE html>\r\n<html><head><meta charset=\"gbk\"><title>";
    html += chapter_name;
    html += "_";
    html += book_title;
    html += "</title></head>\r\n<body>\r\n<div class=\"bookname\"><h1>";
    html += chapter_name;
    html += "</h1></div>\r\n<div id=\"content\">";
    // Paragraphs are separated by two line breaks instead of being wrapped in elements, and each
    // opens with four non-breaking spaces.
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0) {
            html += "<br />\r\n<br />";
        }
        html += "&nbsp;&nbsp;&nbsp;&nbsp;";
        html += paragraphs[i];
    }
    html += "</div>\r\n<script>read3();</script>\r\n<div class=\"bottem\">返回书页</div>\r\n";
    html += "</body></html>\r\n";
    // Converted as a whole like the book page; for the huge chapter this turns about 4.5 MiB of
    // UTF-8 into a GBK page of at least 3 MiB.
    return text::utf8_to_cp936(html);
}

}  // namespace vardelle::sample_site
