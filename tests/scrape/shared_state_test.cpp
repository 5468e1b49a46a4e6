#include "scrape/shared_state.h"

#include <gtest/gtest.h>

#include "scrape/site_addresses.h"

namespace vardelle::scrape {
namespace {

TEST(SharedState, StartsEmpty) {
    const SharedState state;
    EXPECT_EQ(state.current_page(), 0);
    EXPECT_EQ(state.page_count(), 0);
    EXPECT_EQ(state.search_keyword(), "");
    EXPECT_EQ(state.result_count(), 0u);
    EXPECT_TRUE(state.results().empty());
}

TEST(SharedState, KeepsTheFourListsParallelAndAnswersOnlyExistingEntries) {
    SharedState state;
    state.append_result({"u1", "t1", "a1", "g1"});
    state.append_result({"u2", "t2", "", "g2"});
    EXPECT_EQ(state.result_count(), 2u);
    EXPECT_EQ(state.result_entry(1), (ResultEntry{"u1", "t1", "a1", "g1"}));
    EXPECT_EQ(state.result_entry(2), (ResultEntry{"u2", "t2", "", "g2"}));
    for (std::int64_t number : {0LL, -1LL, 3LL, 1LL << 40}) {
        EXPECT_FALSE(state.result_entry(number).has_value()) << number;
    }
    state.clear_results();
    EXPECT_EQ(state.result_count(), 0u);
    EXPECT_FALSE(state.result_entry(1).has_value());
}

TEST(SiteAddresses, DefaultToTheProductionSite) {
    const SiteAddresses site;
    EXPECT_EQ(site.search_host, "search.vardelle.example");
    EXPECT_EQ(site.search_engine_id, "30715847219033458120");
    EXPECT_EQ(site.search_engine_id.size(), 20u);
    EXPECT_EQ(site.site_base_url, "http://www.vardelle.example");
}

}  // namespace
}  // namespace vardelle::scrape
