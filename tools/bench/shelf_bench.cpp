// The shelf at scale, in the real windows, each measurement a process of its own with its
// own data folder (XDG_DATA_HOME):
//   - start-up to the search window's first paint with a 10,000-book shelf present and
//     with none (median of 15 runs, taken in turn);
//   - from Ctrl+B to the 10,000 rows painted, and the resident memory that adds;
//   - checking the shelf's 200 online books of the sample site for new chapters, and the
//     longest the window thread went without serving its events meanwhile;
//   - what keeping the place costs the window thread while a 3 MB chapter is scrolled, a
//     thousand places handed over, and the window thread's longest stall while another
//     program holds the shelf's write lock for ten seconds and the reader goes on scrolling.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "app/search_window.h"
#include "shelf/shelf.h"
#include "store/database.h"
#include "tools/bench/first_paint.h"
#include "tools/bench/search_steps.h"
#include "tools/event_loop/serve_events.h"
#include "tools/sample_site/sample_library.h"
#include "tools/sample_site/sample_site.h"
#include "ui/details_window.h"
#include "ui/place_recorder.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"
#include "ui/shelf_keeper.h"
#include "ui/shelf_window.h"
#include "ui/status_bar.h"

namespace {

using vardelle::app::Program;
using vardelle::app::SearchWindow;
using vardelle::bench::FirstPaint;
using vardelle::bench::search_for;
using vardelle::event_loop::serve_events_until;
using vardelle::sample_site::SampleLibrary;

constexpr int kShelfBooks = 10000;
constexpr int kOnlineBooks = 200;
constexpr int kFirstOnlineBook = 100;  // the sample site's generated books start here

double elapsed_ms(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

// A shelf as a long-time reader's: 200 serials of the sample site, each two chapters
// behind, and 9,800 files, read one a minute back from now.
bool make_shelf(const std::filesystem::path& file, const std::string& base_url,
                const SampleLibrary& library) {
    auto shelf = vardelle::shelf::Shelf::open(file);
    if (!shelf) {
        std::fprintf(stderr, "%s\n", shelf.error().message().c_str());
        return false;
    }
    const std::int64_t now_ms = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < kShelfBooks; ++i) {
        vardelle::shelf::ShelfBook book;
        book.read_at_ms = now_ms - 60000LL * i;
        book.revision = book.read_at_ms;
        if (i < kOnlineBooks) {
            const vardelle::sample_site::Book* site_book = library.find(kFirstOnlineBook + i);
            if (site_book == nullptr) return false;
            const std::string path = "/book/" + std::to_string(site_book->id) + "/";
            book.kind = vardelle::shelf::BookKind::online;
            book.identity = path;
            book.source = base_url + path;
            book.title = site_book->title;
            book.author = site_book->author;
            book.known_chapters = site_book->chapter_count - 2;
            book.place = {base_url + path + "3.html", "第三章", 3, book.known_chapters, 1200};
        } else {
            book.kind = vardelle::shelf::BookKind::file;
            book.identity = "content:" + std::to_string(i);
            book.title = "藏书第" + std::to_string(i) + "卷";
            book.author = "作者" + std::to_string(i % 300);
            book.path = "/home/reader/文档/小说/藏书第" + std::to_string(i) + "卷.txt";
            book.place = {"第" + std::to_string(i % 900 + 1) + "章", "第" + std::to_string(i % 900 + 1) + "章",
                          i % 900 + 1, 900, 4000};
            book.known_chapters = 900;
        }
        if (auto kept = (*shelf)->keep(book); !kept) {
            std::fprintf(stderr, "%s\n", kept.error().message().c_str());
            return false;
        }
    }
    return true;
}

// --- The child processes ---

int run_startup(int argc, char** argv, const std::string& host, const std::string& base) {
    QApplication application(argc, argv);
    Program program({host, "30715847219033458120", base}, vardelle::scrape::WorkerPauses::none());
    FirstPaint paint(program.search_window());
    return serve_events_until([&] { return paint.painted; }, 30000) ? 0 : 1;
}

int failed(const char* what) {
    std::fprintf(stderr, "the shelf run failed: %s\n", what);
    return 1;
}

int run_shelf(int argc, char** argv, const std::string& host, const std::string& base) {
    QApplication application(argc, argv);
    Program program({host, "30715847219033458120", base}, vardelle::scrape::WorkerPauses{});
    SearchWindow& search = program.search_window();
    {
        FirstPaint paint(search, false);
        if (!serve_events_until([&] { return paint.painted; }, 30000)) return failed("start-up");
    }
    serve_events_until([] { return false; }, 200);

    // Ctrl+B to the rows painted. The check starts with the window; the gaps are counted
    // from then on.
    const long before_kib = vardelle::bench::resident_kib();
    QApplication::setActiveWindow(&search);
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(&search, Qt::Key_B, Qt::ControlModifier);
    vardelle::ui::ShelfWindow* shelf = search.shelf_window();
    if (shelf == nullptr) return failed("the shelf window");
    // The books come from the shelf's own thread.
    if (!serve_events_until([&] { return shelf->has_listed(); }, 30000) ||
        shelf->book_list()->rowCount() != kShelfBooks)
        return failed("the shelf's books");
    const double built_ms = elapsed_ms(clock);
    FirstPaint shelf_paint(*shelf->book_list()->viewport(), false);
    if (!serve_events_until([&] { return shelf_paint.painted; }, 30000))
        return failed("the shelf's first paint");
    const double painted_ms = elapsed_ms(clock);
    const long shown_kib = vardelle::bench::resident_kib();

    // The window thread's longest wait between two turns of its event loop while the
    // check runs: a timer due every millisecond notes how late each turn comes.
    QElapsedTimer since_turn;
    since_turn.start();
    double longest_gap_ms = 0;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    turns.setInterval(1);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        longest_gap_ms = std::max(longest_gap_ms, elapsed_ms(since_turn));
        since_turn.restart();
    });
    turns.start();
    const bool checked = serve_events_until(
        [&] {
            return shelf->status_bar()->part_text(1).startsWith(
                QString::fromUtf8("新章节检查完毕"));
        },
        60000);
    const double checked_ms = elapsed_ms(clock);
    turns.stop();
    if (!checked) return failed("the check");
    int with_news = 0;
    for (int row = 0; row < kOnlineBooks; ++row) {
        if (shelf->book_list()->cell_text(row, vardelle::ui::ShelfWindow::news_column) ==
            QString::fromUtf8("新 2 章"))
            ++with_news;
    }
    if (with_news != kOnlineBooks) return failed("the new chapters counted");

    std::printf("  Ctrl+B to %d rows painted: %.1f ms (rows listed %.1f ms); resident %+.1f MB\n",
                kShelfBooks, painted_ms, built_ms,
                static_cast<double>(shown_kib - before_kib) / 1024.0);
    std::printf(
        "  checking %d online books for new chapters: %.0f ms from Ctrl+B to \"新章节检查完毕\";"
        " the window thread's longest gap meanwhile %.1f ms\n",
        kOnlineBooks, checked_ms, longest_gap_ms);
    std::fflush(stdout);
    shelf->close();

    // Keeping the place while the 3 MB chapter is scrolled from top to bottom.
    if (!search_for(search, "巨章试读", 1)) return failed("the search for the long chapter");
    search.result_list()->selectRow(0);
    vardelle::ui::DetailsWindow* details = search.open_details();
    if (!serve_events_until([&] { return details->chapter_list()->rowCount() == 1; }, 30000))
        return failed("the long chapter's list");
    details->chapter_list()->selectRow(0);
    details->open_selected_chapter();
    vardelle::ui::ReaderWindow* reader = details->reader_window();
    if (reader == nullptr) return failed("the reader");
    auto* text = reader->findChild<QPlainTextEdit*>(QString::fromUtf8("编辑框_文本"));
    if (!serve_events_until([&] { return text->document()->characterCount() > 1000000; }, 60000))
        return failed("the long chapter's text");
    auto* recorder = reader->findChild<vardelle::ui::PlaceRecorder*>();
    if (recorder == nullptr) return failed("the place recorder");
    QScrollBar& bar = *text->verticalScrollBar();
    constexpr int kSteps = 1000;
    std::vector<double> save_ms;
    for (int step = 0; step <= kSteps; ++step) {
        bar.setValue(static_cast<int>(static_cast<long long>(bar.maximum()) * step / kSteps));
        QApplication::processEvents();
        clock.start();
        recorder->save();
        save_ms.push_back(elapsed_ms(clock));
    }
    std::printf(
        "  keeping the place in a %d-character chapter, %d scroll steps: median %.3f ms, "
        "99th percentile %.3f ms, most %.3f ms\n",
        text->document()->characterCount(), kSteps + 1, percentile(save_ms, 0.5),
        percentile(save_ms, 0.99), percentile(save_ms, 1.0));
    std::fflush(stdout);

    // Another program takes the shelf's write lock for ten seconds; the reader scrolls on
    // meanwhile, its place handed over at each step as the timer would. In a chapter of the
    // usual size: what the window thread waits for is the shelf's doing, not a 3 MB
    // document's layout; and beside it the same scrolling without the lock.
    details->close();
    serve_events_until([&] { return search.details_window() == nullptr; }, 10000);
    if (!search_for(search, "雾港", 1)) return failed("the search for a usual chapter");
    search.result_list()->selectRow(0);
    details = search.open_details();
    if (!serve_events_until([&] { return details->chapter_list()->rowCount() > 100; }, 30000))
        return failed("the usual chapter's list");
    details->chapter_list()->selectRow(100);
    details->open_selected_chapter();
    reader = details->reader_window();
    if (reader == nullptr) return failed("the reader of a usual chapter");
    text = reader->findChild<QPlainTextEdit*>(QString::fromUtf8("编辑框_文本"));
    recorder = reader->findChild<vardelle::ui::PlaceRecorder*>();
    if (recorder == nullptr) return failed("the place recorder of a usual chapter");
    serve_events_until([] { return false; }, 100);
    QScrollBar& usual_bar = *text->verticalScrollBar();
    vardelle::ui::ShelfKeeper& keeper = search.shelf_keeper();
    if (!keeper.flush(std::chrono::seconds(30))) return failed("the places before the lock");
    // The reader scrolls for `seconds`, a step every 20 ms, each place handed over as the
    // timer would hand it; the window thread's longest wait between two turns of its event
    // loop is noted by a timer due every millisecond.
    struct Scrolled {
        double longest_stall_ms = 0;
        std::vector<double> save_ms;
    };
    int step = 0;
    const auto scroll_for = [&](int seconds) {
        Scrolled scrolled;
        QElapsedTimer since_turn;
        since_turn.start();
        QTimer turns;
        turns.setTimerType(Qt::PreciseTimer);
        turns.setInterval(1);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            scrolled.longest_stall_ms = std::max(scrolled.longest_stall_ms, elapsed_ms(since_turn));
            since_turn.restart();
        });
        QElapsedTimer running;
        running.start();
        turns.start();
        while (running.elapsed() < seconds * 1000) {
            const int last = usual_bar.maximum();
            usual_bar.setValue(last == 0 ? 0 : step++ % (last + 1));
            serve_events_until([] { return false; }, 20);
            clock.start();
            recorder->save();
            scrolled.save_ms.push_back(elapsed_ms(clock));
        }
        turns.stop();
        return scrolled;
    };
    // The same without the lock first: what scrolling alone costs the window thread.
    const Scrolled free = scroll_for(10);
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(),
                 {"--hold-lock", QString::fromStdString(keeper.file().string()), "10"});
    if (!holder.waitForReadyRead(30000) || !holder.readLine().startsWith("held"))
        return failed("another program holding the lock");
    const Scrolled locked = scroll_for(10);
    const double longest_stall_ms = locked.longest_stall_ms;
    const std::vector<double>& held_save_ms = locked.save_ms;
    const int last_offset = reader->first_visible_offset();
    holder.waitForFinished(30000);
    clock.start();
    const bool kept_after = keeper.flush(std::chrono::seconds(30));
    const double owed_ms = elapsed_ms(clock);
    auto kept_shelf =
        vardelle::shelf::Shelf::open(keeper.file(), {vardelle::shelf::Create::never, 5000, ""});
    bool place_kept = false;
    if (kept_after && kept_shelf) {
        if (auto books = (*kept_shelf)->books(); books && !books->empty()) {
            place_kept = books->front().place.offset == last_offset;
        }
    }
    std::printf(
        "  another program holding the shelf's write lock for 10 s while the reader scrolls "
        "(%zu places handed over): the window thread's longest stall %.1f ms (%.1f ms scrolling "
        "the same without the lock); a place handed over: median %.3f ms, 99th percentile %.3f "
        "ms, most %.3f ms; the last place kept %.0f ms after the lock went: %s\n",
        held_save_ms.size(), longest_stall_ms, free.longest_stall_ms, percentile(held_save_ms, 0.5),
        percentile(held_save_ms, 0.99), percentile(held_save_ms, 1.0), owed_ms,
        place_kept ? "yes" : "NO");
    return place_kept ? 0 : failed("the place after the lock");
}

// Holds the write lock of the shelf at `file` for `seconds`, as another program in a long
// write would; says "held" once it has it.
int hold_lock(const char* file, int seconds) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    const vardelle::store::DatabaseHandle owner(db);
    sqlite3_busy_timeout(db, 10000);
    if (vardelle::store::execute(db, "BEGIN EXCLUSIVE") != SQLITE_OK) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return vardelle::store::execute(db, "COMMIT") == SQLITE_OK ? 0 : 1;
}

// --- The parent ---

// Starts this executable with `arguments` and XDG_DATA_HOME at `data_home`; answers the
// milliseconds from the start to its "shown" line, or a negative number.
double startup_ms(const QString& self, const QStringList& arguments, const QString& data_home) {
    QProcess child;
    QProcessEnvironment environment = vardelle::bench::child_environment();
    environment.insert("XDG_DATA_HOME", data_home);
    child.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    child.start(self, arguments);
    double shown = -1;
    while (shown < 0 && (child.waitForReadyRead(30000) || child.canReadLine())) {
        while (child.canReadLine()) {
            if (child.readLine().startsWith("shown")) shown = elapsed_ms(clock);
        }
        if (child.state() == QProcess::NotRunning) break;
    }
    child.waitForFinished(30000);
    return child.exitCode() == 0 ? shown : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--startup") return run_startup(argc, argv, argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "--shelf") return run_shelf(argc, argv, argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "--hold-lock")
        return hold_lock(argv[2], std::atoi(argv[3]));

    QCoreApplication application(argc, argv);
    vardelle::sample_site::SampleSite site;
    if (!site.start()) return 1;
    QTemporaryDir without_shelf;
    QTemporaryDir with_shelf;
    if (!without_shelf.isValid() || !with_shelf.isValid()) return 1;
    const std::filesystem::path shelf_file =
        std::filesystem::path(QFile::encodeName(with_shelf.path()).toStdString()) /
        "vardelle-reader" / "shelf.sqlite3";
    QElapsedTimer clock;
    clock.start();
    if (!make_shelf(shelf_file, site.base_url(), SampleLibrary())) return 1;
    std::printf("a shelf of %d books (%d online) made in %.0f ms, %.1f MB on disk\n", kShelfBooks,
                kOnlineBooks, elapsed_ms(clock),
                static_cast<double>(std::filesystem::file_size(shelf_file)) / 1048576.0);

    const QString self = QCoreApplication::applicationFilePath();
    const QStringList program = {"--startup", QString::fromStdString(site.host()),
                                 QString::fromStdString(site.base_url())};
    // Start-up takes some 60 ms, a few of them noise: more runs than the other figures.
    constexpr int kRuns = 15;
    std::vector<double> bare_ms, shelf_ms;
    for (int run = 0; run <= kRuns; ++run) {
        // In turn, so that drift in the machine's speed touches both alike; the first
        // round only warms the caches.
        const double bare = startup_ms(self, program, without_shelf.path());
        const double shelved = startup_ms(self, program, with_shelf.path());
        if (bare < 0 || shelved < 0) {
            std::fprintf(stderr, "a child did not show its window\n");
            return 1;
        }
        if (run == 0) continue;
        bare_ms.push_back(bare);
        shelf_ms.push_back(shelved);
    }
    const double bare = percentile(bare_ms, 0.5);
    const double shelved = percentile(shelf_ms, 0.5);
    std::printf("start-up to the search window's first paint, median of %d runs:\n", kRuns);
    std::printf("  no shelf %.1f ms; a %d-book shelf %.1f ms (%.3fx)\n", bare, kShelfBooks,
                shelved, shelved / bare);
    if (!QDir(without_shelf.path()).isEmpty()) {
        std::fprintf(stderr, "starting without a shelf wrote into the data folder\n");
        return 1;
    }

    std::printf("the shelf in the real windows (one process):\n");
    std::fflush(stdout);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = vardelle::bench::child_environment();
    environment.insert("XDG_DATA_HOME", with_shelf.path());
    child.setProcessEnvironment(environment);
    child.start(self, {"--shelf", QString::fromStdString(site.host()),
                       QString::fromStdString(site.base_url())});
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "the shelf run failed\n");
        return 1;
    }
    return 0;
}
