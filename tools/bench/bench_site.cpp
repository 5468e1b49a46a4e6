/*
 * Gives each caller the same sample site, started once on first call; the process aborts if it
 * fails to start.
 */
#include "tools/bench/bench_site.h"

#include <cstdio>
#include <cstdlib>

namespace vardelle::bench {

sample_site::SampleSite& bench_site() {
    static sample_site::SampleSite site;
    // A static initialiser, so start() runs only on the first call.
    static const bool started = site.start();
    if (!started) {
        std::fprintf(stderr, "the sample site found no loopback port\n");
        std::abort();
    }
    return site;
}

}  // namespace vardelle::bench
