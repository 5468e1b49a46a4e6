// Start-up and memory of the program beside a bare Qt window, each a process of its own:
// the time from starting the process until its window has first been painted, its
// resident memory then, and the program's resident memory after it has listed a
// 2,000-chapter catalogue from the sample site. Prints the median of several runs.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/search_window.h"
#include "tools/sample_site/sample_site.h"
#include "ui/details_window.h"
#include "ui/gui_thread.h"
#include "ui/report_list.h"
#include "ui/status_bar.h"

namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Prints "shown <KiB>" once `window` has been painted for the first time.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) { window.installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            std::printf("shown %ld\n", resident_kib());
            std::fflush(stdout);
        }
        return false;
    }
};

// `with_text`: one label of Chinese text, so the font system starts as in any window that
// shows text.
int run_bare_window(int argc, char** argv, bool with_text) {
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(690, 421);
    if (with_text) new QLabel(QString::fromUtf8("关键词："), &window);
    FirstPaint paint(window);
    window.show();
    vardelle::ui::serve_events_until([&] { return paint.painted; }, 30000);
    return 0;
}

int run_program(int argc, char** argv, const std::string& host, const std::string& base,
                vardelle::app::Skin skin) {
    QApplication application(argc, argv);
    vardelle::app::Program program({host, "30715847219033458120", base},
                                   vardelle::scrape::WorkerPauses::none(), skin);
    vardelle::app::SearchWindow& search = program.search_window();
    FirstPaint paint(search);
    if (!vardelle::ui::serve_events_until([&] { return paint.painted; }, 30000)) return 1;

    search.findChild<QLineEdit*>(QString::fromUtf8("编辑框_关键词"))
        ->setText(QString::fromUtf8("两千章"));
    search.findChild<QPushButton*>(QString::fromUtf8("按钮_搜索"))->click();
    if (!vardelle::ui::serve_events_until([&] { return search.result_list()->rowCount() == 1; },
                                          30000))
        return 1;
    search.result_list()->selectRow(0);
    vardelle::ui::DetailsWindow* details = search.open_details();
    const bool listed = vardelle::ui::serve_events_until(
        [&] {
            return details->findChild<vardelle::ui::StatusBar*>()->part_text(1) ==
                   QString::fromUtf8("章节获取完成");
        },
        60000);
    if (!listed || details->chapter_list()->rowCount() != 2000) return 1;
    std::printf("catalogue %ld\n", resident_kib());
    std::fflush(stdout);
    return 0;
}

struct ChildFigures {
    double shown_ms = 0;
    long shown_kib = 0;
    long catalogue_kib = 0;
};

ChildFigures run_child(const QStringList& arguments) {
    ChildFigures figures;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains("QT_QPA_PLATFORM"))
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), arguments);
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

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--bare-window")
        return run_bare_window(argc, argv, false);
    if (argc >= 2 && std::string(argv[1]) == "--text-window")
        return run_bare_window(argc, argv, true);
    if (argc >= 5 && std::string(argv[1]) == "--program") {
        const auto skin = std::string(argv[4]) == "plain" ? vardelle::app::Skin::none
                                                          : vardelle::app::Skin::embedded;
        return run_program(argc, argv, argv[2], argv[3], skin);
    }

    QCoreApplication application(argc, argv);
    vardelle::sample_site::SampleSite site;
    if (!site.start()) return 1;
    constexpr int kRuns = 7;
    std::vector<double> bare_ms, text_ms, program_ms, plain_ms;
    std::vector<long> bare_kib, text_kib, program_kib, catalogue_kib, plain_kib;
    const QString host = QString::fromStdString(site.host());
    const QString base = QString::fromStdString(site.base_url());
    for (int run = 0; run <= kRuns; ++run) {
        // In turn, so that drift in the machine's speed touches all alike; the first
        // round only warms the caches.
        const ChildFigures bare = run_child({"--bare-window"});
        const ChildFigures text = run_child({"--text-window"});
        const ChildFigures program = run_child({"--program", host, base, "skinned"});
        const ChildFigures plain = run_child({"--program", host, base, "plain"});
        if (run == 0) continue;
        if (program.catalogue_kib <= 0 || plain.catalogue_kib <= 0) {
            std::fprintf(stderr, "the program did not list the catalogue\n");
            return 1;
        }
        bare_ms.push_back(bare.shown_ms);
        text_ms.push_back(text.shown_ms);
        text_kib.push_back(text.shown_kib);
        program_ms.push_back(program.shown_ms);
        plain_ms.push_back(plain.shown_ms);
        bare_kib.push_back(bare.shown_kib);
        program_kib.push_back(program.shown_kib);
        plain_kib.push_back(plain.catalogue_kib);
        catalogue_kib.push_back(program.catalogue_kib);
    }
    const double bare_start = median(bare_ms), program_start = median(program_ms);
    std::printf("median of %d runs, each a fresh process:\n", kRuns);
    std::printf("  start-up to first paint: bare window %.1f ms, program %.1f ms (%.2fx)\n",
                bare_start, program_start, program_start / bare_start);
    std::printf("  resident when shown:     bare window %.1f MB, program %.1f MB\n",
                median(bare_kib) / 1024.0, median(program_kib) / 1024.0);
    std::printf("  program after listing 2,000 chapters: %.1f MB (%.1f MB above the bare window)\n",
                median(catalogue_kib) / 1024.0,
                (median(catalogue_kib) - median(bare_kib)) / 1024.0);
    std::printf(
        "  a bare window with one label of Chinese text: %.1f ms (%.2fx), %.1f MB; the program "
        "starts in %.2fx its time\n",
        median(text_ms), median(text_ms) / bare_start, median(text_kib) / 1024.0,
        program_start / median(text_ms));
    std::printf("  without the skin: start-up %.1f ms (%.2fx), %.1f MB after the catalogue\n",
                median(plain_ms), median(plain_ms) / bare_start, median(plain_kib) / 1024.0);
    return 0;
}
