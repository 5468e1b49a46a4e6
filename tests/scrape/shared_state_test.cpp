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

// The production values are the program's own choice; what the scrapers rely on is their
// shape: a bare host for the search URL, an identifier that goes into the query without
// escaping, and a base URL that a chapter's href is appended to as it stands.
TEST(SiteAddresses, DefaultsHaveTheShapesTheScrapersJoinThemIn) {
    const SiteAddresses site;
    ASSERT_FALSE(site.search_host.empty());
    EXPECT_EQ(site.search_host.find_first_of("/?# "), std::string::npos) << site.search_host;
    EXPECT_EQ(site.search_engine_id.size(), 20u);
    EXPECT_EQ(site.search_engine_id.find_first_not_of("0123456789"), std::string::npos)
        << site.search_engine_id;
    const std::string scheme = "http://";
    ASSERT_TRUE(site.site_base_url.starts_with(scheme)) << site.site_base_url;
    const std::string host = site.site_base_url.substr(scheme.size());
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find_first_of("/?# "), std::string::npos) << site.site_base_url;
}

}  // namespace
}  // namespace vardelle::scrape
