// vardelle-demo: starts the sample Vardelle site on a loopback port and runs the program
// against it. With --search-host HOST:PORT --engine-id ID --site-base http://HOST:PORT it
// runs the program against that site instead.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/program.h"
#include "tools/sample_site/sample_site.h"

namespace {

int usage(const char* program) {
    std::fprintf(
        stderr, "usage: %s [--search-host HOST:PORT --engine-id ID --site-base http://HOST:PORT]\n",
        program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vardelle::scrape::SiteAddresses site;
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        const auto value = [&](const char* option) -> std::optional<std::string> {
            if (std::strcmp(argv[i], option) != 0 || i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (auto host = value("--search-host")) {
            site.search_host = *host;
        } else if (auto id = value("--engine-id")) {
            site.search_engine_id = *id;
        } else if (auto base = value("--site-base")) {
            site.site_base_url = *base;
        } else {
            return usage(argv[0]);
        }
        ++given;
    }
    if (given != 0 && given != 3) return usage(argv[0]);

    vardelle::sample_site::SampleSite sample;
    if (given == 0) {
        if (!sample.start()) {
            std::fprintf(stderr, "cannot start the sample site on loopback\n");
            return 1;
        }
        site.search_host = sample.host();
        site.site_base_url = sample.base_url();
        std::printf("sample site at %s\n", sample.base_url().c_str());
        std::fflush(stdout);
    }
    // Only the program's arguments reach Qt.
    int qt_argc = 1;
    return vardelle::app::start_up(qt_argc, argv, site);
}
