#include "scrape/chapter_text.h"

#include <algorithm>
#include <utility>

#include "net/web_fetch_object.h"
#include "scrape/details_window_ops.h"
#include "scrape/reader_window_ops.h"
#include "scrape/window_texts.h"
#include "text/gbk_text.h"
#include "text/regex_object.h"

namespace vardelle::scrape {
namespace {

// Applied in this order, each to the result of the one before.
constexpr CleaningStep kCleaningSteps[] = {
    {R"re(<div id="content">&nbsp;&nbsp;&nbsp;&nbsp;)re", "    "},
    {"<br />\r\n<br />", "\r\n"},
    {"&nbsp;", " "},
    {"<script>", ""},
    {"</div>", ""},
};

char lower_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `needle` (lower-case ASCII) first stands in `haystack` from `from` on, ASCII
// letters in either case, as the caseless expression finds it.
std::size_t find_caseless(std::string_view haystack, std::string_view needle, std::size_t from) {
    const auto found = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from),
                                   haystack.end(), needle.begin(), needle.end(),
                                   [](char a, char b) { return lower_letter(a) == b; });
    return found == haystack.end() ? std::string_view::npos
                                   : static_cast<std::size_t>(found - haystack.begin());
}

}  // namespace

std::span<const CleaningStep> chapter_cleaning_steps() { return kCleaningSteps; }

const std::string& content_expression() {
    static const std::string expression = R"re(<div id="content">[\s|\S]*?<script>)re";
    return expression;
}

std::string_view content_block(std::string_view page_text) {
    // Both ends are ASCII, which in GBK is never the second byte of a character, so the
    // block converts exactly as it does inside the page, and matching the expression over
    // the block alone gives what it gives over the whole page.
    constexpr std::string_view kOpen = R"(<div id="content">)";
    constexpr std::string_view kClose = "<script>";
    page_text = page_text.substr(0, page_text.find('\0'));
    const std::size_t begin = find_caseless(page_text, kOpen, 0);
    if (begin == std::string_view::npos) return {};
    const std::size_t close = find_caseless(page_text, kClose, begin + kOpen.size());
    if (close == std::string_view::npos) return {};
    return page_text.substr(begin, close + kClose.size() - begin);
}

std::string clean_chapter_text(std::string page_text) {
    const std::string_view block = content_block(page_text);
    if (block.empty()) return {};
    // Cut in place, so that neither a second copy of a page that may be a transfer's whole
    // limit nor its UTF-8 form is made: only the block's.
    const std::size_t begin = static_cast<std::size_t>(block.data() - page_text.data());
    page_text.resize(begin + block.size());
    page_text.erase(0, begin);
    text::RegexObject regex;
    text::RegexOptions options;
    options.quote_escape = true;
    regex.create(content_expression(), std::move(page_text), options);
    std::string cleaned = regex.match_text(1);
    for (const CleaningStep& step : kCleaningSteps) {
        text::text_replace_all_in_place(cleaned, step.replaced, step.replacement);
    }
    return cleaned;
}

std::string fetch_chapter_text(std::string_view chapter_address, worker::StopToken stop) {
    if (chapter_address.empty()) {
        return {};
    }
    net::WebFetchObjectOptions options;
    options.cancel = std::move(stop);
    // The page ends at its first zero byte; the content expression's object cuts it there.
    return clean_chapter_text(net::web_fetch_object(chapter_address, options));
}

base::Expected<std::string, FetchFailure> try_fetch_chapter_text(std::string_view chapter_address,
                                                                 worker::StopToken stop) {
    if (chapter_address.empty()) {
        return base::unexpected(FetchFailure{false, "本章没有网址"});
    }
    std::string failure;
    net::WebFetchObjectOptions options;
    options.cancel = std::move(stop);
    options.failure = &failure;
    std::string text = clean_chapter_text(net::web_fetch_object(chapter_address, options));
    if (!failure.empty()) {
        return base::unexpected(FetchFailure{true, "无法连接网站（" + failure + "）"});
    }
    if (text.empty()) return base::unexpected(FetchFailure{false, "网站的本章页面没有正文"});
    return text;
}

void show_selected_chapter(DetailsWindowOps& details, ReaderWindowOps& reader,
                           ChapterShowCause cause, worker::StopToken stop) {
    const std::string name =
        details.chapter_cell_text(details.selected_chapter_row(), kChapterNameColumn);
    const std::string address =
        details.chapter_cell_text(details.selected_chapter_row(), kChapterAddressColumn);

    const std::string caption =
        window_texts::details_caption_open() + name + window_texts::reader_caption_close();
    reader.set_caption(caption);
    reader.set_title_label(caption);

    const std::string text = fetch_chapter_text(address, stop);
    if (stop.stop_requested()) {
        return;  // the reader is closing: leave it as it is
    }
    if (cause == ChapterShowCause::reader_created) {
        reader.set_text_font_size(kReaderFontPoints);
    }
    reader.set_text(text);
    reader.set_length_label(window_texts::length_label() + std::to_string(text.size()));
}

}  // namespace vardelle::scrape
