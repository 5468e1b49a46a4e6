#include "scrape/catalogue_worker.h"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "net/web_fetch_object.h"
#include "scrape/chapter_catalogue.h"
#include "scrape/details_window_ops.h"
#include "scrape/shared_state.h"
#include "scrape/site_addresses.h"
#include "scrape/window_texts.h"
#include "worker/worker.h"

namespace vardelle::scrape {
namespace {

// The book page is fetched without time-outs of our own: the transfer's defaults bound it
// (30 s to connect, 60 s without a byte), and a stop (the window closing) ends it sooner.
constexpr int kNoOwnTimeout = -1;

void append_number(std::string& text, int number) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, end);
}

void list_catalogue(const SharedState& state, DetailsWindowOps& window, const SiteAddresses& site,
                    std::chrono::milliseconds row_pause, const worker::StopToken& stop) {
    if (stop.stop_requested()) {
        return;
    }
    window.set_status_part(kCatalogueRunStatusPart, window_texts::fetching_chapters());

    const int row = window.selected_hit_row();
    const std::optional<ResultEntry> hit =
        row >= 0 ? state.result_entry(static_cast<std::int64_t>(row) + 1) : std::nullopt;
    if (!hit) {
        window.set_status_part(kCatalogueRunStatusPart, window_texts::chapters_done());
        return;
    }
    window.set_caption(window_texts::details_caption_open() + hit->title +
                       window_texts::details_caption_close());

    net::WebFetchObjectOptions fetch_options;
    fetch_options.timeout_seconds = kNoOwnTimeout;
    fetch_options.cancel = stop;
    // The page ends at its first zero byte; the catalogue's expression object cuts it there.
    std::string page_text = net::web_fetch_object(hit->url, fetch_options);
    if (stop.stop_requested()) {
        return;
    }

    window.set_edit_text(DetailsEdit::title, hit->title);
    window.set_edit_text(DetailsEdit::genre, hit->genre);
    window.set_edit_text(DetailsEdit::author, hit->author);

    const ChapterCatalogue catalogue(std::move(page_text));
    const int count = catalogue.size();
    // Reused for every row, so a long book costs no allocation per row for them.
    ChapterEntry chapter;
    std::string status;
    for (int i = 1; i <= count; ++i) {
        if (stop.stop_requested()) {
            return;
        }
        catalogue.read_entry(i, chapter);
        const std::string address = chapter_address(site.site_base_url, chapter.href);
        status.assign(window_texts::fetched_open());
        status += chapter.name;
        status += window_texts::fetched_close();
        append_number(status, i);
        status += ']';
        window.add_chapter(chapter.name, address, status);
        worker::pause_for(row_pause, stop);
    }
    if (stop.stop_requested()) {
        return;
    }
    window.set_status_part(kCatalogueRunStatusPart, window_texts::chapters_done());
}

}  // namespace

void catalogue_worker(const SharedState& state, DetailsWindowOps& window, const SiteAddresses& site,
                      std::chrono::milliseconds row_pause, worker::StopToken stop) {
    const bool failed = worker::run_contained("the chapter list", [&] {
                            list_catalogue(state, window, site, row_pause, stop);
                        }).has_value();
    // A listing that failed ends as one whose fetch failed: with the chapters it has.
    if (failed && !stop.stop_requested()) {
        worker::run_contained("ending the failed chapter list", [&] {
            window.set_status_part(kCatalogueRunStatusPart, window_texts::chapters_done());
        });
    }
}

}  // namespace vardelle::scrape
