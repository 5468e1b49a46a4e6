// An online book on the shelf, continued in the real windows: the sample site's
// 20,000-chapter book kept at chapter 1,500 and at chapter 19,000, from Enter on its shelf
// row to the reader painted at the place, with the chapter kept and without it (beside one
// fetch of that chapter alone); then the next chapter, read ahead, from Ctrl+PageDown to the
// reader painted. Beside them, what continuing cost before: the details window listing the
// catalogue row by row with its pause until the chapter's row came (measured to chapter
// 1,500, the 19,000 case reckoned from the same rate). Each case in a process of its own with
// its own data and cache folders; offscreen unless the environment names another platform.

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/search_window.h"
#include "base/local_time_zone.h"
#include "scrape/book_update.h"
#include "scrape/chapter_text.h"
#include "shelf/book_identity.h"
#include "shelf/shelf.h"
#include "store/chapter_store.h"
#include "text/codepage.h"
#include "tools/bench/first_paint.h"
#include "tools/event_loop/serve_events.h"
#include "tools/sample_site/sample_library.h"
#include "tools/sample_site/sample_site.h"
#include "ui/book_window.h"
#include "ui/details_window.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"
#include "ui/shelf_window.h"

namespace {

using vardelle::event_loop::serve_events_until;
namespace sample = vardelle::sample_site;

constexpr int kOffset = 40;  // the place inside the chapter: a few lines in

double elapsed_ms(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

std::string book_address(const std::string& base) {
    return base + "/book/" + std::to_string(sample::SampleLibrary::kTwentyThousandChapterBook) +
           "/";
}

// Notes the first paint of any reader's text after reset().
class ReaderPaint : public QObject {
public:
    ReaderPaint() { qApp->installEventFilter(this); }
    void reset() { painted = false; }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->parent() != nullptr &&
            qobject_cast<QPlainTextEdit*>(watched->parent()) != nullptr)
            painted = true;
        return false;
    }
};

// The shelf and the store as a reader's after reading the book to `chapter` (1-based):
// its place there, its list kept, and the chapter kept when `kept`.
bool make_state(const std::string& base, int chapter, bool kept) {
    auto listed = vardelle::scrape::fetch_chapter_list(book_address(base), base, {});
    if (!listed) return false;
    std::vector<vardelle::store::CatalogueChapter> catalogue;
    catalogue.reserve(listed->size());
    for (const auto& entry : *listed) {
        catalogue.push_back({vardelle::text::cp936_to_utf8(entry.name), entry.address});
    }
    const auto& chosen = catalogue[static_cast<std::size_t>(chapter - 1)];
    auto store = vardelle::store::ChapterStore::open(vardelle::store::default_chapter_store_file());
    if (!store) return false;
    const std::string key = vardelle::store::address_key(book_address(base));
    vardelle::store::Catalogue kept_list{catalogue, QDateTime::currentMSecsSinceEpoch()};
    if (!(*store)->put_catalogue(key, kept_list)) return false;
    if (kept) {
        const std::string text =
            vardelle::text::cp936_to_utf8(vardelle::scrape::fetch_chapter_text(chosen.address));
        if (text.empty() ||
            !(*store)->keep_chapter(key, vardelle::store::address_key(chosen.address), text))
            return false;
    }
    auto shelf = vardelle::shelf::Shelf::open(vardelle::shelf::default_shelf_file());
    if (!shelf) return false;
    vardelle::shelf::ShelfBook book;
    book.kind = vardelle::shelf::BookKind::online;
    book.identity = vardelle::shelf::online_identity(book_address(base));
    book.title = "两万章长卷";
    book.author = "长卷编者";
    book.source = book_address(base);
    book.place = {chosen.address, chosen.name, chapter, static_cast<int>(catalogue.size()),
                  kOffset};
    book.known_chapters = static_cast<int>(catalogue.size());
    book.revision = book.read_at_ms = QDateTime::currentMSecsSinceEpoch();
    return static_cast<bool>((*shelf)->keep(book));
}

int failed(const char* what) {
    std::fprintf(stderr, "the online book run failed: %s\n", what);
    return 1;
}

// One case, in this process: Enter on the shelf's row to the reader painted at the place.
int continue_case(int argc, char** argv, const std::string& host, const std::string& base,
                  int chapter, bool kept) {
    QApplication application(argc, argv);
    if (!make_state(base, chapter, kept)) return failed("the shelf and the store");
    QElapsedTimer clock;
    clock.start();
    if (!kept)
        (void)vardelle::scrape::fetch_chapter_text(
            base + "/book/" + std::to_string(sample::SampleLibrary::kTwentyThousandChapterBook) +
            "/" + std::to_string(chapter + 1) + ".html");
    const double one_fetch_ms = kept ? 0.0 : elapsed_ms(clock);

    vardelle::app::Program program({host, "30715847219033458120", base},
                                   vardelle::scrape::WorkerPauses{});
    vardelle::app::SearchWindow& search = program.search_window();
    {
        vardelle::bench::FirstPaint paint(search, false);
        if (!serve_events_until([&] { return paint.painted; }, 30000)) return failed("start-up");
    }
    QApplication::setActiveWindow(&search);
    QTest::keyClick(&search, Qt::Key_B, Qt::ControlModifier);
    vardelle::ui::ShelfWindow* shelf = search.shelf_window();
    if (shelf == nullptr || !serve_events_until([&] { return shelf->has_listed(); }, 30000))
        return failed("the shelf");
    serve_events_until([] { return false; }, 200);

    ReaderPaint painted;
    shelf->book_list()->selectRow(0);
    QApplication::setActiveWindow(shelf);
    clock.start();
    QTest::keyClick(shelf->book_list(), Qt::Key_Return);
    vardelle::ui::BookWindow* window = nullptr;
    const auto at_the_place = [&] {
        const auto windows = search.book_windows();
        window = windows.empty() ? nullptr : windows.back();
        return window != nullptr && window->reader_window() != nullptr &&
               !window->reader_window()->text().startsWith(QString::fromUtf8("正在从网站获取")) &&
               painted.painted;
    };
    if (!serve_events_until(
            [&] {
                if (window != nullptr && window->reader_window() != nullptr &&
                    window->reader_window()->text().startsWith(QString::fromUtf8("正在从网站获取")))
                    painted.reset();
                return at_the_place();
            },
            60000))
        return failed("the reader at the place");
    const double continued_ms = elapsed_ms(clock);
    const int offset = window->reader_window()->first_visible_offset();

    std::printf("  chapter %5d of 20,000, %-8s Enter to the reader painted at the place: %7.1f ms",
                chapter, kept ? "kept:" : "not kept:", continued_ms);
    if (!kept) std::printf(" (the chapter's fetch alone %.1f ms)", one_fetch_ms);
    std::printf("; first visible character %d (kept %d)\n", offset, kOffset);
    std::fflush(stdout);
    if (!kept) return 0;

    // The next chapters, read ahead behind the reader: ten, one request at a time, given
    // time to come.
    serve_events_until([] { return false; }, 3000);
    std::vector<double> next_ms;
    vardelle::ui::ReaderWindow& reader = *window->reader_window();
    for (int step = 0; step < 5; ++step) {
        painted.reset();
        QApplication::setActiveWindow(&reader);
        clock.start();
        QTest::keyClick(&reader, Qt::Key_PageDown, Qt::ControlModifier);
        if (!serve_events_until(
                [&] {
                    return painted.painted &&
                           !reader.text().startsWith(QString::fromUtf8("正在从网站获取"));
                },
                30000))
            return failed("the next chapter");
        next_ms.push_back(elapsed_ms(clock));
    }
    std::sort(next_ms.begin(), next_ms.end());
    std::printf(
        "  the next chapter, read ahead: Ctrl+PageDown to the reader painted: median %.1f ms, "
        "most %.1f ms (5 chapters)\n",
        next_ms[next_ms.size() / 2], next_ms.back());
    return 0;
}

// What continuing cost before: the details window listing the book row by row with the
// program's pause until row `chapter` came.
int before_case(int argc, char** argv, const std::string& host, const std::string& base,
                int chapter) {
    QApplication application(argc, argv);
    vardelle::app::Program program({host, "30715847219033458120", base},
                                   vardelle::scrape::WorkerPauses{});
    vardelle::app::SearchWindow& search = program.search_window();
    search.findChild<QLineEdit*>(QString::fromUtf8("编辑框_关键词"))
        ->setText(QString::fromUtf8("两万章"));
    search.findChild<QPushButton*>(QString::fromUtf8("按钮_搜索"))->click();
    if (!serve_events_until([&] { return search.result_list()->rowCount() > 0; }, 60000))
        return failed("the search");
    search.result_list()->selectRow(0);
    QElapsedTimer clock;
    clock.start();
    vardelle::ui::DetailsWindow* details = search.open_details();
    if (!serve_events_until([&] { return details->chapter_list()->rowCount() >= chapter; }, 600000))
        return failed("the listing");
    const double listed_ms = elapsed_ms(clock);
    std::printf(
        "  before: the details window listing to row %d took %.0f ms; to row 19,000 at that "
        "rate %.0f s\n",
        chapter, listed_ms, listed_ms / chapter * 19000 / 1000);
    std::fflush(stdout);
    details->close();
    return 0;
}

int run_child(const QStringList& arguments, const QString& data, const QString& cache) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = vardelle::bench::child_environment();
    environment.insert("XDG_DATA_HOME", data);
    environment.insert("XDG_CACHE_HOME", cache);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(900000) || child.exitCode() != 0) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vardelle::base::settle_local_time_zone();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--continue" && argc >= 6) {
        return continue_case(argc, argv, argv[2], argv[3], std::atoi(argv[4]),
                             std::string(argv[5]) == "kept");
    }
    if (mode == "--before" && argc >= 5)
        return before_case(argc, argv, argv[2], argv[3], std::atoi(argv[4]));

    QCoreApplication application(argc, argv);
    sample::SampleSite site;
    if (!site.start()) return 1;
    const QString host = QString::fromStdString(site.host());
    const QString base = QString::fromStdString(site.base_url());
    std::printf(
        "the sample site's 20,000-chapter book, continued from the shelf in the real windows:\n");
    std::fflush(stdout);
    for (const int chapter : {1500, 19000}) {
        for (const bool kept : {true, false}) {
            QTemporaryDir data;
            QTemporaryDir cache;
            if (run_child({"--continue", host, base, QString::number(chapter),
                           kept ? QStringLiteral("kept") : QStringLiteral("fetched")},
                          data.path(), cache.path()) != 0)
                return 1;
        }
    }
    QTemporaryDir data;
    QTemporaryDir cache;
    return run_child({"--before", host, base, "1500"}, data.path(), cache.path());
}
