#pragma once
#include <chrono>

#include "worker/search_run_stop.h"

namespace vardelle::scrape {

class SearchWindowOps;
class SharedState;
struct SiteAddresses;

// One search run: fetches result page `current_page` for the keyword in SearchWindow,
// rebuilds the result lists and the window's rows from it, and on page 1 sets
// `page_count` from the reported number of hits. `row_pause` follows each listed hit.
//
// The run reads `current_page` once, when it builds the URL, and uses that page number for
// the page-1 test and the status bar, so a paging press during the run cannot make it show
// one page's hits under another page's number. Runs must not overlap (SearchRunner).
// Whatever throws inside the run ends it as a failed fetch does ("搜索完成", the search
// button enabled), its reason said once on standard error.
void search_worker(SharedState& state, SearchWindowOps& window, const SiteAddresses& site,
                   std::chrono::milliseconds row_pause, const worker::SearchRunStop& stop);

}  // namespace vardelle::scrape
