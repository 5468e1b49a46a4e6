#pragma once
// The whole program against the sample site on loopback, with the pauses off.

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/program.h"
#include "app/search_window.h"
#include "tools/sample_site/sample_site.h"
#include "ui/details_window.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"
#include "ui/status_bar.h"

class QPushButton;
class QLineEdit;

namespace vardelle::app {

inline constexpr int kWaitMs = 20000;

// Runs the event loop until `done` holds or `timeout_ms` has passed; true when it holds.
// Unlike a polling wait it never sleeps, so workers' window calls are served at once.
bool wait_until(const std::function<bool()>& done, int timeout_ms = kWaitMs);

// Once the event loop runs, waits for a modal window of type `Window` and gives it to
// `act`. `timer` belongs to the test, so that nothing of it is left to run after it.
template <typename Window>
void when_shown(QTimer& timer, std::function<void(Window&)> act) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [act = std::move(act)] {
        ASSERT_TRUE(
            wait_until([] { return qobject_cast<Window*>(QApplication::activeModalWidget()); }));
        act(*qobject_cast<Window*>(QApplication::activeModalWidget()));
    });
    timer.start(0);
}

class ProgramTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static sample_site::SampleSite& site() { return *s_site; }
    scrape::SiteAddresses addresses() const;

    SearchWindow& search_window() { return m_program->search_window(); }
    QPushButton* button(const char* name);
    QLineEdit* keyword_box();
    QString status(int part) { return search_window().status_bar()->part_text(part); }

    // Types `keyword` and presses the search button; waits until the run has ended.
    void search_for(const QString& keyword);
    // Presses a button of the search window and waits until the run it started has ended.
    void press_and_wait(const char* button_name);
    // Selects result row `row` and double-clicks it; waits until the catalogue is listed.
    ui::DetailsWindow* open_details(int row);
    // Selects chapter row `row` of `details` and double-clicks it.
    void open_chapter(ui::DetailsWindow& details, int row);

    const sample_site::Book& book_titled(const char* title_utf8) const;

    // Ends the program and starts it again, on the same shelf, with `pauses`.
    void restart_program(const scrape::WorkerPauses& pauses = scrape::WorkerPauses::none());
    // The program's data folder (XDG_DATA_HOME) and cache folder (XDG_CACHE_HOME), new for
    // each test.
    QString data_home() const { return m_data_home.path(); }
    QString cache_home() const { return m_cache_home.path(); }

    QTemporaryDir m_data_home;
    QTemporaryDir m_cache_home;
    std::optional<QByteArray> m_saved_data_home;
    std::optional<QByteArray> m_saved_cache_home;
    std::unique_ptr<Program> m_program;

private:
    static sample_site::SampleSite* s_site;
};

// HOME pointed at `home` while it lives, with no user-dirs file naming a documents folder
// (the XDG configuration is looked for inside `home`, where there is none).
class HomeFolder {
public:
    explicit HomeFolder(const QString& home)
        : m_home(qgetenv("HOME")),
          m_config(qgetenv("XDG_CONFIG_HOME")),
          m_had_config(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    }
    ~HomeFolder() {
        qputenv("HOME", m_home);
        if (m_had_config) {
            qputenv("XDG_CONFIG_HOME", m_config);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    HomeFolder(const HomeFolder&) = delete;
    HomeFolder& operator=(const HomeFolder&) = delete;

private:
    QByteArray m_home;
    QByteArray m_config;
    bool m_had_config;
};

// Double-click at `position` in the list's viewport, as a user would.
void double_click(ui::ReportList& list, QPoint position);
// The centre of row `row`, first column.
QPoint row_centre(ui::ReportList& list, int row);

}  // namespace vardelle::app
