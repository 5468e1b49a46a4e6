// A whole-book download from a hostile site whose every chapter page is as long as a
// transfer keeps, run on a process of its own: the peak of its resident memory above where
// it stood, beside what four pages need. Four pages are fetched at once, and each lives
// with the UTF-8 form of its content block (which the matcher reads) and its cleaned text
// for a while, so four times those three is the floor the peak is compared with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "scrape/book_download.h"
#include "tools/hostile_site/child_download.h"
#include "tools/hostile_site/hostile_site.h"
#include "tools/hostile_site/page_forms.h"

namespace {

namespace hostile = vardelle::hostile_site;
using vardelle::scrape::kParallelChapterFetches;

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

void BM_HostileDownload(benchmark::State& state) {
    hostile::HostileSite site;
    if (!site.start()) {
        state.SkipWithError("the hostile site found no loopback port");
        return;
    }
    const hostile::PageForms forms = hostile::forms_of(site.page());
    std::vector<std::string> addresses;
    for (int n = 1; n <= state.range(0); ++n) addresses.push_back(site.chapter_address(n));

    // How the fetches overlap varies from run to run; the highest peak is the figure.
    long highest_kib = 0;
    long lowest_kib = 0;
    for (auto _ : state) {
        const std::optional<hostile::DownloadFigures> figures =
            hostile::download_in_child(addresses);
        if (!figures || figures->failed_chapters != 0 ||
            figures->bytes_received != addresses.size() * forms.cleaned_bytes) {
            state.SkipWithError("the download failed");
            return;
        }
        highest_kib = std::max(highest_kib, figures->peak_rise_kib);
        lowest_kib =
            lowest_kib == 0 ? figures->peak_rise_kib : std::min(lowest_kib, figures->peak_rise_kib);
    }
    const double fetches = kParallelChapterFetches;
    state.counters["page_MiB"] = mib(static_cast<double>(forms.page_bytes));
    state.counters["block_utf8_MiB"] = mib(static_cast<double>(forms.utf8_bytes));
    state.counters["cleaned_MiB"] = mib(static_cast<double>(forms.cleaned_bytes));
    state.counters["four_pages_MiB"] = mib(fetches * static_cast<double>(forms.page_bytes));
    state.counters["four_pages_all_forms_MiB"] =
        mib(fetches * static_cast<double>(forms.all_bytes()));
    state.counters["peak_rise_MiB"] = static_cast<double>(highest_kib) / 1024.0;
    state.counters["lowest_peak_rise_MiB"] = static_cast<double>(lowest_kib) / 1024.0;
}

BENCHMARK(BM_HostileDownload)
    ->Arg(kParallelChapterFetches)
    ->Arg(4 * kParallelChapterFetches)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
