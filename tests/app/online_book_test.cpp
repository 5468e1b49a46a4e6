// An online book on the shelf read as a book on disk, against the sample site stopped and
// started: it continues at once from the chapters kept, reads ahead, reads offline, brings
// its kept list up to date when the site answers again, fetches a chapter anew on request,
// and is one book with the file downloaded from it. The store keeps within its limit without
// taking the book being read; a damaged store or a cache folder that cannot be written never
// stops the reading. The specified windows go on fetching as they always have.

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "program_fixture.h"
#include "shelf/book_identity.h"
#include "shelf/shelf.h"
#include "store/chapter_store.h"
#include "tests/book/test_files.h"
#include "ui/book_window.h"
#include "ui/download_window.h"
#include "ui/find_window.h"
#include "ui/place_recorder.h"
#include "ui/report_list.h"
#include "ui/shelf_window.h"

namespace vardelle::app {
namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

QPlainTextEdit& text_area(ui::ReaderWindow& reader) {
    return *reader.findChild<QPlainTextEdit*>(utf8("编辑框_文本"));
}

QString first_visible_line(ui::ReaderWindow& reader) {
    return text_area(reader).cursorForPosition(QPoint(1, 1)).block().text();
}

class OnlineBookTest : public ProgramTest {
protected:
    void TearDown() override {
        // A test that stopped the site starts it again for the next, on the same port.
        if (m_stopped_port > 0) site().start(m_stopped_port);
        ProgramTest::TearDown();
    }

    void stop_site() {
        m_stopped_port = site().port();
        site().stop();
    }
    void start_site() {
        ASSERT_TRUE(site().start(m_stopped_port));
        m_stopped_port = 0;
    }

    // Reads chapter `row` of the first hit for `keyword` in the details window, scrolled
    // some way in, the whole list seen; the book joins the shelf and the chapter is kept.
    // Answers the first visible line and its offset.
    std::pair<QString, int> read_in_details(const QString& keyword, int row) {
        search_for(keyword);
        ui::DetailsWindow* details = open_details(0);
        if (details == nullptr ||
            !wait_until([&] { return details->download_action()->isEnabled(); })) {
            ADD_FAILURE() << "no details";
            return {};
        }
        details->chapter_list()->selectRow(row);
        details->open_selected_chapter();
        ui::ReaderWindow* reader = details->reader_window();
        if (reader == nullptr) return {};
        QScrollBar& bar = *text_area(*reader).verticalScrollBar();
        bar.setValue(bar.maximum() / 2);
        const std::pair<QString, int> place{first_visible_line(*reader),
                                            reader->first_visible_offset()};
        details->close();
        settle();
        return place;
    }

    // Everything handed to the shelf and the store written.
    void settle() {
        EXPECT_TRUE(search_window().shelf_keeper().flush(std::chrono::seconds(20)));
        EXPECT_TRUE(search_window().chapter_keeper().flush(std::chrono::seconds(20)));
        // What they handed back to the window thread, run.
        QCoreApplication::processEvents();
    }

    // The shelf's first row continued with Enter: the book window it opens.
    ui::BookWindow* continue_first_row() {
        // A shelf window closed before is gone first, not found again on its way out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::setActiveWindow(&search_window());
        QTest::keyClick(&search_window(), Qt::Key_B, Qt::ControlModifier);
        QPointer<ui::ShelfWindow> shelf = search_window().shelf_window();
        if (shelf == nullptr || !wait_until([&] { return shelf->has_listed(); }) ||
            shelf->book_list()->rowCount() == 0) {
            ADD_FAILURE() << "no shelf";
            return nullptr;
        }
        const std::size_t before = search_window().book_windows().size();
        shelf->book_list()->selectRow(0);
        QTest::keyClick(shelf->book_list(), Qt::Key_Return);
        ui::BookWindow* opened = nullptr;
        wait_until([&] {
            const auto windows = search_window().book_windows();
            if (windows.size() > before) opened = windows.back();
            return opened != nullptr;
        });
        if (shelf) shelf->close();
        return opened;
    }

    static bool showing_chapter(ui::BookWindow& window) {
        return window.reader_window() != nullptr &&
               !window.reader_window()->text().startsWith(utf8("正在从网站获取本章"));
    }

    // How many times chapter `number` of book `id` was asked of the site.
    static long requests_for(int id, int number) {
        const std::string path =
            "/book/" + std::to_string(id) + "/" + std::to_string(number) + ".html";
        const auto requests = site().chapter_requests();
        return std::count(requests.begin(), requests.end(), path);
    }

    std::filesystem::path store_file() { return search_window().chapter_keeper().file(); }

    int m_stopped_port = 0;
};

TEST_F(OnlineBookTest, ContinuesOfflineFromTheChaptersKept) {
    const auto [line, offset] = read_in_details(utf8("雾港"), 2);
    ASSERT_GT(offset, 0);
    restart_program();
    stop_site();

    ui::BookWindow* window = continue_first_row();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return showing_chapter(*window); }));
    // The list kept, the chapter kept, at the place kept.
    EXPECT_EQ(window->chapter_list()->rowCount(), 2345);
    EXPECT_EQ(window->chapter_list()->selected_row(), 2);
    EXPECT_EQ(window->reader_window()->first_visible_offset(), offset);
    EXPECT_EQ(first_visible_line(*window->reader_window()), line);
    // The status bar says how old the list is, and why the site gave no newer one.
    ASSERT_TRUE(wait_until([&] {
        return window->status_bar()->part_text(3).contains(utf8("无法连接网站"));
    })) << window->status_bar()->part_text(3).toStdString();
    EXPECT_TRUE(window->status_bar()->part_text(3).startsWith(utf8("目录为 刚才所存")))
        << window->status_bar()->part_text(3).toStdString();

    // A chapter not kept says so, and why, in one line.
    window->chapter_list()->selectRow(9);
    window->open_selected_chapter();
    ASSERT_TRUE(wait_until([&] {
        return window->reader_window()->text().startsWith(utf8("本章没有保存在本机"));
    })) << window->reader_window()->text().toStdString();
    EXPECT_TRUE(window->reader_window()->text().contains(utf8("无法连接网站")));
    EXPECT_FALSE(window->reader_window()->text().contains('\n'));
}

TEST_F(OnlineBookTest, ReadsAheadAndReadsOnWhenTheSiteGoesAway) {
    read_in_details(utf8("雾港"), 2);
    restart_program();
    std::vector<long> before;
    for (int chapter = 0; chapter <= 14; ++chapter) before.push_back(requests_for(1, chapter));
    ui::BookWindow* window = continue_first_row();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return showing_chapter(*window); }));
    // The ten chapters after the one shown come behind the reader, and no more.
    ASSERT_TRUE(wait_until([&] { return requests_for(1, 13) == before[13] + 1; }));
    QTest::qWait(300);
    EXPECT_EQ(requests_for(1, 14), before[14]);
    for (int chapter = 4; chapter <= 13; ++chapter) {
        EXPECT_EQ(requests_for(1, chapter), before[static_cast<std::size_t>(chapter)] + 1)
            << chapter;
    }
    settle();

    stop_site();
    ui::ReaderWindow& reader = *window->reader_window();
    QApplication::setActiveWindow(&reader);
    for (int row = 3; row <= 12; ++row) {
        QTest::keyClick(&reader, Qt::Key_PageDown, Qt::ControlModifier);
        // At once: nothing is asked of the site.
        EXPECT_EQ(window->chapter_list()->selected_row(), row);
        EXPECT_TRUE(showing_chapter(*window)) << row << " " << reader.text().toStdString();
        EXPECT_TRUE(reader.windowTitle().contains(window->chapter_list()->cell_text(row, 1)));
    }
    QTest::keyClick(&reader, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_TRUE(wait_until([&] { return reader.text().startsWith(utf8("本章没有保存在本机")); }));
}

TEST_F(OnlineBookTest, AKeptListIsBroughtUpToDateWhenTheSiteAnswersAgain) {
    const auto [line, offset] = read_in_details(utf8("雾港"), 2);
    restart_program();
    stop_site();
    ui::BookWindow* offline = continue_first_row();
    ASSERT_NE(offline, nullptr);
    ASSERT_TRUE(wait_until([&] { return showing_chapter(*offline); }));
    EXPECT_EQ(offline->chapter_list()->rowCount(), 2345);
    offline->close();

    start_site();
    site().set_added_chapters(1, 1);
    ui::BookWindow* online = continue_first_row();
    ASSERT_NE(online, nullptr);
    ASSERT_TRUE(wait_until([&] { return online->chapter_list()->rowCount() == 2346; }));
    // The place stays with its chapter, the reader where it was.
    EXPECT_EQ(online->chapter_list()->selected_row(), 2);
    ASSERT_TRUE(showing_chapter(*online));
    EXPECT_EQ(online->reader_window()->first_visible_offset(), offset);
    EXPECT_EQ(online->status_bar()->part_text(3), utf8("目录已从网站更新，新增 1 章"));
    site().set_added_chapters(1, 0);
    settle();

    // The list kept is the new one: offline it is listed as the site last gave it.
    online->close();
    stop_site();
    ui::BookWindow* again = continue_first_row();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->chapter_list()->rowCount(), 2346);
}

// The chapter the reader continues at comes first; the site's list, thousands of rows to
// make and read, is asked for behind it.
TEST_F(OnlineBookTest, TheChapterContinuedAtIsAskedOfTheSiteBeforeTheList) {
    read_in_details(utf8("雾港"), 2);
    restart_program();
    {
        // The place moved on to a chapter that is not kept, as another program may keep it.
        auto shelf = shelf::Shelf::open(search_window().shelf_keeper().file());
        ASSERT_TRUE(shelf);
        auto books = (*shelf)->books();
        ASSERT_TRUE(books);
        ASSERT_EQ(books->size(), 1u);
        shelf::ShelfBook book = books->front();
        book.place.chapter_key = site().base_url() + "/book/1/40.html";
        book.place.chapter_number = 40;
        book.place.offset = 0;
        book.revision += 1;
        ASSERT_TRUE((*shelf)->keep(book));
    }
    // The shelf's own look for new chapters, which asks for the list too, over first.
    QApplication::setActiveWindow(&search_window());
    QTest::keyClick(&search_window(), Qt::Key_B, Qt::ControlModifier);
    ui::ShelfWindow* shelf = search_window().shelf_window();
    ASSERT_NE(shelf, nullptr);
    ASSERT_TRUE(wait_until([&] { return shelf->has_listed() && !shelf->check_running(); }));
    const std::size_t before = site().page_requests().size();
    shelf->book_list()->selectRow(0);
    QTest::keyClick(shelf->book_list(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return !search_window().book_windows().empty(); }));
    ui::BookWindow* window = search_window().book_windows().back();
    ASSERT_TRUE(wait_until([&] { return showing_chapter(*window); }));
    EXPECT_EQ(window->chapter_list()->selected_row(), 39);
    ASSERT_TRUE(wait_until([&] {
        return window->status_bar()->part_text(3).startsWith(utf8("目录已从网站更新"));
    }));
    const auto requests = site().page_requests();
    const std::vector<std::string> asked(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                         requests.end());
    const auto chapter = std::find(asked.begin(), asked.end(), "/book/1/40.html");
    const auto list = std::find(asked.begin(), asked.end(), "/book/1/");
    ASSERT_NE(chapter, asked.end());
    ASSERT_NE(list, asked.end());
    EXPECT_LT(chapter, list);
}

TEST_F(OnlineBookTest, TheChapterShownIsFetchedAgainOnRequest) {
    read_in_details(utf8("雾港"), 2);
    restart_program();
    ui::BookWindow* window = continue_first_row();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return showing_chapter(*window); }));
    const long before = requests_for(1, 3);

    // After the items the list's menu has always had.
    const QList<QAction*> items = window->chapter_menu()->actions();
    ASSERT_GE(items.size(), 4);
    EXPECT_EQ(items[0]->text(), utf8("阅读"));
    EXPECT_EQ(items.back()->text(), utf8("重新获取本章"));
    items.back()->trigger();
    ASSERT_TRUE(
        wait_until([&] { return requests_for(1, 3) == before + 1 && showing_chapter(*window); }));

    // And F5 in its reader.
    ui::ReaderWindow& reader = *window->reader_window();
    QApplication::setActiveWindow(&reader);
    QTest::keyClick(&reader, Qt::Key_F5);
    ASSERT_TRUE(
        wait_until([&] { return requests_for(1, 3) == before + 2 && showing_chapter(*window); }));
    EXPECT_EQ(window->chapter_list()->selected_row(), 2);
}

// A search hit's details window lists and fetches as it always has: each chapter it shows
// is fetched, kept or not, and nothing is read ahead beside it.
TEST_F(OnlineBookTest, TheDetailsWindowFetchesAsItAlwaysHas) {
    read_in_details(utf8("雾港"), 2);
    const long first = requests_for(1, 3);
    ASSERT_GE(first, 1);
    search_for(utf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    const std::size_t before = site().chapter_requests().size();
    open_chapter(*details, 2);
    ASSERT_NE(details->reader_window(), nullptr);
    QTest::qWait(500);
    // A reader opened just now fetches its chapter twice, as it always has.
    EXPECT_EQ(requests_for(1, 3), first + 2);
    EXPECT_EQ(site().chapter_requests().size(), before + 2);
}

// A book downloaded and read online is one row: continued, its chapters come from the file
// where the file has them, the others from the site.
TEST_F(OnlineBookTest, ABookAndItsFileAreOneRowReadFromTheFileFirst) {
    const QTemporaryDir folder;
    const QString target = folder.filePath(utf8("雾港夜航.txt"));
    search_window().set_download_target_chooser(
        [&](QWidget&, const QString&) -> std::optional<ui::DownloadChoice> {
            return ui::DownloadChoice{target, book::BookFormat::txt_utf8};
        });
    read_in_details(utf8("雾港"), 2);
    search_for(utf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(wait_until([&] { return details->download_action()->isEnabled(); }));
    details->download_action()->trigger();
    ASSERT_FALSE(search_window().download_windows().empty());
    ui::DownloadWindow* download = search_window().download_windows().back();
    ASSERT_TRUE(wait_until(
        [&] { return !download->running() && !download->summary_text().isEmpty(); }, 120000));
    download->close();
    details->close();
    settle();

    restart_program();
    site().set_added_chapters(1, 1);
    QApplication::setActiveWindow(&search_window());
    QTest::keyClick(&search_window(), Qt::Key_B, Qt::ControlModifier);
    ui::ShelfWindow* shelf = search_window().shelf_window();
    ASSERT_NE(shelf, nullptr);
    ASSERT_TRUE(wait_until([&] { return shelf->has_listed(); }));
    ASSERT_EQ(shelf->book_list()->rowCount(), 1);
    EXPECT_TRUE(shelf->book_list()
                    ->cell_text(0, ui::ShelfWindow::origin_column)
                    .startsWith(utf8("雾港夜航.txt")))
        << shelf->book_list()->cell_text(0, ui::ShelfWindow::origin_column).toStdString();
    shelf->close();

    const long requests = static_cast<long>(site().chapter_requests().size());
    ui::BookWindow* window = continue_first_row();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return window->chapter_list()->rowCount() == 2346; }));
    ASSERT_TRUE(showing_chapter(*window));
    // From the file: the chapter read and the ten after it (which the file holds).
    QTest::qWait(300);
    EXPECT_EQ(static_cast<long>(site().chapter_requests().size()), requests);
    // The site's new chapter, which the file does not hold, from the site.
    window->chapter_list()->selectRow(2345);
    window->open_selected_chapter();
    ASSERT_TRUE(wait_until([&] { return showing_chapter(*window); }));
    EXPECT_EQ(requests_for(1, 2346), 1);
    site().set_added_chapters(1, 0);
}

// The store keeps within its limit: the chapters of the book read longest ago go first,
// never those of the book being read.
TEST_F(OnlineBookTest, TheSizeLimitNeverTakesTheBookBeingRead) {
    scrape::OnlineReadingSettings small;
    small.read_ahead = 150;
    small.store_limit_bytes = 512 * 1024;
    search_window().use_chapter_store_file(store_file(), {}, small);
    read_in_details(utf8("雾港"), 0);
    read_in_details(utf8("两千章"), 0);
    restart_program();
    search_window().use_chapter_store_file(store_file(), {}, small);

    // The book read first fills the store; then the other, read now, goes over the limit.
    const auto read_ahead_in = [&](int row_on_shelf) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::setActiveWindow(&search_window());
        QTest::keyClick(&search_window(), Qt::Key_B, Qt::ControlModifier);
        QPointer<ui::ShelfWindow> shelf = search_window().shelf_window();
        EXPECT_TRUE(wait_until([&] { return shelf->has_listed(); }));
        shelf->book_list()->selectRow(row_on_shelf);
        const std::size_t before = search_window().book_windows().size();
        QTest::keyClick(shelf->book_list(), Qt::Key_Return);
        EXPECT_TRUE(wait_until([&] { return search_window().book_windows().size() > before; }));
        ui::BookWindow* window = search_window().book_windows().back();
        EXPECT_TRUE(wait_until([&] { return showing_chapter(*window); }));
        const std::string title = window->title().toStdString();
        const std::size_t requests = site().chapter_requests().size();
        // Read ahead to the end of what it reads ahead: the requests stop coming.
        wait_until(
            [&] {
                const std::size_t now = site().chapter_requests().size();
                QTest::qWait(400);
                return now > requests && site().chapter_requests().size() == now;
            },
            60000);
        settle();
        window->close();
        if (shelf) shelf->close();
        return title;
    };
    const std::string older = read_ahead_in(1);
    const std::string newer = read_ahead_in(1);
    ASSERT_NE(older, newer);

    auto store = store::ChapterStore::open(store_file(), {store::Create::never, 5000, ""});
    ASSERT_TRUE(store) << store.error().message();
    auto books = (*store)->books();
    ASSERT_TRUE(books);
    auto usage = (*store)->usage();
    ASSERT_TRUE(usage);
    EXPECT_LE(*usage, small.store_limit_bytes + 64 * 1024);
    std::int64_t kept_of_newest = 0;
    std::int64_t kept_of_older = 0;
    // Read longest ago first: the newer book, the one read last, is the store's last.
    ASSERT_EQ(books->size(), 2u);
    kept_of_older = books->front().chapters;
    kept_of_newest = books->back().chapters;
    EXPECT_GE(kept_of_newest, small.read_ahead);
    EXPECT_LT(kept_of_older, small.read_ahead);
}

// A damaged store is set aside with one message and begun anew; reading goes on.
TEST_F(OnlineBookTest, ADamagedStoreIsSetAsideWithOneMessage) {
    std::filesystem::create_directories(store_file().parent_path());
    book::test_support::write_file(store_file(), std::string(16384, 'x'));
    QStringList told;
    search_window().use_chapter_store_file(store_file(),
                                           [&](const QString& message) { told << message; });
    read_in_details(utf8("雾港"), 2);
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told[0].contains(QString::fromStdString(store_file().string())));
    EXPECT_TRUE(told[0].contains(utf8("已损坏")));
    const QStringList aside = QDir(QString::fromStdString(store_file().parent_path().string()))
                                  .entryList({QStringLiteral("chapters.sqlite3.damaged-*")});
    EXPECT_FALSE(aside.isEmpty());
    auto store = store::ChapterStore::open(store_file(), {store::Create::never, 5000, ""});
    ASSERT_TRUE(store) << store.error().message();
    auto kept = (*store)->kept_chapters("/book/1/");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->keys.size(), 1u);
}

// A cache folder that cannot be written: said once, and the book reads on from the site.
TEST_F(OnlineBookTest, ACacheFolderThatCannotBeWrittenLeavesReadingToTheSite) {
    const QString blocked = cache_home() + "/blocked";
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QStringList told;
    const auto blocked_store = std::filesystem::path(QFile::encodeName(blocked).toStdString()) /
                               "vardelle-reader" / "chapters.sqlite3";
    search_window().use_chapter_store_file(blocked_store,
                                           [&](const QString& message) { told << message; });
    read_in_details(utf8("雾港"), 2);
    search_window().use_chapter_store_file(blocked_store,
                                           [&](const QString& message) { told << message; });
    const long before = requests_for(1, 3);
    ui::BookWindow* window = continue_first_row();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return showing_chapter(*window); }));
    // Not kept, so fetched; the list too.
    EXPECT_EQ(requests_for(1, 3), before + 1);
    EXPECT_TRUE(wait_until([&] { return window->chapter_list()->rowCount() == 2345; }));
    settle();
    EXPECT_LE(told.size(), 2) << told.join('\n').toStdString();
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told[0].contains(QString::fromStdString(blocked_store.string())));
}

// Ctrl+F in an online book's window searches the chapters kept (none is asked of the site)
// and says how many it could not search.
TEST_F(OnlineBookTest, FindingWordsSearchesTheChaptersKept) {
    read_in_details(utf8("雾港"), 2);
    restart_program();
    ui::BookWindow* window = continue_first_row();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return showing_chapter(*window); }));
    // The chapter read and the ten read ahead.
    const long ahead = requests_for(1, 13);
    ASSERT_TRUE(wait_until([&] { return requests_for(1, 13) == ahead + 1; }));
    settle();
    const std::size_t requests = site().chapter_requests().size();
    const QString line = window->reader_window()->text().section('\n', 0, 0).trimmed();
    const QString words = line.left(6);
    ASSERT_FALSE(words.isEmpty());
    ui::FindWindow* find = window->open_find();
    ASSERT_NE(find, nullptr);
    find->words_box()->setText(words);
    ASSERT_TRUE(wait_until([&] {
        return !find->search_running() && find->status_bar()->part_text(1).contains(utf8("未查找"));
    })) << find->status_bar()->part_text(1).toStdString();
    EXPECT_GT(find->hit_list()->rowCount(), 0);
    EXPECT_TRUE(find->status_bar()->part_text(1).startsWith(utf8("2334 章未保存在本地")))
        << find->status_bar()->part_text(1).toStdString();
    EXPECT_EQ(site().chapter_requests().size(), requests);
}

}  // namespace
}  // namespace vardelle::app
