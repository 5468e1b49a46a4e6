#include "scrape/catalogue_worker.h"

#include <charconv>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/web_fetch_object.h"
#include "scrape/chapter_catalogue.h"
#include "scrape/details_window_ops.h"
#include "scrape/shared_state.h"
#include "scrape/site_addresses.h"
#include "scrape/window_texts.h"

namespace vardelle::scrape {
namespace {

constexpr int kRunStatusPart = 1;
constexpr int kChapterStatusPart = 3;
constexpr int kNameColumn = 1;
constexpr int kAddressColumn = 2;

// The book page is fetched without time-outs of our own; only closing the window ends a
// transfer that hangs.
constexpr int kNoOwnTimeout = -1;

void append_number(std::string& text, int number) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, end);
}

}  // namespace

void catalogue_worker(const SharedState& state, DetailsWindowOps& window, const SiteAddresses& site,
                      std::chrono::milliseconds row_pause, const std::atomic<bool>& window_gone) {
    if (window_gone.load()) {
        return;
    }
    window.set_status_part(kRunStatusPart, window_texts::fetching_chapters());

    const int row = window.selected_hit_row();
    const std::optional<ResultEntry> hit =
        row >= 0 ? state.result_entry(static_cast<std::int64_t>(row) + 1) : std::nullopt;
    if (!hit) {
        window.set_status_part(kRunStatusPart, window_texts::chapters_done());
        return;
    }
    window.set_caption(window_texts::details_caption_open() + hit->title +
                       window_texts::details_caption_close());

    net::WebFetchObjectOptions fetch_options;
    fetch_options.timeout_seconds = kNoOwnTimeout;
    fetch_options.cancel = &window_gone;
    // The page ends at its first zero byte; the catalogue's expression object cuts it there.
    std::string page_text = net::web_fetch_object(hit->url, fetch_options);
    if (window_gone.load()) {
        return;
    }

    window.set_edit_text(DetailsEdit::title, hit->title);
    window.set_edit_text(DetailsEdit::genre, hit->genre);
    window.set_edit_text(DetailsEdit::author, hit->author);

    const ChapterCatalogue catalogue(std::move(page_text));
    const int count = catalogue.size();
    // Reused for every row, so a long book costs no allocation per row for them.
    ChapterEntry chapter;
    std::string row_label;
    std::string address;
    std::string status;
    for (int i = 1; i <= count; ++i) {
        if (window_gone.load()) {
            return;
        }
        catalogue.read_entry(i, chapter);
        row_label.clear();
        append_number(row_label, window.chapter_row_count() + 1);
        const int chapter_row = window.add_chapter_row(row_label);
        window.set_chapter_cell(chapter_row, kNameColumn, chapter.name);
        address.assign(site.site_base_url);
        address += chapter.href;
        window.set_chapter_cell(chapter_row, kAddressColumn, address);
        status.assign(window_texts::fetched_open());
        status += chapter.name;
        status += window_texts::fetched_close();
        append_number(status, i);
        status += ']';
        window.set_status_part(kChapterStatusPart, status);
        if (row_pause.count() > 0) {
            std::this_thread::sleep_for(row_pause);
        }
    }
    if (window_gone.load()) {
        return;
    }
    window.set_status_part(kRunStatusPart, window_texts::chapters_done());
}

}  // namespace vardelle::scrape
