#pragma once
#include <chrono>

namespace vardelle::scrape {

// The pauses of the workers: after each listed row, which make the lists fill row by row
// while the windows stay usable, and before a download tries a chapter again. Tests and
// benchmarks turn them off.
struct WorkerPauses {
    std::chrono::milliseconds hit_row{100};
    std::chrono::milliseconds chapter_row{10};
    // Before the first retry of a chapter; each later one waits twice as long.
    std::chrono::milliseconds chapter_retry{500};

    static WorkerPauses none() {
        return {std::chrono::milliseconds{0}, std::chrono::milliseconds{0},
                std::chrono::milliseconds{0}};
    }
};

}  // namespace vardelle::scrape
