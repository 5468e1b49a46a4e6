#include "scrape/search_worker.h"

#include <string>
#include <vector>

#include "net/web_fetch.h"
#include "scrape/search_results.h"
#include "scrape/search_window_ops.h"
#include "scrape/shared_state.h"
#include "scrape/site_addresses.h"
#include "scrape/url_escape.h"
#include "scrape/window_texts.h"
#include "text/codepage.h"
#include "text/gbk_text.h"
#include "worker/search_run_stop.h"
#include "worker/worker.h"

namespace vardelle::scrape {
namespace {

// Status-bar parts of SearchWindow.
constexpr int kRunStatusPart = 1;
constexpr int kPageCountPart = 3;
constexpr int kCurrentPagePart = 5;
constexpr int kHitCountPart = 7;

std::string search_url(const SiteAddresses& site, const std::string& keyword, std::int32_t page) {
    return "http://" + site.search_host + "/cse/search?q=" + keyword +
           "&p=" + std::to_string(page) + "&s=" + site.search_engine_id + "&entry=1";
}

// Every run that is not aborted ends so, superseded or not.
void end_run(SearchWindowOps& window) {
    window.set_status_part(kRunStatusPart, window_texts::search_done());
    window.set_search_button_enabled(true);
}

void run_search(SharedState& state, SearchWindowOps& window, const SiteAddresses& site,
                std::chrono::milliseconds row_pause, const worker::SearchRunStop& stop) {
    if (stop.aborted()) {
        return;
    }
    window.set_search_button_enabled(false);
    window.clear_result_rows();
    window.set_status_part(kRunStatusPart, window_texts::searching());

    const std::string keyword = url_escape(window.keyword_text());
    state.set_search_keyword(keyword);
    const std::int32_t page = state.current_page();

    net::WebFetchOptions fetch_options;
    fetch_options.cancel = stop.token();
    const std::string body = net::web_fetch(search_url(site, keyword, page), fetch_options);
    if (stop.aborted()) {
        return;
    }
    if (stop.superseded()) {
        // The fetch was cut short: the page it brought is not the site's answer, so it
        // changes neither the lists nor the page count.
        end_run(window);
        return;
    }
    const std::string page_text = text::utf8_to_cp936(text::bytes_to_text(body));
    const std::vector<SearchHit> hits = scrape_search_hits(page_text);

    state.clear_results();
    if (page == 1) {
        const std::int32_t hit_count = scrape_hit_count(page_text);
        const std::int32_t page_count = page_count_for(hit_count);
        state.set_page_count(page_count);
        window.set_status_part(kPageCountPart, std::to_string(page_count));
        window.set_status_part(kHitCountPart, std::to_string(hit_count));
    }
    window.set_status_part(kCurrentPagePart, std::to_string(page));

    for (const SearchHit& hit : hits) {
        if (stop.superseded()) {
            break;
        }
        // The entries go in before the row appears, so a visible row always has them.
        state.append_result({hit.url, hit.title, hit.author, hit.category});
        window.add_hit_row(hit);
        worker::pause_for(row_pause, stop.token());
    }
    if (stop.aborted()) {
        return;
    }
    end_run(window);
}

}  // namespace

void search_worker(SharedState& state, SearchWindowOps& window, const SiteAddresses& site,
                   std::chrono::milliseconds row_pause, const worker::SearchRunStop& stop) {
    const bool failed = worker::run_contained("the search run", [&] {
                            run_search(state, window, site, row_pause, stop);
                        }).has_value();
    // A run that failed ends as one whose fetch failed: the window is ready for the next.
    if (failed && !stop.aborted()) {
        worker::run_contained("ending the failed search run", [&] { end_run(window); });
    }
}

}  // namespace vardelle::scrape
