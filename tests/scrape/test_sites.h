#pragma once
#include <string>

#include "scrape/site_addresses.h"
#include "tools/sample_site/sample_site.h"

namespace vardelle::scrape::test_support {

// The sample site of this test binary, started on first use and kept for all tests.
sample_site::SampleSite& sample_site();
// The program's addresses pointed at that site.
SiteAddresses sample_addresses();
// Addresses of a site that answers from `host`.
SiteAddresses addresses_for(const std::string& host);

// A hand-written page of tests/scrape/data/pages, byte for byte as a site would serve it;
// throws when the file cannot be read.
std::string page_file(const std::string& name);

std::string gbk(const std::string& utf8);
std::string utf8(const std::string& gbk);

}  // namespace vardelle::scrape::test_support
