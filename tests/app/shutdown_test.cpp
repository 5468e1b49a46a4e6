#include <dirent.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "net/web_fetch.h"
#include "program_fixture.h"
#include "tests/support/hang_watch.h"
#include "tests/support/loopback_server.h"
#include "tests/support/silent_port.h"

namespace vardelle::app {
namespace {

constexpr const char* kEngineId = "30715847219033458120";

// The threads of this process, as the kernel lists them.
int thread_count() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

QString utf8(const char* text) { return QString::fromUtf8(text); }

void press(SearchWindow& window, const char* name) {
    QTest::mouseClick(window.findChild<QPushButton*>(utf8(name)), Qt::LeftButton);
}

// Runs the event loop as the program does until the last window has closed, closing
// `window` once it runs, then ends the program.
void quit(std::unique_ptr<Program>& program, QWidget& window) {
    const test::HangWatch watch("quitting the program");
    QTimer::singleShot(0, &window, [&] { window.close(); });
    qApp->exec();
    program.reset();
}

// A window closed, or the program ended, in the middle of a worker's run: no crash, no
// hang, no worker left behind, whatever step the worker had reached.
TEST_F(ProgramTest, ClosingDetailsWhileTheChapterListFills) {
    // A millisecond a row: listing the whole book takes seconds, so a close that waited for
    // the listing would leave every chapter listed.
    m_program.reset();
    scrape::WorkerPauses pauses = scrape::WorkerPauses::none();
    pauses.chapter_row = std::chrono::milliseconds(1);
    m_program = std::make_unique<Program>(addresses(), pauses);
    const int chapters = book_titled("雾港夜航").chapter_count;
    search_for(utf8("雾港"));
    ui::ReportList& results = *search_window().result_list();
    results.selectRow(0);
    for (int round = 0; round < 100; ++round) {
        ui::DetailsWindow* details = search_window().open_details();
        ASSERT_TRUE(details);
        // Let the worker get a varying way into the chapters.
        QTest::qWait(round % 7);
        details->close();
        // The close joined the worker: it can make no window call any more.
        EXPECT_FALSE(details->catalogue_running());
        EXPECT_LT(details->chapter_list()->rowCount(), chapters) << "round " << round;
        ASSERT_FALSE(search_window().details_window());
    }
    // The search window takes input again.
    search_for(utf8("雾港"));
    EXPECT_EQ(results.rowCount(), 1);
}

TEST_F(ProgramTest, ClosingDetailsWhileItsBookPageNeverComes) {
    test::SilentPort silent;
    m_program->state().append_result({silent.url("/book/1/"), "t", "a", "g"});
    ui::ReportList& results = *search_window().result_list();
    results.add_row(utf8("1"));
    results.selectRow(0);
    ui::DetailsWindow* details = search_window().open_details();
    ASSERT_TRUE(details);
    ASSERT_TRUE(wait_until([&] { return details->windowTitle() == utf8("《t》的详情"); }));
    // The book page has no time-out of its own, and the transfer's idle limit is a minute
    // away: only the close ends it now.
    EXPECT_TRUE(details->catalogue_running());
    details->close();
    EXPECT_FALSE(details->catalogue_running());
}

TEST_F(ProgramTest, QuittingWhileASearchIsListing) {
    m_program.reset();
    for (int round = 0; round < 100; ++round) {
        // With an hour's pause after each hit, a run is always still listing when the
        // program ends, and only the stop can end the pause.
        scrape::WorkerPauses pauses = scrape::WorkerPauses::none();
        pauses.hit_row = std::chrono::hours(1);
        pauses.chapter_row = std::chrono::milliseconds(1);
        auto program = std::make_unique<Program>(addresses(), pauses);
        SearchWindow& window = program->search_window();
        window.findChild<QLineEdit*>(utf8("编辑框_关键词"))->setText(utf8("纪事"));
        press(window, "按钮_搜索");
        if (round % 2 == 1) {
            // Also with a details window filling its list.
            ASSERT_TRUE(wait_until([&] { return window.result_list()->rowCount() > 0; }, kWaitMs));
            window.result_list()->selectRow(0);
            window.open_details();
        }
        QTest::qWait(round % 5);
        EXPECT_NE(window.status_bar()->part_text(1), utf8("搜索完成")) << "round " << round;
        window.close();
        program.reset();
    }
}

TEST_F(ProgramTest, QuittingWhileASearchWaitsOnASilentServer) {
    m_program.reset();
    test::SilentPort silent;
    auto program = std::make_unique<Program>(
        scrape::SiteAddresses{silent.host(), kEngineId, site().base_url()}, scrape::WorkerPauses{});
    SearchWindow& window = program->search_window();
    press(window, "按钮_搜索");
    ASSERT_TRUE(wait_until([&] { return window.status_bar()->part_text(1) == utf8("搜索中.."); }));
    // The fetch would wait 60 s for a byte; quitting aborts it.
    quit(program, window);
}

TEST_F(ProgramTest, QuittingWhileADetailsWindowListsTwentyThousandChapters) {
    m_program.reset();
    // The specified pauses: listing this book would take more than 200 s.
    auto program = std::make_unique<Program>(addresses(), scrape::WorkerPauses{});
    SearchWindow& window = program->search_window();
    window.findChild<QLineEdit*>(utf8("编辑框_关键词"))->setText(utf8("两万章"));
    press(window, "按钮_搜索");
    ASSERT_TRUE(wait_until([&] { return window.status_bar()->part_text(1) == utf8("搜索完成"); }));
    ASSERT_EQ(window.result_list()->rowCount(), 1);
    window.result_list()->selectRow(0);
    ui::DetailsWindow* details = window.open_details();
    ASSERT_TRUE(wait_until([&] { return details->chapter_list()->rowCount() >= 20; }));
    quit(program, window);
}

TEST_F(ProgramTest, PressesDuringAHungSearchKeepOneSearchThread) {
    m_program.reset();
    test::SilentPort silent;
    auto program = std::make_unique<Program>(
        scrape::SiteAddresses{silent.host(), kEngineId, site().base_url()},
        scrape::WorkerPauses::none());
    SearchWindow& window = program->search_window();
    // As if an earlier search had found 1,000 hits, so that the next-page button stays
    // enabled for every press.
    program->state().set_page_count(100);
    const int threads_before = thread_count();
    int most_threads = threads_before;
    // Each press supersedes the run hanging in its fetch, and the next run starts a fetch
    // that hangs in turn.
    const auto press_until_fetching = [&](const char* button) {
        window.status_bar()->set_part_text(1, QString());
        press(window, button);
        ASSERT_TRUE(
            wait_until([&] { return window.status_bar()->part_text(1) == utf8("搜索中.."); }));
        most_threads = std::max(most_threads, thread_count());
    };
    press_until_fetching("按钮_搜索");
    for (int round = 0; round < 50; ++round) press_until_fetching("按钮_下页");
    EXPECT_LE(most_threads, threads_before + 2);
    EXPECT_EQ(program->state().current_page(), 51);
}

// A search service that keeps every request until the test lets them all through, then
// answers each from the sample site.
class HeldSearchService {
public:
    explicit HeldSearchService(const std::string& site_host) {
        m_server.route("/cse/search", [this, site_host](const test::RecordedRequest& request) {
            std::unique_lock lock(m_mutex);
            m_targets.push_back(request.target());
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            lock.unlock();
            return test::Reply::with_status(
                200, net::web_fetch("http://" + site_host + request.target()));
        });
    }
    ~HeldSearchService() { release(); }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_server.port()); }
    // Request targets in arrival order.
    std::vector<std::string> targets() {
        std::lock_guard lock(m_mutex);
        return m_targets;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::vector<std::string> m_targets;
    test::LoopbackServer m_server;  // last: stops before the gate goes
};

TEST_F(ProgramTest, AfterPressesDuringAHeldSearchOnlyTheNewestRequestIsListed) {
    m_program.reset();
    HeldSearchService service(site().host());
    auto program = std::make_unique<Program>(
        scrape::SiteAddresses{service.host(), kEngineId, site().base_url()},
        scrape::WorkerPauses::none());
    SearchWindow& window = program->search_window();
    window.findChild<QLineEdit*>(utf8("编辑框_关键词"))->setText(utf8("纪事"));
    program->state().set_page_count(100);
    press(window, "按钮_搜索");
    ASSERT_TRUE(wait_until([&] { return !service.targets().empty(); }));
    // The search button stays disabled while its run waits; the paging buttons do not.
    for (int round = 0; round < 50; ++round) press(window, "按钮_下页");
    service.release();

    const auto books = site().library().search("纪事");
    ASSERT_GE(books.size(), 510u);
    ui::ReportList& rows = *window.result_list();
    ASSERT_TRUE(wait_until([&] {
        return window.status_bar()->part_text(1) == utf8("搜索完成") &&
               window.findChild<QPushButton*>(utf8("按钮_搜索"))->isEnabled() &&
               window.status_bar()->part_text(5) == "51" && rows.rowCount() == 10;
    }));
    // Page 51's hits only, numbered from 1.
    for (int row = 0; row < 10; ++row) {
        EXPECT_EQ(rows.cell_text(row, 0), QString::number(row + 1));
        EXPECT_EQ(rows.cell_text(row, 1).toStdString(), books[500 + row]->title);
    }
    EXPECT_NE(service.targets().back().find("&p=51&"), std::string::npos);
    EXPECT_EQ(program->state().result_count(), 10u);
}

}  // namespace
}  // namespace vardelle::app
