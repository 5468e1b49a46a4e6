// Start-up and memory of the program beside a bare Qt window, each a process of its own:
// the time from starting the process until its window has first been painted, its
// resident memory then, and the program's resident memory after it has listed a
// 2,000-chapter catalogue from the sample site. The bare window is an executable that
// links only Qt Widgets; this one links everything the program does. Prints the median
// of several runs.
//
// Then, in one more process, what the background work costs in the real windows: the
// window thread's time for each listed row, whole lists with the program's pauses, and
// how long closing a details window and quitting take in the middle of a listing.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/search_window.h"
#include "tools/bench/first_paint.h"
#include "tools/bench/search_steps.h"
#include "tools/event_loop/serve_events.h"
#include "tools/sample_site/sample_site.h"
#include "ui/details_window.h"
#include "ui/report_list.h"
#include "ui/status_bar.h"

namespace {

using vardelle::bench::FirstPaint;
using vardelle::bench::search_for;

int run_program(int argc, char** argv, const std::string& host, const std::string& base,
                vardelle::app::Skin skin) {
    QApplication application(argc, argv);
    vardelle::app::Program program({host, "30715847219033458120", base},
                                   vardelle::scrape::WorkerPauses::none(), skin);
    vardelle::app::SearchWindow& search = program.search_window();
    FirstPaint paint(search);
    if (!vardelle::event_loop::serve_events_until([&] { return paint.painted; }, 30000)) return 1;

    search.findChild<QLineEdit*>(QString::fromUtf8("编辑框_关键词"))
        ->setText(QString::fromUtf8("两千章"));
    search.findChild<QPushButton*>(QString::fromUtf8("按钮_搜索"))->click();
    if (!vardelle::event_loop::serve_events_until(
            [&] { return search.result_list()->rowCount() == 1; }, 30000))
        return 1;
    search.result_list()->selectRow(0);
    vardelle::ui::DetailsWindow* details = search.open_details();
    const bool listed = vardelle::event_loop::serve_events_until(
        [&] {
            return details->findChild<vardelle::ui::StatusBar*>()->part_text(1) ==
                   QString::fromUtf8("章节获取完成");
        },
        60000);
    if (!listed || details->chapter_list()->rowCount() != 2000) return 1;
    std::printf("catalogue %ld\n", vardelle::bench::resident_kib());
    std::fflush(stdout);
    return 0;
}

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

using vardelle::app::Program;
using vardelle::app::SearchWindow;
using vardelle::event_loop::serve_events_until;
using vardelle::scrape::WorkerPauses;

QString part_text(QWidget& window, int part) {
    return window.findChild<vardelle::ui::StatusBar*>()->part_text(part);
}

bool listed(vardelle::ui::DetailsWindow& details, int timeout_ms) {
    return serve_events_until(
        [&] { return part_text(details, 1) == QString::fromUtf8("章节获取完成"); }, timeout_ms);
}

int failed_step(int step) {
    std::fprintf(stderr, "the listing run failed at step %d\n", step);
    return 1;
}

int run_listing(int argc, char** argv, const std::string& host, const std::string& base) {
    QApplication application(argc, argv);
    const vardelle::scrape::SiteAddresses site{host, "30715847219033458120", base};
    QElapsedTimer clock;

    {
        // The window thread's cost per catalogue row, with the pauses off: the worker waits
        // for each row, so the list goes as fast as the window thread carries rows out.
        Program program(site, WorkerPauses::none());
        SearchWindow& search = program.search_window();
        if (!search_for(search, "两千章", 1)) return failed_step(1);
        search.result_list()->selectRow(0);
        clock.start();
        const double cpu_before = thread_cpu_ms();
        vardelle::ui::DetailsWindow* details = search.open_details();
        if (!listed(*details, 60000) || details->chapter_list()->rowCount() != 2000)
            return failed_step(2);
        const double cpu_ms = thread_cpu_ms() - cpu_before;
        std::printf(
            "  2,000 catalogue rows, pauses off: %.1f ms in all, window thread %.3f ms a row "
            "(CPU %.3f ms a row)\n",
            static_cast<double>(clock.nsecsElapsed()) / 1e6,
            static_cast<double>(clock.nsecsElapsed()) / 1e6 / 2000, cpu_ms / 2000);
        details->close();
    }
    {
        Program program(site, WorkerPauses{});
        SearchWindow& search = program.search_window();
        clock.start();
        if (!search_for(search, "纪事", 10)) return failed_step(3);
        std::printf("  10 hits with 100 ms pauses: %.1f ms from the press to \"搜索完成\"\n",
                    static_cast<double>(clock.nsecsElapsed()) / 1e6);

        if (!search_for(search, "两千章", 1)) return failed_step(4);
        search.result_list()->selectRow(0);
        clock.start();
        vardelle::ui::DetailsWindow* details = search.open_details();
        if (!listed(*details, 120000) || details->chapter_list()->rowCount() != 2000)
            return failed_step(5);
        std::printf("  2,000 catalogue rows with 10 ms pauses: %.2f s (%.3fx the 20 s of pauses)\n",
                    static_cast<double>(clock.nsecsElapsed()) / 1e9,
                    static_cast<double>(clock.nsecsElapsed()) / 20e9);
        details->close();

        // Closing in the middle of a listing, at varying depths into it.
        if (!search_for(search, "雾港", 1)) return failed_step(6);
        search.result_list()->selectRow(0);
        std::vector<double> close_ms;
        for (int round = 0; round < 20; ++round) {
            details = search.open_details();
            serve_events_until([&] { return details->chapter_list()->rowCount() > 5 * round; },
                               10000);
            clock.start();
            details->close();
            close_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            serve_events_until([] { return false; }, 1);
        }
        std::sort(close_ms.begin(), close_ms.end());
        std::printf(
            "  closing a details window mid-list (20 times): median %.2f ms, most %.2f ms\n",
            close_ms[close_ms.size() / 2], close_ms.back());
    }
    {
        // Quitting while a details window lists 20,000 chapters at the program's pace.
        auto program = std::make_unique<Program>(site, WorkerPauses{});
        SearchWindow& search = program->search_window();
        if (!search_for(search, "两万章", 1)) return failed_step(7);
        search.result_list()->selectRow(0);
        vardelle::ui::DetailsWindow* details = search.open_details();
        serve_events_until([&] { return details->chapter_list()->rowCount() >= 50; }, 10000);
        QTimer::singleShot(0, &search, [&] {
            clock.start();
            search.close();
        });
        application.exec();
        program.reset();
        std::printf("  quitting during a 20,000-chapter listing: %.2f ms\n",
                    static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    return 0;
}

struct ChildFigures {
    double shown_ms = 0;
    long shown_kib = 0;
    long catalogue_kib = 0;
};

ChildFigures run_child(const QString& program, const QStringList& arguments) {
    ChildFigures figures;
    QProcess child;
    child.setProcessEnvironment(vardelle::bench::child_environment());
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    while (child.waitForReadyRead(60000) || child.canReadLine()) {
        while (child.canReadLine()) {
            const QList<QByteArray> words = child.readLine().trimmed().split(' ');
            if (words.size() != 2) continue;
            if (words[0] == "shown") {
                figures.shown_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                figures.shown_kib = words[1].toLong();
            } else if (words[0] == "catalogue") {
                figures.catalogue_kib = words[1].toLong();
            }
        }
        if (child.state() == QProcess::NotRunning) break;
    }
    child.waitForFinished(60000);
    return figures;
}

// The median over runs of one figure.
template <typename T>
T median(const std::vector<ChildFigures>& runs, T ChildFigures::*figure) {
    std::vector<T> values;
    for (const ChildFigures& run : runs) values.push_back(run.*figure);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The bare window inside this executable, which links every library the program does:
    // beside the Qt-only baseline it shows what loading those libraries costs.
    if (argc >= 2 && std::string(argv[1]) == "--bare-window")
        return vardelle::bench::show_bare_window(argc, argv, false);
    if (argc >= 4 && std::string(argv[1]) == "--listing") {
        return run_listing(argc, argv, argv[2], argv[3]);
    }
    if (argc >= 5 && std::string(argv[1]) == "--program") {
        const auto skin = std::string(argv[4]) == "plain" ? vardelle::app::Skin::none
                                                          : vardelle::app::Skin::embedded;
        return run_program(argc, argv, argv[2], argv[3], skin);
    }

    QCoreApplication application(argc, argv);
    vardelle::sample_site::SampleSite site;
    if (!site.start()) return 1;
    const QString self = QCoreApplication::applicationFilePath();
    const QString bare_window = QStringLiteral(VARDELLE_BARE_WINDOW_PATH);
    constexpr int kRuns = 7;
    const QString host = QString::fromStdString(site.host());
    const QString base = QString::fromStdString(site.base_url());
    std::vector<ChildFigures> bare, text, linked, program, plain;
    for (int run = 0; run <= kRuns; ++run) {
        // In turn, so that drift in the machine's speed touches all alike; the first
        // round only warms the caches.
        const ChildFigures figures[] = {
            run_child(bare_window, {}),
            run_child(bare_window, {"--text"}),
            run_child(self, {"--bare-window"}),
            run_child(self, {"--program", host, base, "skinned"}),
            run_child(self, {"--program", host, base, "plain"}),
        };
        if (run == 0) continue;
        if (figures[0].shown_kib <= 0 || figures[3].catalogue_kib <= 0 ||
            figures[4].catalogue_kib <= 0) {
            std::fprintf(stderr, "a child did not show its window or list the catalogue\n");
            return 1;
        }
        bare.push_back(figures[0]);
        text.push_back(figures[1]);
        linked.push_back(figures[2]);
        program.push_back(figures[3]);
        plain.push_back(figures[4]);
    }
    const double bare_start = median(bare, &ChildFigures::shown_ms);
    const auto megabytes = [](long kib) { return static_cast<double>(kib) / 1024.0; };
    const double bare_mb = megabytes(median(bare, &ChildFigures::shown_kib));
    const auto line = [&](const char* what, const std::vector<ChildFigures>& runs) {
        const double ms = median(runs, &ChildFigures::shown_ms);
        const double mb = megabytes(median(runs, &ChildFigures::shown_kib));
        std::printf("  %-52s %6.1f ms (%.2fx)  %5.1f MB (%+5.1f MB)\n", what, ms, ms / bare_start,
                    mb, mb - bare_mb);
    };
    std::printf(
        "median of %d runs, each a fresh process; start-up to first paint and resident\n"
        "memory then, against a bare Qt window in an executable linking only Qt:\n",
        kRuns);
    line("bare Qt window", bare);
    line("the same with one label of Chinese text", text);
    line("bare window in the program's executable", linked);
    line("the program", program);
    line("the program without the skin", plain);
    const double program_mb = megabytes(median(program, &ChildFigures::catalogue_kib));
    const double plain_mb = megabytes(median(plain, &ChildFigures::catalogue_kib));
    std::printf(
        "  after listing 2,000 chapters: the program %.1f MB (%+.1f MB), without the "
        "skin %.1f MB (%+.1f MB)\n",
        program_mb, program_mb - bare_mb, plain_mb, plain_mb - bare_mb);

    std::printf("background work in the real windows (one process):\n");
    std::fflush(stdout);
    QProcess listing;
    listing.setProcessChannelMode(QProcess::ForwardedChannels);
    listing.setProcessEnvironment(vardelle::bench::child_environment());
    listing.start(self, {"--listing", host, base});
    if (!listing.waitForFinished(600000) || listing.exitCode() != 0) {
        std::fprintf(stderr, "the listing run failed\n");
        return 1;
    }
    return 0;
}
