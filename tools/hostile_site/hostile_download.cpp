// Downloads the chapters at the addresses it is given, as a whole-book download does,
// into a sink that drops them, and prints how far its resident memory rose meanwhile:
//
//     vardelle-hostile-download ADDRESS...
//     peak_rise_kib 731020
//     bytes_received 67404248
//     failed_chapters 0
//
// A process of its own, so that nothing but the download counts.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "scrape/book_download.h"

namespace {

namespace scrape = vardelle::scrape;

class DiscardingSink : public scrape::ChapterSink {
public:
    bool add_chapter(std::string_view, std::string_view) override { return true; }
    bool add_failed_chapter(std::string_view) override { return true; }
};

class NullObserver : public scrape::DownloadObserver {
public:
    void progress(const scrape::DownloadProgress&) override {}
};

// The one place that knows how a download is started.
scrape::DownloadResult download(const std::vector<scrape::BookChapter>& chapters) {
    DiscardingSink sink;
    NullObserver observer;
    return scrape::download_book(chapters, sink, observer, {});
}

long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = field + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Sets the peak resident size (VmHWM) back to what is resident now.
bool reset_peak_resident() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5" << std::flush;
    return static_cast<bool>(clear_refs);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<scrape::BookChapter> chapters;
    for (int i = 1; i < argc; ++i) chapters.push_back({"chapter " + std::to_string(i), argv[i]});
    if (chapters.empty() || !reset_peak_resident()) {
        std::fprintf(stderr, "usage: vardelle-hostile-download ADDRESS... (on Linux)\n");
        return 2;
    }
    const long before_kib = status_kib("VmRSS");
    const scrape::DownloadResult result = download(chapters);
    const long peak_kib = status_kib("VmHWM");
    std::printf("peak_rise_kib %ld\nbytes_received %llu\nfailed_chapters %zu\n",
                peak_kib - before_kib,
                static_cast<unsigned long long>(result.progress.bytes_received),
                result.failed_chapters.size());
    return result.outcome == scrape::DownloadOutcome::complete ? 0 : 1;
}
