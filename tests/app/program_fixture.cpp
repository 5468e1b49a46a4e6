/*
 * Sets up the shared program tests: one sample site, started once for the whole suite and deleted
 * after it, and for each test a fresh Program built against that site's addresses, with
 * XDG_DATA_HOME and XDG_CACHE_HOME pointed at temporary folders and put back afterwards. The
 * helpers drive the search window the way a user would: type a keyword, press a button and wait
 * until the run reports it is done, then double-click result or chapter rows.
 */
#include "program_fixture.h"

#include <QLineEdit>
#include <QPushButton>

#include "tools/event_loop/serve_events.h"

namespace vardelle::app {

// Keeps serving events until done answers true or timeout_ms runs out, and answers
// serve_events_until's result.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    return event_loop::serve_events_until(done, timeout_ms);
}

sample_site::SampleSite* ProgramTest::s_site = nullptr;

// A failed start stops the suite's setup, so no test runs against a dead site.
void ProgramTest::SetUpTestSuite() {
    s_site = new sample_site::SampleSite();
    ASSERT_TRUE(s_site->start());
}

void ProgramTest::TearDownTestSuite() {
    delete s_site;
    s_site = nullptr;
}

scrape::SiteAddresses ProgramTest::addresses() const {
    return {s_site->host(), "30715847219033458120", s_site->base_url()};
}

void ProgramTest::SetUp() {
    // Each test on a shelf and a cache of its own, never the account's.
    ASSERT_TRUE(m_data_home.isValid());
    ASSERT_TRUE(m_cache_home.isValid());
    const auto point = [](const char* name, const QTemporaryDir& folder,
                          std::optional<QByteArray>& saved) {
        // The old value is saved only when the variable was set, so restore can unset a variable
        // that did not exist instead of leaving it empty.
        if (qEnvironmentVariableIsSet(name)) saved = qgetenv(name);
        qputenv(name, QFile::encodeName(folder.path()));
    };
    point("XDG_DATA_HOME", m_data_home, m_saved_data_home);
    point("XDG_CACHE_HOME", m_cache_home, m_saved_cache_home);
    // The Program is made only after both variables are pointed, so it opens the temporary
    // folders.
    m_program = std::make_unique<Program>(addresses(), scrape::WorkerPauses::none());
}

void ProgramTest::TearDown() {
    m_program.reset();
    const auto restore = [](const char* name, const std::optional<QByteArray>& saved) {
        if (saved) {
            qputenv(name, *saved);
        } else {
            qunsetenv(name);
        }
    };
    restore("XDG_DATA_HOME", m_saved_data_home);
    restore("XDG_CACHE_HOME", m_saved_cache_home);
}

void ProgramTest::restart_program(const scrape::WorkerPauses& pauses) {
    // The old program is destroyed before the new one is made, so the two never exist at once.
    m_program.reset();
    m_program = std::make_unique<Program>(addresses(), pauses);
}

QPushButton* ProgramTest::button(const char* name) {
    return search_window().findChild<QPushButton*>(QString::fromUtf8(name));
}

QLineEdit* ProgramTest::keyword_box() {
    return search_window().findChild<QLineEdit*>(QString::fromUtf8("编辑框_关键词"));
}

void ProgramTest::search_for(const QString& keyword) {
    keyword_box()->setText(keyword);
    press_and_wait("按钮_搜索");
}

void ProgramTest::press_and_wait(const char* button_name) {
    QPushButton* pressed = button(button_name);
    ASSERT_TRUE(pressed && pressed->isEnabled()) << button_name;
    // Part 1 is cleared to "搜索中.." by the run itself, so wait for the run to start first.
    search_window().status_bar()->set_part_text(1, QString());
    QTest::mouseClick(pressed, Qt::LeftButton);
    // A run ends by showing "搜索完成" and then enabling the search button again.
    ASSERT_TRUE(wait_until(
        [&] {
            return status(1) == QString::fromUtf8("搜索完成") && button("按钮_搜索")->isEnabled();
        },
        kWaitMs));
}

ui::DetailsWindow* ProgramTest::open_details(int row) {
    ui::ReportList& results = *search_window().result_list();
    double_click(results, row_centre(results, row));
    ui::DetailsWindow* details = search_window().details_window();
    if (!details) return nullptr;
    // Waits for the details window to finish listing its chapters, up to kWaitMs; otherwise
    // answers nullptr even though a window was opened.
    const bool listed = wait_until(
        [&] {
            return details->findChild<ui::StatusBar*>()->part_text(1) ==
                   QString::fromUtf8("章节获取完成");
        },
        kWaitMs);
    return listed ? details : nullptr;
}

void ProgramTest::open_chapter(ui::DetailsWindow& details, int row) {
    ui::ReportList& chapters = *details.chapter_list();
    double_click(chapters, row_centre(chapters, row));
}

const sample_site::Book& ProgramTest::book_titled(const char* title_utf8) const {
    for (const sample_site::Book& book : s_site->library().books()) {
        if (book.title == title_utf8) return book;
    }
    ADD_FAILURE() << "no book " << title_utf8;
    // Reports the failure but still returns a book, so the caller keeps a valid reference.
    return s_site->library().books().front();
}

QPoint row_centre(ui::ReportList& list, int row) {
    // Scrolls first, so the rectangle is inside the viewport and a click at its centre lands on
    // the row.
    list.scrollToItem(list.item(row, 0));
    return list.visualItemRect(list.item(row, 0)).center();
}

void double_click(ui::ReportList& list, QPoint position) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, position);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, position);
}

}  // namespace vardelle::app
