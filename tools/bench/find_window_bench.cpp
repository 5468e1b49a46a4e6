// Finding words in the real windows: the sample site's 20,000-chapter book as TXT (UTF-8 and
// GBK) and EPUB in its book window, a word with few hits and one with thousands typed into
// the find window: until the first hit's row has been painted, until the search has
// ended, and the resident memory the search added at most (the kernel's peak reset
// first). Then the keys: Enter on a hit until the reader has been painted with the hit
// selected in view (the first time, when the reader opens, and again with it open), and F3
// in the reader until the next hit has been painted there. Each format in a process of its
// own, the median of several runs; offscreen unless the environment names another
// platform.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/local_time_zone.h"
#include "book/reader/book_source.h"
#include "tools/bench/first_paint.h"
#include "tools/bench/sample_book_file.h"
#include "tools/event_loop/serve_events.h"
#include "tools/process_memory/process_memory.h"
#include "ui/book_window.h"
#include "ui/find_window.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"

namespace {

using vardelle::event_loop::serve_events_until;
namespace ui = vardelle::ui;

constexpr int kRuns = 7;
constexpr int kWaitMs = 60000;

// Notes a paint of any widget inside `window` after reset().
class PaintWatch : public QObject {
public:
    PaintWatch() { qApp->installEventFilter(this); }
    void watch(QWidget* window) {
        m_window = window;
        painted = false;
    }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_window == nullptr) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == m_window) painted = true;
        return false;
    }

private:
    QWidget* m_window = nullptr;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double elapsed_ms(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

using Format = vardelle::bench::SampleBookFormat;
using vardelle::bench::kSampleBookFormats;

struct Word {
    const char* name;
    const char* words;
};
const Word kWords[] = {{"few hits", "青铜罗盘"}, {"thousands", "石桥"}};

void plant_rare_word(int chapter, std::string& text) {
    for (const int planted : {700, 4200, 9000, 13000, 17500}) {
        if (chapter == planted) text += "    箱底压着一只青铜罗盘。\r\n";
    }
}

// Sends `key` to `widget` as the keyboard would, shortcuts first.
void press(QWidget& widget, Qt::Key key) { QTest::keyClick(&widget, key); }

int measure(int argc, char** argv, const Format& format) {
    QApplication application(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(format.format == vardelle::book::BookFormat::epub
                                             ? QStringLiteral("book.epub")
                                             : QStringLiteral("book.txt"));
    const std::string failure =
        vardelle::bench::write_sample_book(path.toStdString(), format.format, plant_rare_word);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    auto source = vardelle::book::open_book_file(path.toStdString());
    if (!source) return 1;
    auto* book = new ui::BookWindow(std::move(*source), path, {});
    PaintWatch painted;
    painted.watch(book);
    book->show();
    if (!serve_events_until([&] { return painted.painted; }, kWaitMs)) return 1;
    ui::FindWindow& find = *book->open_find();
    painted.watch(&find);
    if (!serve_events_until([&] { return painted.painted; }, kWaitMs)) return 1;

    for (const Word& word : kWords) {
        std::vector<double> first_hit_ms, whole_ms, cold_hit_ms, warm_hit_ms, next_hit_ms;
        long growth_kib = 0;
        for (int run = 0; run < kRuns; ++run) {
            find.words_box()->clear();
            serve_events_until([] { return false; }, 20);

            // Typed: the first hit's row painted, then the search's end.
            vardelle::process_memory::reset_peak_resident();
            const long before = vardelle::process_memory::resident_kib();
            painted.watch(&find);
            QElapsedTimer clock;
            clock.start();
            find.words_box()->setText(QString::fromUtf8(word.words));
            if (!serve_events_until(
                    [&] { return find.hit_list()->rowCount() > 0 && painted.painted; }, kWaitMs))
                return 1;
            first_hit_ms.push_back(elapsed_ms(clock));
            if (!serve_events_until([&] { return !find.search_running(); }, kWaitMs)) return 1;
            whole_ms.push_back(elapsed_ms(clock));
            growth_kib =
                std::max(growth_kib, vardelle::process_memory::peak_resident_kib() - before);

            // Enter on a hit from the middle of those listed: the reader painted with it.
            const int row = find.hit_list()->rowCount() / 2;
            find.hit_list()->setFocus();
            find.hit_list()->selectRow(row);
            const bool cold = book->reader_window() == nullptr;
            painted.watch(nullptr);
            clock.start();
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(find.hit_list(), &enter);
            ui::ReaderWindow* reader = book->reader_window();
            if (reader == nullptr) return 1;
            painted.watch(reader);
            if (!serve_events_until([&] { return painted.painted; }, kWaitMs)) return 1;
            (cold ? cold_hit_ms : warm_hit_ms).push_back(elapsed_ms(clock));

            // F3 in the reader: the next hit painted there.
            auto* text = reader->findChild<QPlainTextEdit*>();
            reader->activateWindow();
            serve_events_until([&] { return QApplication::activeWindow() == reader; }, 2000);
            painted.watch(reader);
            clock.start();
            press(*text, Qt::Key_F3);
            if (!serve_events_until([&] { return painted.painted; }, kWaitMs)) return 1;
            next_hit_ms.push_back(elapsed_ms(clock));
            if (find.hit_list()->selected_row() != row + 1) {
                std::fprintf(stderr, "F3 did not go to the next hit\n");
                return 1;
            }
        }
        std::printf(
            "  %-9s %-9s (%5d hits listed): first hit painted %5.1f ms, whole book %6.1f ms, "
            "+%.1f MB at most; Enter to the hit painted %5.1f ms (reader opening %5.1f ms), "
            "F3 to the next %5.1f ms\n",
            format.name, word.name, find.hit_list()->rowCount(), median(first_hit_ms),
            median(whole_ms), static_cast<double>(growth_kib) / 1024.0, median(warm_hit_ms),
            median(cold_hit_ms), median(next_hit_ms));
        std::fflush(stdout);
    }
    delete book;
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
    // Whatever the windows keep goes to folders of the run's own, which the children inherit.
    QTemporaryDir data_home;
    QTemporaryDir cache_home;
    if (!data_home.isValid() || !cache_home.isValid()) return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_home.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_home.path()));
    std::printf(
        "finding words in the 20,000-chapter sample book, median of %d runs in the real "
        "windows:\n",
        kRuns);
    std::fflush(stdout);
    return vardelle::bench::measure_each_format_apart(kSampleBookFormats) ? 0 : 1;
}
