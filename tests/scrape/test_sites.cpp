/*
 * Test helpers that start one shared sample site on first use, point the program's addresses at a
 * host, read stored pages as raw bytes and convert text between UTF-8 and CP936.
 */
#include "test_sites.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "text/codepage.h"

namespace vardelle::scrape::test_support {

sample_site::SampleSite& sample_site() {
    // Stopped and joined when the test binary exits.
    static sample_site::SampleSite site;
    // start() runs once, and a failed start is remembered, so every later call throws again
    // instead of retrying.
    static const bool started = site.start();
    if (!started) {
        throw std::runtime_error("the sample site found no loopback port");
    }
    return site;
}

SiteAddresses sample_addresses() { return addresses_for(sample_site().host()); }

SiteAddresses addresses_for(const std::string& host) {
    SiteAddresses addresses;
    addresses.search_host = host;
    addresses.site_base_url = "http://" + host;
    return addresses;
}

std::string page_file(const std::string& name) {
    const std::string path = std::string(VARDELLE_TEST_DATA_DIR) + "/pages/" + name;
    // Binary mode keeps the page's bytes, such as GBK text and line endings, unchanged.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string gbk(const std::string& utf8_text) { return text::utf8_to_cp936(utf8_text); }
std::string utf8(const std::string& gbk_text) { return text::cp936_to_utf8(gbk_text); }

}  // namespace vardelle::scrape::test_support
