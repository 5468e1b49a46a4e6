// The main of every Google Benchmark program here: the process set up as the program sets
// itself up (its time zone named once), then the benchmarks the command line asks for.
#include <benchmark/benchmark.h>

#include "base/local_time_zone.h"

int main(int argc, char** argv) {
    vardelle::base::settle_local_time_zone();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
