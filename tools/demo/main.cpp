// vardelle-demo: starts the sample Vardelle site on a loopback port and runs the program
// against it. With --search-host HOST:PORT --engine-id ID --site-base http://HOST:PORT it
// runs the program against that site instead. Any other argument names a book file, which
// opens once the search window is shown, as with the program itself.
//
// --quit-when-shown checks that an installed program starts: once the search window has
// been painted it prints the window's title and whether the skin dresses it, the caption
// of each book window and the text of each message about a file that did not open, then
// closes the windows as a user would, and the program ends as usual.

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/search_window.h"
#include "base/local_time_zone.h"
#include "shelf/shelf.h"
#include "store/chapter_store.h"
#include "tools/sample_site/sample_site.h"
#include "ui/book_window.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--search-host HOST:PORT --engine-id ID --site-base http://HOST:PORT]"
                 " [--quit-when-shown] [FILE...]\n",
                 program);
    return 2;
}

// Waits for the window's first paint: only then has the platform really shown it.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(vardelle::app::SearchWindow& window) : m_window(window) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            std::printf("search window shown: %s\n", m_window.windowTitle().toUtf8().constData());
            std::printf("skin: %s\n", qApp->styleSheet().isEmpty() ? "none" : "applied");
            for (const vardelle::ui::BookWindow* book : m_window.book_windows()) {
                std::printf("book window shown: %s\n", book->windowTitle().toUtf8().constData());
            }
            for (const QMessageBox* message : m_window.findChildren<QMessageBox*>()) {
                std::printf("message: %s\n", message->text().toUtf8().constData());
            }
            std::fflush(stdout);
            // Not from inside the paint: the close runs the window's whole shutdown, the
            // book windows' with it.
            QTimer::singleShot(0, &m_window, &QWidget::close);
        }
        return false;
    }

private:
    vardelle::app::SearchWindow& m_window;
    bool m_seen = false;
};

// The demo's own data, apart from the program's: a folder beside the program's shelf.
std::filesystem::path demo_data_folder() {
    return vardelle::shelf::default_shelf_file().parent_path() / "demo";
}

}  // namespace

int main(int argc, char** argv) {
    vardelle::base::settle_local_time_zone();
    vardelle::scrape::SiteAddresses site;
    int given = 0;
    bool quit_when_shown = false;
    std::vector<char*> book_files;
    for (int i = 1; i < argc; ++i) {
        const auto value = [&](const char* option) -> std::optional<std::string> {
            if (std::strcmp(argv[i], option) != 0 || i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (std::strcmp(argv[i], "--quit-when-shown") == 0) {
            quit_when_shown = true;
            continue;
        }
        if (std::strncmp(argv[i], "--", 2) != 0) {
            book_files.push_back(argv[i]);
            continue;
        }
        if (auto host = value("--search-host")) {
            site.search_host = *host;
        } else if (auto id = value("--engine-id")) {
            site.search_engine_id = *id;
        } else if (auto base = value("--site-base")) {
            site.site_base_url = *base;
        } else {
            return usage(argv[0]);
        }
        ++given;
    }
    if (given != 0 && given != 3) return usage(argv[0]);

    vardelle::sample_site::SampleSite sample;
    if (given == 0) {
        if (!sample.start()) {
            std::fprintf(stderr, "cannot start the sample site on loopback\n");
            return 1;
        }
        site.search_host = sample.host();
        site.site_base_url = sample.base_url();
        // The serial goes on from run to run, so that a book saved in one has news in the next.
        const std::filesystem::path serial_state = demo_data_folder() / "serial-edition";
        if (!sample.keep_serial_state(serial_state)) {
            std::fprintf(stderr, "the serial's edition is not kept: %s cannot be written\n",
                         serial_state.c_str());
        }
        std::printf("sample site at %s\n", sample.base_url().c_str());
        std::fflush(stdout);
    }
    // Only the program's name and the book files reach Qt, as the program's own command
    // line would.
    std::vector<char*> qt_argv = {argv[0]};
    qt_argv.insert(qt_argv.end(), book_files.begin(), book_files.end());
    qt_argv.push_back(nullptr);
    int qt_argc = static_cast<int>(qt_argv.size()) - 1;
    // The demo's shelf and kept chapters are its own, so that the sample site's books never
    // mix with the account's.
    const std::filesystem::path shelf_file = demo_data_folder() / "shelf.sqlite3";
    const std::filesystem::path chapter_store_file =
        vardelle::store::default_chapter_store_file().parent_path() / "demo" / "chapters.sqlite3";
    if (!quit_when_shown) {
        return vardelle::app::start_up(qt_argc, qt_argv.data(), site, {}, shelf_file,
                                       chapter_store_file);
    }

    QApplication application(qt_argc, qt_argv.data());
    vardelle::app::Program program(site, {});
    program.search_window().use_shelf_file(shelf_file);
    program.search_window().use_chapter_store_file(chapter_store_file);
    program.open_book_files(QApplication::arguments().mid(1));
    FirstPaint first_paint(program.search_window());
    return application.exec();
}
