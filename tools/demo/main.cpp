// vardelle-demo: starts the sample Vardelle site on a loopback port and runs the program
// against it. With --search-host HOST:PORT --engine-id ID --site-base http://HOST:PORT it
// runs the program against that site instead.
//
// --quit-when-shown checks that an installed program starts: once the search window has
// been painted it prints the window's title and whether the skin dresses it, then closes
// the window as a user would, and the program ends as usual.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/program.h"
#include "app/search_window.h"
#include "tools/sample_site/sample_site.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--search-host HOST:PORT --engine-id ID --site-base http://HOST:PORT]"
                 " [--quit-when-shown]\n",
                 program);
    return 2;
}

// Waits for the window's first paint: only then has the platform really shown it.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) : m_window(window) { window.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            std::printf("search window shown: %s\n", m_window.windowTitle().toUtf8().constData());
            std::printf("skin: %s\n", qApp->styleSheet().isEmpty() ? "none" : "applied");
            std::fflush(stdout);
            // Not from inside the paint: the close runs the window's whole shutdown.
            QTimer::singleShot(0, &m_window, &QWidget::close);
        }
        return false;
    }

private:
    QWidget& m_window;
    bool m_seen = false;
};

}  // namespace

int main(int argc, char** argv) {
    vardelle::scrape::SiteAddresses site;
    int given = 0;
    bool quit_when_shown = false;
    for (int i = 1; i < argc; ++i) {
        const auto value = [&](const char* option) -> std::optional<std::string> {
            if (std::strcmp(argv[i], option) != 0 || i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (std::strcmp(argv[i], "--quit-when-shown") == 0) {
            quit_when_shown = true;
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
        std::printf("sample site at %s\n", sample.base_url().c_str());
        std::fflush(stdout);
    }
    // Only the program's arguments reach Qt.
    int qt_argc = 1;
    if (!quit_when_shown) return vardelle::app::start_up(qt_argc, argv, site);

    QApplication application(qt_argc, argv);
    vardelle::app::Program program(site, {});
    FirstPaint first_paint(program.search_window());
    return application.exec();
}
