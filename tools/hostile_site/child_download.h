#pragma once
// Runs vardelle-hostile-download on a process of its own and reads back its figures.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vardelle::hostile_site {

struct DownloadFigures {
    long peak_rise_kib = 0;            // how far resident memory rose above where it stood before
    std::uint64_t bytes_received = 0;  // cleaned text handed on
    int failed_chapters = 0;
};

// Nothing when the program could not be run, failed or printed no figures.
std::optional<DownloadFigures> download_in_child(const std::vector<std::string>& addresses);

}  // namespace vardelle::hostile_site
