// vardelle-update-child FILE SITE_BASE_URL: brings the book FILE up to date from the site,
// as the download window does, and says nothing; the update test kills it at many points
// of its run. Exits 0 when the updated book is in place, 1 otherwise.
#include <cstdio>

#include "base/local_time_zone.h"
#include "scrape/book_update.h"

namespace {

class GoOn final : public vardelle::scrape::UpdateObserver {
public:
    void progress(const vardelle::scrape::DownloadProgress&) override {}
    bool confirm_few_matches(int, int) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    vardelle::base::settle_local_time_zone();
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE SITE_BASE_URL\n", argv[0]);
        return 2;
    }
    vardelle::scrape::UpdateRequest request;
    request.file = argv[1];
    request.site_base_url = argv[2];
    GoOn observer;
    const vardelle::scrape::UpdateResult result = vardelle::scrape::update_book(request, observer, {});
    return result.outcome == vardelle::scrape::UpdateOutcome::updated ? 0 : 1;
}
