#pragma once
#include <chrono>

namespace vardelle::scrape {

// The pauses after each listed row, which make the lists fill row by row while the
// windows stay usable. Tests and benchmarks turn them off.
struct WorkerPauses {
    std::chrono::milliseconds hit_row{100};
    std::chrono::milliseconds chapter_row{10};

    static WorkerPauses none() {
        return {std::chrono::milliseconds{0}, std::chrono::milliseconds{0}};
    }
};

}  // namespace vardelle::scrape
