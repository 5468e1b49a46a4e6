// A whole-book download from a site whose every chapter page is as long as a transfer
// keeps, measured on a process of its own (vardelle-hostile-download) so that nothing else
// this test holds counts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/transfer.h"
#include "scrape/book_download.h"
#include "tools/hostile_site/child_download.h"
#include "tools/hostile_site/hostile_site.h"
#include "tools/hostile_site/page_forms.h"

namespace vardelle::hostile_site {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// AddressSanitizer keeps a byte of shadow for every eight the program touches.
constexpr double kResidentPerTouchedByte = kAddressSanitizer ? 1.125 : 1.0;

// Beside the pages: the fetch threads' stacks, their connections and match stacks, the
// conversion tables and the allocator's own books; about 9 MiB measured, 16 under
// AddressSanitizer with its stacks for use-after-return checks.
constexpr long kFixedKib = 32 * 1024;

// One chapter for each fetch, all four fetched at once. With more chapters than fetches,
// the download also holds cleaned chapters that wait for an earlier one to come.
TEST(HostileDownload, PeakResidentIsWhatFourPagesNeedAndAFixedAmount) {
    HostileSite site;
    ASSERT_TRUE(site.start());
    const PageForms forms = forms_of(site.page());
    ASSERT_EQ(forms.page_bytes, net::TransferLimits{}.max_body_bytes);
    std::vector<std::string> addresses;
    for (int n = 1; n <= scrape::kParallelChapterFetches; ++n) {
        addresses.push_back(site.chapter_address(n));
    }

    const std::optional<DownloadFigures> figures = download_in_child(addresses);
    ASSERT_TRUE(figures) << "vardelle-hostile-download gave no figures";
    EXPECT_EQ(figures->failed_chapters, 0);
    EXPECT_EQ(figures->bytes_received, addresses.size() * forms.cleaned_bytes);
    const double pages_kib = static_cast<double>(addresses.size() * forms.all_bytes()) / 1024.0;
    EXPECT_LE(figures->peak_rise_kib, pages_kib * kResidentPerTouchedByte + kFixedKib)
        << "the four pages need " << pages_kib / 1024.0 << " MiB (" << forms.page_bytes
        << " bytes each, its content block " << forms.utf8_bytes << " in UTF-8, " << forms.cleaned_bytes
        << " cleaned)";
}

}  // namespace
}  // namespace vardelle::hostile_site
