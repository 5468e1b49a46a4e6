#pragma once
// This process's resident memory as the kernel counts it (/proc/self/status), for the
// benchmarks and tools that measure what a step adds: the size now, the peak since the
// last reset, and the reset (Linux only).

#include <fstream>
#include <string>
#include <string_view>

namespace vardelle::process_memory {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

inline long resident_kib() { return status_kib("VmRSS"); }
inline long peak_resident_kib() { return status_kib("VmHWM"); }

// Sets the peak resident size back to what is resident now; false when the kernel refused.
inline bool reset_peak_resident() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5" << std::flush;
    return static_cast<bool>(clear_refs);
}

}  // namespace vardelle::process_memory
