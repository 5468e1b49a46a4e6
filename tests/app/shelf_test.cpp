// The shelf in the real windows: books join it as they are read, the shelf window lists
// them, and continuing a book opens it at the same chapter and the same first visible line,
// after the program has ended and started again, online and from files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>

#include "book/writer/book_file.h"
#include "tests/book/test_files.h"
#include "program_fixture.h"
#include "shelf/shelf.h"
#include "ui/book_window.h"
#include "ui/download_window.h"
#include "ui/place_recorder.h"
#include "ui/shelf_window.h"

namespace vardelle::app {
namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

QPlainTextEdit& text_area(ui::ReaderWindow& reader) {
    return *reader.findChild<QPlainTextEdit*>(utf8("编辑框_文本"));
}

// The reader scrolled about `share` of the way into its chapter; answers the first visible
// line's text.
QString scroll_into(ui::ReaderWindow& reader, double share) {
    QScrollBar& bar = *text_area(reader).verticalScrollBar();
    bar.setValue(static_cast<int>(bar.maximum() * share));
    return text_area(reader).cursorForPosition(QPoint(1, 1)).block().text();
}

QString first_visible_line(ui::ReaderWindow& reader) {
    return text_area(reader).cursorForPosition(QPoint(1, 1)).block().text();
}

class ShelfTest : public ProgramTest {
protected:
    std::filesystem::path shelf_file() const {
        return std::filesystem::path(QFile::encodeName(data_home()).toStdString()) /
               "vardelle-reader" / "shelf.sqlite3";
    }

    // A chapter of ours long enough for a reader to scroll in, named by its number, its
    // page named by `page`.
    struct NightChapter {
        std::string name;
        std::string text;
        std::string address;
        bool came = true;
    };
    static NightChapter night_chapter(int number, const std::string& page) {
        std::string text;
        for (int paragraph = 1; paragraph <= 80; ++paragraph) {
            text += "    第" + std::to_string(number) + "章第" + std::to_string(paragraph) +
                    "段，灯塔的光扫过海面，一夜未停。\r\n";
        }
        return {"第" + std::to_string(number) + "章 夜航", std::move(text),
                "http://example.invalid/book/77/" + page + ".html"};
    }
    static void write_chapters(const QString& path, book::BookFormat format,
                               const std::vector<NightChapter>& chapters) {
        EXPECT_EQ(book::test_support::write_book_file(
                      QFile::encodeName(path).toStdString(), format,
                      {"长夜灯塔", "沈岚", "悬疑", "http://example.invalid/book/77/"}, chapters),
                  "");
    }
    // A book of ours of `count` such chapters.
    static void write_book(const QString& path, book::BookFormat format, int count) {
        std::vector<NightChapter> chapters;
        for (int chapter = 1; chapter <= count; ++chapter) {
            chapters.push_back(night_chapter(chapter, std::to_string(chapter)));
        }
        write_chapters(path, format, chapters);
    }

    ui::ShelfWindow* open_shelf_with_the_key() {
        QApplication::setActiveWindow(&search_window());
        QTest::keyClick(&search_window(), Qt::Key_B, Qt::ControlModifier);
        return search_window().shelf_window();
    }

    // Reads chapter `row` of the book file at `path` in its book window, scrolled about
    // halfway in; answers the first visible line and its offset.
    std::pair<QString, int> read_file_chapter(const QString& path, int row) {
        ui::BookWindow* window = search_window().open_book(path);
        if (window == nullptr) return {};
        window->chapter_list()->selectRow(row);
        window->open_selected_chapter();
        ui::ReaderWindow* reader = window->reader_window();
        if (reader == nullptr) return {};
        const QString line = scroll_into(*reader, 0.5);
        return {line, reader->first_visible_offset()};
    }

    // Continues the shelf's first row with Enter; answers the book window it opened.
    ui::BookWindow* continue_first_file() {
        ui::ShelfWindow* shelf = open_shelf_with_the_key();
        if (shelf == nullptr || shelf->book_list()->rowCount() == 0) return nullptr;
        shelf->book_list()->selectRow(0);
        const std::size_t before = search_window().book_windows().size();
        QTest::keyClick(shelf->book_list(), Qt::Key_Return);
        const auto after = search_window().book_windows();
        return after.size() == before + 1 ? after.back() : nullptr;
    }
};

TEST_F(ShelfTest, NothingIsWrittenUntilABookIsReadAndTheShelfOpensEmpty) {
    search_for(utf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    // The details window is modal to the search window, whose keys then wait for it.
    details->close();
    ui::ShelfWindow* shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    EXPECT_EQ(shelf->windowTitle(), utf8("书架"));
    EXPECT_EQ(shelf->book_list()->rowCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(data_home() + "/vardelle-reader"));
}

TEST_F(ShelfTest, TheResultsMenuOffersTheShelfAfterView) {
    const QList<QAction*> items = search_window().result_menu()->actions();
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[0]->text(), utf8("查看"));
    EXPECT_EQ(items[1]->text(), utf8("书架…"));
    items[1]->trigger();
    EXPECT_NE(search_window().shelf_window(), nullptr);
}

TEST_F(ShelfTest, AnOnlineBookContinuesAtTheSameChapterAndLineAfterARestart) {
    search_for(utf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    ASSERT_EQ(details->chapter_list()->rowCount(), 2345);
    details->chapter_list()->selectRow(1499);
    details->open_selected_chapter();
    ui::ReaderWindow* reader = details->reader_window();
    ASSERT_NE(reader, nullptr);
    ASSERT_GT(text_area(*reader).verticalScrollBar()->maximum(), 0);
    const QString line = scroll_into(*reader, 0.6);
    const int offset = reader->first_visible_offset();
    ASSERT_GT(offset, 0);

    restart_program();
    ui::ShelfWindow* shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    ASSERT_EQ(shelf->book_list()->rowCount(), 1);
    EXPECT_EQ(shelf->book_list()->cell_text(0, ui::ShelfWindow::title_column), utf8("雾港夜航"));
    EXPECT_EQ(shelf->book_list()->cell_text(0, ui::ShelfWindow::chapter_column),
              utf8("第 1500 / 2345 章"));
    EXPECT_TRUE(wait_until([&] {
        return shelf->book_list()->cell_text(0, ui::ShelfWindow::news_column) == utf8("无新章");
    })) << shelf->book_list()->cell_text(0, ui::ShelfWindow::news_column).toStdString() << " "
        << shelf->status_bar()->part_text(1).toStdString();

    shelf->book_list()->selectRow(0);
    QTest::keyClick(shelf->book_list(), Qt::Key_Return);
    ui::DetailsWindow* continued = search_window().details_window();
    ASSERT_NE(continued, nullptr);
    EXPECT_EQ(continued->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(wait_until([&] { return continued->reader_window() != nullptr; }));
    EXPECT_EQ(continued->chapter_list()->selected_row(), 1499);
    ui::ReaderWindow& again = *continued->reader_window();
    EXPECT_EQ(again.first_visible_offset(), offset);
    EXPECT_EQ(first_visible_line(again), line);
    // The same list and status texts as a search hit's details.
    EXPECT_TRUE(wait_until([&] {
        return continued->findChild<ui::StatusBar*>()->part_text(1) == utf8("章节获取完成");
    }));
    EXPECT_EQ(continued->chapter_list()->rowCount(), 2345);
}

TEST_F(ShelfTest, TheShelfCountsTheChaptersTheSiteAddedSinceTheBookWasRead) {
    const int book_id = 1;
    search_for(utf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    details->chapter_list()->selectRow(3);
    details->open_selected_chapter();
    ASSERT_NE(details->reader_window(), nullptr);
    details->close();
    site().set_added_chapters(book_id, 12);
    ui::ShelfWindow* shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    ASSERT_EQ(shelf->book_list()->rowCount(), 1);
    EXPECT_TRUE(wait_until([&] {
        return shelf->book_list()->cell_text(0, ui::ShelfWindow::news_column) == utf8("新 12 章");
    }));
    site().set_added_chapters(book_id, 0);
    // F5 counts again.
    QApplication::setActiveWindow(shelf);
    QTest::keyClick(shelf, Qt::Key_F5);
    EXPECT_TRUE(wait_until([&] {
        return shelf->book_list()->cell_text(0, ui::ShelfWindow::news_column) == utf8("无新章");
    }));
}

TEST_F(ShelfTest, ADownloadedBookJoinsTheShelfUnreadAndAnUpdateKeepsItsPlace) {
    const QTemporaryDir folder;
    const QString target = folder.filePath(utf8("九歌.txt"));
    ui::DownloadChoice choice{target, book::BookFormat::txt_utf8};
    search_window().set_download_target_chooser(
        [&](QWidget&, const QString&) -> std::optional<ui::DownloadChoice> { return choice; });
    search_for(utf8("九歌"));
    QString title;
    const auto download = [&] {
        ui::DetailsWindow* details = open_details(0);
        if (details == nullptr ||
            !wait_until([&] { return details->download_action()->isEnabled(); }))
            return false;
        title = details->findChild<QLineEdit*>(utf8("编辑框_小说名称"))->text();
        details->download_action()->trigger();
        const auto windows = search_window().download_windows();
        if (windows.empty()) return false;
        ui::DownloadWindow* window = windows.back();
        const bool ended =
            wait_until([&] { return !window->running() && !window->summary_text().isEmpty(); });
        window->close();
        details->close();
        return ended;
    };
    ASSERT_TRUE(download());

    ui::ShelfWindow* shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    ASSERT_EQ(shelf->book_list()->rowCount(), 1);
    EXPECT_EQ(shelf->book_list()->cell_text(0, ui::ShelfWindow::title_column), title);
    EXPECT_EQ(shelf->book_list()->cell_text(0, ui::ShelfWindow::origin_column), utf8("九歌.txt"));
    EXPECT_EQ(shelf->book_list()->cell_text(0, ui::ShelfWindow::chapter_column), utf8("未读"));
    const int chapters = shelf->books()[0].known_chapters;
    ASSERT_GT(chapters, 3);
    shelf->close();

    read_file_chapter(target, 2);
    for (ui::BookWindow* window : search_window().book_windows()) window->close();
    choice.mode = ui::DownloadChoice::Mode::update;
    ASSERT_TRUE(download());
    shelf = open_shelf_with_the_key();
    ASSERT_EQ(shelf->book_list()->rowCount(), 1);
    EXPECT_EQ(shelf->book_list()->cell_text(0, ui::ShelfWindow::chapter_column),
              utf8("第 3 / %1 章").arg(chapters));
}

TEST_F(ShelfTest, FilesContinueAtTheSameChapterAndLineAndAreFoundAgainWhenMoved) {
    for (const book::BookFormat format : {book::BookFormat::txt_utf8, book::BookFormat::epub}) {
        SCOPED_TRACE(static_cast<int>(format));
        const QTemporaryDir folder;
        const QString path = folder.filePath(
            format == book::BookFormat::epub ? utf8("灯塔.epub") : utf8("灯塔.txt"));
        write_book(path, format, 40);
        const auto [line, offset] = read_file_chapter(path, 24);
        ASSERT_GT(offset, 0);

        restart_program();
        ui::BookWindow* window = continue_first_file();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->chapter_list()->selected_row(), 24);
        ASSERT_NE(window->reader_window(), nullptr);
        EXPECT_EQ(window->reader_window()->first_visible_offset(), offset);
        EXPECT_EQ(first_visible_line(*window->reader_window()), line);

        // Moved: the row says so, continuing names the path, and opening the file from its
        // new place puts it back on the shelf's row.
        const QString moved = folder.filePath(utf8("搬走的书") + QFileInfo(path).suffix().prepend('.'));
        window->close();
        ui::ShelfWindow* shelf = open_shelf_with_the_key();
        ASSERT_EQ(shelf->book_list()->rowCount(), 1);
        EXPECT_EQ(shelf->book_list()->cell_text(0, ui::ShelfWindow::origin_column),
                  QFileInfo(path).fileName());
        // Moved while the shelf is open: F5 looks again.
        ASSERT_TRUE(QFile::rename(path, moved));
        QApplication::setActiveWindow(shelf);
        QTest::keyClick(shelf, Qt::Key_F5);
        EXPECT_TRUE(shelf->book_list()->cell_text(0, ui::ShelfWindow::origin_column)
                        .startsWith(utf8("文件不在原处")));
        shelf->book_list()->selectRow(0);
        QTest::keyClick(shelf->book_list(), Qt::Key_Return);
        auto* missing = shelf->findChild<QMessageBox*>(QStringLiteral("ShelfFileMissing"));
        ASSERT_NE(missing, nullptr);
        EXPECT_TRUE(missing->text().contains(path));
        missing->close();

        ui::BookWindow* reopened = search_window().open_book(moved);
        ASSERT_NE(reopened, nullptr);
        reopened->close();
        shelf->refresh();
        ASSERT_EQ(shelf->book_list()->rowCount(), 1);
        EXPECT_EQ(shelf->books()[0].path, QFileInfo(moved).absoluteFilePath().toStdString());
        ui::BookWindow* continued = continue_first_file();
        ASSERT_NE(continued, nullptr);
        EXPECT_EQ(continued->chapter_list()->selected_row(), 24);
        ASSERT_NE(continued->reader_window(), nullptr);
        EXPECT_EQ(continued->reader_window()->first_visible_offset(), offset);

        // Removing forgets the book and leaves the file.
        shelf->book_list()->selectRow(0);
        QApplication::setActiveWindow(shelf);
        QTest::keyClick(shelf, Qt::Key_Delete);
        EXPECT_EQ(shelf->book_list()->rowCount(), 0);
        EXPECT_TRUE(QFileInfo::exists(moved));
        continued->close();
        shelf->close();
        ASSERT_TRUE(wait_until([&] { return search_window().shelf_window() == nullptr; }));
    }
}

TEST_F(ShelfTest, APlaceAfterChaptersInsertedBeforeItStaysWithItsChapter) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("灯塔.epub"));
    write_book(path, book::BookFormat::epub, 30);
    const auto [line, offset] = read_file_chapter(path, 19);
    ASSERT_GT(offset, 0);
    restart_program();

    // The same book with five more chapters before the one read: its address holds.
    std::vector<NightChapter> chapters;
    for (int chapter = 1; chapter <= 30; ++chapter) {
        if (chapter == 3) {
            for (int inserted = 1; inserted <= 5; ++inserted) {
                chapters.push_back(night_chapter(100 + inserted, "x" + std::to_string(inserted)));
            }
        }
        chapters.push_back(night_chapter(chapter, std::to_string(chapter)));
    }
    write_chapters(path, book::BookFormat::epub, chapters);
    ui::BookWindow* window = continue_first_file();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->chapter_list()->selected_row(), 24);
    ASSERT_NE(window->reader_window(), nullptr);
    EXPECT_EQ(first_visible_line(*window->reader_window()), line);
}

TEST_F(ShelfTest, AShelfThatCannotBeWrittenIsToldOnceAndReadingGoesOn) {
    // A data folder that cannot be made: its parent is a file.
    const QString blocked = data_home() + "/blocked";
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QStringList told;
    search_window().use_shelf_file(QFile::encodeName(blocked).toStdString() + "/vardelle-reader/shelf.sqlite3",
                                   [&](const QString& message) { told << message; });
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("灯塔.txt"));
    write_book(path, book::BookFormat::txt_utf8, 5);
    ui::BookWindow* window = search_window().open_book(path);
    ASSERT_NE(window, nullptr);
    for (int row = 0; row < 3; ++row) {
        window->chapter_list()->selectRow(row);
        window->open_selected_chapter();
        ASSERT_NE(window->reader_window(), nullptr);
        scroll_into(*window->reader_window(), 0.5);
        QTest::qWait(ui::PlaceRecorder::kDelayMs + 100);
    }
    EXPECT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(window->reader_window()->isVisible());
    ui::ShelfWindow* shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    EXPECT_EQ(shelf->book_list()->rowCount(), 0);
    EXPECT_EQ(told.size(), 1);
}

TEST_F(ShelfTest, ADamagedShelfIsKeptAsideWithOneMessageAndANewOneIsMade) {
    std::filesystem::create_directories(shelf_file().parent_path());
    {
        QFile damaged(QString::fromStdString(shelf_file().string()));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, 'x'));
    }
    QStringList told;
    search_window().use_shelf_file(shelf_file(), [&](const QString& message) { told << message; });
    ui::ShelfWindow* shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    EXPECT_EQ(shelf->book_list()->rowCount(), 0);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QString::fromStdString(shelf_file().string())));
    const QStringList aside = QDir(QString::fromStdString(shelf_file().parent_path().string()))
                                  .entryList({QStringLiteral("shelf.sqlite3.damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QString::fromStdString(shelf_file().parent_path().string()) + '/' + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(8192, 'x'));
}

}  // namespace
}  // namespace vardelle::app
