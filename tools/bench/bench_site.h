#pragma once
// The sample site that the benchmarks fetch from: one per benchmark program, started on
// first use and kept until the program exits.

#include "tools/sample_site/sample_site.h"

namespace vardelle::bench {

// Aborts the program when the site finds no loopback port: no figure would mean anything.
sample_site::SampleSite& bench_site();

}  // namespace vardelle::bench
