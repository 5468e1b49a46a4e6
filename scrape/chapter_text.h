#pragma once
// A chapter page turned into reading text, and showing the chapter selected in
// DetailsWindow in ReaderWindow.

#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "worker/worker.h"

namespace vardelle::scrape {

class DetailsWindowOps;
class ReaderWindowOps;

// "<div id="content">[\s|\S]*?<script>", as GBK.
const std::string& content_expression();

// One replacement of the cleaning sequence: every occurrence, left to right, exact case.
struct CleaningStep {
    std::string_view replaced;
    std::string_view replacement;
};

// The five steps, in the order they apply.
std::span<const CleaningStep> chapter_cleaning_steps();

// Where the content expression can match in a chapter page (GBK text): from the first
// opening tag (any letter case) to the first "<script>" after it, the page ending at its
// first zero byte; empty when there is none.
std::string_view content_block(std::string_view page_text);

// The first content block of a chapter page (GBK text), from its opening tag up to the
// first "<script>" after it, cleaned of the site's markup: the opening tag with four
// "&nbsp;" becomes a four-space indent, "<br />" CR LF "<br />" one line break, each
// "&nbsp;" a space, and "<script>" and every "</div>" go. Empty without a content block.
std::string clean_chapter_text(std::string page_text);

// Fetches the page at `chapter_address` and cleans it; empty when the address is empty,
// the page cannot be had or it holds no content block. A stop request aborts the fetch.
std::string fetch_chapter_text(std::string_view chapter_address, worker::StopToken stop = {});

// Why a page of the site could not be had.
struct FetchFailure {
    // No answer came: the site cannot be reached now (down, no network), so asking again
    // at once would wait for nothing. False when it answered with no usable page.
    bool site_unreachable = false;
    std::string reason;  // one line for the user, UTF-8
};

// fetch_chapter_text, saying why when there is no text.
base::Expected<std::string, FetchFailure> try_fetch_chapter_text(std::string_view chapter_address,
                                                                 worker::StopToken stop = {});

// Who asks for the chapter: ReaderWindow's created event also sets the text's font size.
enum class ChapterShowCause { reader_created, details_window };

inline constexpr int kReaderFontPoints = 20;

// Names the chapter selected in DetailsWindow's list in ReaderWindow's caption and title
// label, then fetches it and shows its cleaned text and its byte length.
void show_selected_chapter(DetailsWindowOps& details, ReaderWindowOps& reader,
                           ChapterShowCause cause, worker::StopToken stop = {});

}  // namespace vardelle::scrape
