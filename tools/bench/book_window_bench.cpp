// From choosing a book file to its chapter list shown, in the real windows: the sample
// site's 20,000-chapter book as TXT (UTF-8 and GBK) and EPUB opened as the open dialog's answer
// opens it, until the book window has first been painted; then a chapter from the middle
// of the list until the reader has been painted; and the resident memory that the first
// book window adds. Each format in a process of its own, the median of several runs
// there; offscreen unless the environment names another platform.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/search_window.h"
#include "base/local_time_zone.h"
#include "book/reader/book_source.h"
#include "tools/bench/first_paint.h"
#include "tools/bench/sample_book_file.h"
#include "tools/event_loop/serve_events.h"
#include "ui/book_window.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"

namespace {

using vardelle::event_loop::serve_events_until;

// Notes the first paint of a window of type W after reset().
template <typename W>
class PaintWatch : public QObject {
public:
    PaintWatch() { qApp->installEventFilter(this); }
    void reset() { painted = false; }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && qobject_cast<W*>(watched)) painted = true;
        return false;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using Format = vardelle::bench::SampleBookFormat;
using vardelle::bench::kSampleBookFormats;
constexpr int kRuns = 7;

int measure(int argc, char** argv, const Format& format) {
    QApplication application(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(format.format == vardelle::book::BookFormat::epub
                                             ? QStringLiteral("book.epub")
                                             : QStringLiteral("book.txt"));
    const std::string failure =
        vardelle::bench::write_sample_book(path.toStdString(), format.format);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }

    PaintWatch<vardelle::app::SearchWindow> search_painted;
    PaintWatch<vardelle::ui::BookWindow> book_painted;
    PaintWatch<vardelle::ui::ReaderWindow> reader_painted;
    vardelle::app::Program program({"127.0.0.1:9", "1", "http://127.0.0.1:9"},
                                   vardelle::scrape::WorkerPauses::none());
    vardelle::app::SearchWindow& search = program.search_window();
    if (!serve_events_until([&] { return search_painted.painted; }, 30000)) return 1;

    std::vector<double> open_ms, list_ms, chapter_ms;
    long first_growth_kib = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;

        const long before = vardelle::bench::resident_kib();
        book_painted.reset();
        clock.start();
        vardelle::ui::BookWindow* book = search.open_book(path);
        if (book == nullptr || !serve_events_until([&] { return book_painted.painted; }, 30000))
            return 1;
        list_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (run == 0) first_growth_kib = vardelle::bench::resident_kib() - before;

        book->chapter_list()->selectRow(vardelle::bench::kSampleBookChapters / 2);
        reader_painted.reset();
        clock.start();
        book->open_selected_chapter();
        if (!serve_events_until([&] { return reader_painted.painted; }, 30000)) return 1;
        chapter_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);

        book->close();
        serve_events_until([&] { return search.book_windows().empty(); }, 30000);
    }
    // Then the book opened alone, without a window: the share of the list's time that is
    // the reader's, not the window's.
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        if (!vardelle::book::open_book_file(path.toStdString())) return 1;
        open_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf(
        "  %-10s choosing the file to the list shown %6.1f ms (the book opened alone %5.1f ms); "
        "a chapter to the reader shown %5.1f ms; the first book window adds %.1f MB resident\n",
        format.name, median(list_ms), median(open_ms), median(chapter_ms),
        static_cast<double>(first_growth_kib) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vardelle::base::settle_local_time_zone();  // as the program does first
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3 && std::string(argv[1]) == "--format") {
        return measure(argc, argv, kSampleBookFormats[std::stoi(argv[2])]);
    }
    QCoreApplication application(argc, argv);
    // The reader keeps its place on the shelf: in a data folder of the run's own, which the
    // children inherit, never the account's.
    QTemporaryDir data_home;
    if (!data_home.isValid()) return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_home.path()));
    std::printf("the 20,000-chapter sample book, median of %d runs in the real windows:\n", kRuns);
    std::fflush(stdout);
    return vardelle::bench::measure_each_format_apart(kSampleBookFormats) ? 0 : 1;
}
