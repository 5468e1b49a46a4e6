#pragma once
#include <string>

namespace vardelle::scrape {

// Where the program looks for novels. The defaults are the production values and the
// program has no way to change them at run time; start-up takes this struct so the demo
// launcher and the tests can point the same program at the loopback sample site.
struct SiteAddresses {
    // Host (optionally ":port") of the site-search service.
    std::string search_host = "search.vardelle.example";
    // The novel site's search-engine identifier, sent as the "s" query value.
    std::string search_engine_id = "30715847219033458120";
    // "http://" and the novel site's host, no trailing slash; chapter links are appended.
    std::string site_base_url = "http://www.vardelle.example";
};

}  // namespace vardelle::scrape
