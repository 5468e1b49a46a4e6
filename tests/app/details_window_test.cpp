/*
 * Tests the novel details window through the program fixture: a search, then opening its first
 * hit, gives the DetailsWindow whose fields, chapter list, status bar, size and modality are
 * checked. The tests then drive its reader window, its chapter menu and a double click.
 * BrowserRecorder takes over the http scheme, so an opened address is recorded and no browser
 * starts. One fixture-free test checks how ReportList batches the painting of rows added faster
 * than a frame.
 */
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QUrl>

#include "program_fixture.h"

namespace vardelle::app {
namespace {

// Both overloads read UTF-8, so Chinese literals and the sample site's std::string data compare
// equal to widget text.
QString utf8(const char* text) { return QString::fromUtf8(text); }
QString utf8(const std::string& text) { return QString::fromStdString(text); }

// Stands in for the system's browser: records every address handed to it.
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    // QDesktopServices calls the handler's slot by its name, so open must stay a slot with this
    // exact name.
    BrowserRecorder() { QDesktopServices::setUrlHandler("http", this, "open"); }
    // Unregistering here keeps later tests from delivering addresses to a destroyed recorder.
    ~BrowserRecorder() override { QDesktopServices::unsetUrlHandler("http"); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class DetailsWindowTest : public ProgramTest {
protected:
    // The novel with more than two thousand chapters.
    ui::DetailsWindow* open_fog_novel() {
        search_for(utf8("雾港"));
        return open_details(0);
    }
};

TEST_F(DetailsWindowTest, ListsTheNovelAndEveryChapter) {
    ui::DetailsWindow* details = open_fog_novel();
    ASSERT_TRUE(details);
    const sample_site::Book& book = book_titled("雾港夜航");
    EXPECT_EQ(details->windowTitle(), utf8("《雾港夜航》的详情"));
    EXPECT_EQ(details->findChild<QLineEdit*>(utf8("编辑框_小说名称"))->text(), utf8(book.title));
    EXPECT_EQ(details->findChild<QLineEdit*>(utf8("编辑框_小说作者"))->text(), utf8(book.author));
    EXPECT_EQ(details->findChild<QLineEdit*>(utf8("编辑框_小说类型"))->text(), utf8(book.category));

    ui::ReportList& chapters = *details->chapter_list();
    ASSERT_EQ(chapters.rowCount(), book.chapter_count);
    // More than 2000 chapters guarantees that row 1234 exists and that the list is long.
    ASSERT_GT(book.chapter_count, 2000);
    // Samples the first row, a middle row and the last row; rows are 0-based and chapters 1-based,
    // so row 1234 shows "1235" and the name of chapter 1235.
    for (int row : {0, 1234, book.chapter_count - 1}) {
        EXPECT_EQ(chapters.cell_text(row, 0), QString::number(row + 1));
        EXPECT_EQ(chapters.cell_text(row, 1), utf8(site().library().chapter_name(book, row + 1)));
        EXPECT_TRUE(chapters.cell_text(row, 2).startsWith(utf8(site().base_url() + "/")));
    }
    const ui::StatusBar& bar = *details->findChild<ui::StatusBar*>();
    EXPECT_EQ(bar.part_text(0), utf8("状态"));
    EXPECT_EQ(bar.part_text(1), utf8("章节获取完成"));
    EXPECT_EQ(bar.part_text(2), utf8("章节"));
    // The last part names the final chapter fetched and the chapter count in brackets, for example
    // 》[2345] when there are 2345 chapters.
    EXPECT_EQ(bar.part_text(3), utf8("获取到《") +
                                    utf8(site().library().chapter_name(book, book.chapter_count)) +
                                    utf8("》[") + QString::number(book.chapter_count) + "]");

    // Modal to the search window only.
    EXPECT_EQ(details->windowModality(), Qt::WindowModal);
    EXPECT_EQ(details->parentWidget(), &search_window());
    EXPECT_EQ(details->size(), QSize(571, 546));
    EXPECT_EQ(chapters.geometry(), QRect(1, 80, 568, 424));
    details->close();
}

TEST(ReportListPainting, RowsFasterThanAFrameArePaintedTogetherWithinOne) {
    QWidget window;
    ui::ReportList list({{"序号", 50}, {"章节名称", 200}}, &window);
    window.show();
    QWidget& rows = *list.viewport();
    list.add_row("1");
    // No painting is deferred yet, so updates stay enabled.
    EXPECT_TRUE(rows.updatesEnabled()) << "the first row is painted at once";
    for (int row = 2; row <= 50; ++row) list.add_row(QString::number(row));
    // The rows after it, a few microseconds apart, wait for the next frame...
    EXPECT_FALSE(rows.updatesEnabled());
    EXPECT_EQ(list.rowCount(), 50);
    // ...which comes by itself and paints them all.
    ASSERT_TRUE(wait_until([&] { return rows.updatesEnabled(); }, 1000));
    // Once a frame has passed, a row is painted at once again.
    QTest::qWait(20);
    list.add_row("51");
    EXPECT_TRUE(rows.updatesEnabled());
}

TEST_F(DetailsWindowTest, ChaptersOpenInOneReaderWindow) {
    ui::DetailsWindow* details = open_fog_novel();
    ASSERT_TRUE(details);
    const sample_site::Book& book = book_titled("雾港夜航");
    ASSERT_FALSE(details->reader_window());

    // Row 3 is the fourth chapter, which is why the title uses chapter_name(book, 4).
    open_chapter(*details, 3);
    ui::ReaderWindow* reader = details->reader_window();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->isVisible());
    EXPECT_FALSE(reader->parentWidget());
    EXPECT_EQ(reader->windowModality(), Qt::NonModal);
    const QString fourth = utf8(site().library().chapter_name(book, 4));
    EXPECT_EQ(reader->windowTitle(), utf8("《") + fourth + utf8("》在线阅读"));

    open_chapter(*details, 6);
    // A second chapter reuses the same reader window and only retitles it.
    EXPECT_EQ(details->reader_window(), reader);
    EXPECT_EQ(reader->windowTitle(),
              utf8("《") + utf8(site().library().chapter_name(book, 7)) + utf8("》在线阅读"));

    // Closing the reader alone leaves the details open; closing the details closes a reader.
    reader->close();
    // The details window drops its reader pointer asynchronously after the close, so the test
    // polls.
    ASSERT_TRUE(wait_until([&] { return !details->reader_window(); }, kWaitMs));
    EXPECT_TRUE(details->isVisible());
    open_chapter(*details, 1);
    QPointer<ui::ReaderWindow> second = details->reader_window();
    ASSERT_TRUE(second);
    details->close();
    EXPECT_TRUE(wait_until([&] { return !second; }, kWaitMs));
    EXPECT_FALSE(search_window().details_window());
}

TEST_F(DetailsWindowTest, MenuReadsOnlineAndOpensTheBrowser) {
    ui::DetailsWindow* details = open_fog_novel();
    ASSERT_TRUE(details);
    ui::ReportList& chapters = *details->chapter_list();
    QMenu& menu = *details->chapter_menu();
    // The two items in their order, and after them the whole-book download.
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0]->text(), utf8("在线阅读"));
    EXPECT_EQ(menu.actions()[1]->text(), utf8("打开网址"));
    EXPECT_EQ(menu.actions()[2]->text(), utf8("下载全本…"));

    BrowserRecorder browser;
    // Nothing selected: no address, nothing opens.
    menu.actions()[1]->trigger();
    EXPECT_TRUE(browser.opened.isEmpty());
    chapters.selectRow(2);
    menu.actions()[1]->trigger();
    ASSERT_EQ(browser.opened.size(), 1);
    // The address handed over is the text in column 2 of the selected row.
    EXPECT_EQ(browser.opened.front().toString(), chapters.cell_text(2, 2));

    chapters.selectRow(1);
    menu.actions()[0]->trigger();
    ui::ReaderWindow* reader = details->reader_window();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->windowTitle().contains(chapters.cell_text(1, 1)));
    // After opening the reader, activation returns to the details window.
    EXPECT_TRUE(wait_until([&] { return QApplication::activeWindow() == details; }, kWaitMs));
    details->close();
}

TEST_F(DetailsWindowTest, DoubleClickBelowTheRowsShowsAnEmptyChapter) {
    search_for(utf8("青石巷"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_TRUE(details);
    ui::ReportList& chapters = *details->chapter_list();
    chapters.clearSelection();
    // Aims five pixels above the viewport bottom; the short book leaves empty space there, and the
    // rowAt check confirms that no row is hit.
    const QPoint below_rows(40, chapters.viewport()->height() - 5);
    ASSERT_LT(chapters.rowAt(below_rows.y()), 0);
    QTest::mouseDClick(chapters.viewport(), Qt::LeftButton, Qt::NoModifier, below_rows);
    ui::ReaderWindow* reader = details->reader_window();
    ASSERT_TRUE(reader);
    // With no row under the click, the reader opens on an empty chapter, which shows a word count
    // of zero.
    EXPECT_EQ(reader->findChild<QLabel*>(utf8("透明标签5"))->text(), utf8("字数：0"));
    details->close();
}

}  // namespace
}  // namespace vardelle::app

#include "details_window_test.moc"
