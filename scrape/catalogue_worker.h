#pragma once
#include <chrono>
#include <optional>

#include "scrape/shared_state.h"
#include "worker/worker.h"

namespace vardelle::scrape {

class DetailsWindowOps;
struct SiteAddresses;

// One catalogue run for DetailsWindow: shows the selected search hit's title, category
// and author, fetches its book page and lists every chapter with its full address.
// `row_pause` follows each listed chapter.
//
// The hit's four entries are copied under the result lists' lock. Without a selected row,
// or for a row that has no entries, the run ends at once with "章节获取完成" and empty
// fields. A stop request aborts the fetch in flight and ends the pause at once; the run
// then touches the window no more. Whatever throws inside the run ends it as a failed fetch
// does (with the chapters listed so far and "章节获取完成"), its reason said once on
// standard error.
void catalogue_worker(const SharedState& state, DetailsWindowOps& window, const SiteAddresses& site,
                      std::chrono::milliseconds row_pause, worker::StopToken stop);

}  // namespace vardelle::scrape
