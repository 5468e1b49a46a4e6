// Downloads the chapters at the addresses it is given, as a whole-book download does,
// into a GBK text book in a temporary folder that goes again, and prints how far its resident
// memory rose meanwhile:
//
//     vardelle-hostile-download ADDRESS...
//     peak_rise_kib 731020
//     bytes_received 67404248
//     failed_chapters 0
//
// A process of its own, so that nothing but the download counts.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "book/writer/book_file.h"
#include "scrape/book_download.h"
#include "tools/process_memory/process_memory.h"

namespace {

namespace scrape = vardelle::scrape;

class NullObserver : public scrape::DownloadObserver {
public:
    void progress(const scrape::DownloadProgress&) override {}
};

// The one place that knows how a download is started. The book is written as the program
// writes one (a GBK book takes long chapters as they are, with no copy), then removed.
scrape::DownloadResult download(const std::vector<scrape::BookChapter>& chapters) {
    std::string folder = (std::filesystem::temp_directory_path() / "hostile-book-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        scrape::DownloadResult failed;
        failed.outcome = scrape::DownloadOutcome::failed;
        return failed;
    }
    scrape::DownloadResult result;
    {
        auto book = vardelle::book::BookFile::open(std::filesystem::path(folder) / "book.txt",
                                                   vardelle::book::BookFormat::txt_gbk, {});
        if (book) {
            NullObserver observer;
            result = scrape::download_book(chapters, *book, observer, {});
        } else {
            result.outcome = scrape::DownloadOutcome::failed;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<scrape::BookChapter> chapters;
    for (int i = 1; i < argc; ++i) chapters.push_back({"chapter " + std::to_string(i), argv[i]});
    if (chapters.empty() || !vardelle::process_memory::reset_peak_resident()) {
        std::fprintf(stderr, "usage: vardelle-hostile-download ADDRESS... (on Linux)\n");
        return 2;
    }
    const long before_kib = vardelle::process_memory::resident_kib();
    const scrape::DownloadResult result = download(chapters);
    const long peak_kib = vardelle::process_memory::peak_resident_kib();
    std::printf("peak_rise_kib %ld\nbytes_received %llu\nfailed_chapters %zu\n",
                peak_kib - before_kib,
                static_cast<unsigned long long>(result.progress.bytes_received),
                result.failed_chapters.size());
    return result.outcome == scrape::DownloadOutcome::complete ? 0 : 1;
}
