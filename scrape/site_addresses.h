#pragma once
#include <string>
#include <string_view>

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

// An address read from a file or the shelf (a book's source, a chapter's address),
// anyone could have written, as a page of the site at `site_base_url`: either a path of
// the site (one leading "/" and no "//") or a full http or https address on one of the
// site's own hosts (the host of `site_base_url`, compared without port and letter case,
// "www." before either counting as the same site), put at the host and port of
// `site_base_url` (a site that moved keeps its books). Empty for anything else, and for any
// address holding "@", "\" or a control character: that is no address of the site, and
// nothing may be fetched from it. Every page asked for on the strength of a file goes
// through here.
std::string site_page_address(std::string_view address, std::string_view site_base_url);

}  // namespace vardelle::scrape
