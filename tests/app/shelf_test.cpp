// The shelf in the real windows: books join it as they are read, the shelf window lists
// them, and continuing a book opens it at the same chapter and the same first visible line,
// after the program has ended and started again, online and from files.

#include "shelf/shelf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <optional>

#include "book/writer/book_file.h"
#include "program_fixture.h"
#include "shelf/book_identity.h"
#include "shelf/shelf_service.h"
#include "tests/book/test_files.h"
#include "tests/shelf/shelf_testing.h"
#include "tests/support/silent_port.h"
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

    // The 30 chapters of write_book's book with five more put before the third, as an
    // update may bring them: every chapter from the third on moves down five rows.
    static std::vector<NightChapter> thirty_with_five_inserted_before_the_third() {
        std::vector<NightChapter> chapters;
        for (int chapter = 1; chapter <= 30; ++chapter) {
            if (chapter == 3) {
                for (int inserted = 1; inserted <= 5; ++inserted) {
                    chapters.push_back(
                        night_chapter(100 + inserted, "x" + std::to_string(inserted)));
                }
            }
            chapters.push_back(night_chapter(chapter, std::to_string(chapter)));
        }
        return chapters;
    }

    // The shelf window Ctrl+B opens, once its books have come from the shelf's thread.
    ui::ShelfWindow* open_shelf_with_the_key() {
        QApplication::setActiveWindow(&search_window());
        QTest::keyClick(&search_window(), Qt::Key_B, Qt::ControlModifier);
        ui::ShelfWindow* shelf = search_window().shelf_window();
        if (shelf != nullptr && !wait_until([&] { return shelf->has_listed(); })) {
            ADD_FAILURE() << "the shelf window listed no books";
        }
        return shelf;
    }
    // Reads the shelf again, and waits until it has been shown.
    static void refresh_and_wait(ui::ShelfWindow& shelf) {
        QSignalSpy shown(&shelf, &ui::ShelfWindow::books_shown);
        shelf.refresh();
        EXPECT_TRUE(shown.wait(kWaitMs));
    }

    std::filesystem::path shelf_file_of_program() { return search_window().shelf_keeper().file(); }
    // The book as the shelf holds it once everything handed to it has been written, read
    // as another program would; nothing when it is not there.
    std::optional<shelf::ShelfBook> kept_book(shelf::BookKind kind, const std::string& identity) {
        EXPECT_TRUE(search_window().shelf_keeper().flush(std::chrono::seconds(20)));
        auto shelf = shelf::Shelf::open(shelf_file_of_program(),
                                        shelf::ShelfOptions{shelf::Create::never, 5000, ""});
        if (!shelf) return std::nullopt;
        auto found = (*shelf)->find(kind, identity);
        return found ? *found : std::nullopt;
    }
    std::vector<shelf::ShelfBook> kept_books() {
        EXPECT_TRUE(search_window().shelf_keeper().flush(std::chrono::seconds(20)));
        auto shelf = shelf::Shelf::open(shelf_file_of_program(),
                                        shelf::ShelfOptions{shelf::Create::never, 5000, ""});
        if (!shelf) return {};
        auto books = (*shelf)->books();
        return books ? *books : std::vector<shelf::ShelfBook>{};
    }

    // The reader shown on screen, its text area focused, as a user clicking into it.
    static QPlainTextEdit& shown_and_focused(ui::ReaderWindow& reader) {
        reader.show();
        reader.raise();
        reader.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&reader));
        QApplication::setActiveWindow(&reader);
        QPlainTextEdit& text = text_area(reader);
        text.setFocus();
        return text;
    }
    // Scrolls down by the wheel, one notch at a time, over the text.
    static void wheel_down(QPlainTextEdit& text, int notches) {
        for (int notch = 0; notch < notches; ++notch) {
            const QPointF at(text.viewport()->width() / 2.0, text.viewport()->height() / 2.0);
            QWheelEvent wheel(at, text.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(text.viewport(), &wheel);
        }
    }

    // The book window the shelf opened last, once it has opened (an online book's opens
    // when its kept list has been read).
    ui::BookWindow* newest_book_window(std::size_t before = 0) {
        ui::BookWindow* found = nullptr;
        wait_until([&] {
            const auto windows = search_window().book_windows();
            if (windows.size() > before) found = windows.back();
            return found != nullptr;
        });
        return found;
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
        return newest_book_window(before);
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
    // The whole list seen: the book's count is known.
    ASSERT_TRUE(wait_until([&] { return details->download_action()->isEnabled(); }));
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

    // Enter opens a book window of ours, not the details window: its list is the one kept,
    // at once, and the chapter read comes from the store, without a request.
    const auto requests_for_the_chapter = [] {
        const auto requests = site().chapter_requests();
        return std::count(requests.begin(), requests.end(), std::string("/book/1/1500.html"));
    };
    const auto requests = requests_for_the_chapter();
    shelf->book_list()->selectRow(0);
    QTest::keyClick(shelf->book_list(), Qt::Key_Return);
    ui::BookWindow* continued = newest_book_window();
    ASSERT_NE(continued, nullptr);
    EXPECT_EQ(search_window().details_window(), nullptr);
    EXPECT_TRUE(continued->is_online());
    EXPECT_EQ(continued->chapter_list()->rowCount(), 2345);
    ASSERT_NE(continued->reader_window(), nullptr);
    EXPECT_EQ(continued->chapter_list()->selected_row(), 1499);
    ui::ReaderWindow& again = *continued->reader_window();
    EXPECT_EQ(again.first_visible_offset(), offset);
    EXPECT_EQ(first_visible_line(again), line);
    EXPECT_EQ(requests_for_the_chapter(), requests);
    // The list is asked of the site behind it.
    EXPECT_TRUE(wait_until([&] {
        return continued->status_bar()->part_text(3).startsWith(utf8("目录已从网站更新"));
    })) << continued->status_bar()->part_text(3).toStdString();
}

TEST_F(ShelfTest, TheShelfCountsTheChaptersTheSiteAddedSinceTheBookWasRead) {
    const int book_id = 1;
    search_for(utf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    // The book's count is known once its whole list has been seen.
    ASSERT_TRUE(wait_until([&] { return details->download_action()->isEnabled(); }));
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
        const std::string moved_path = QFileInfo(moved).absoluteFilePath().toStdString();
        EXPECT_TRUE(wait_until([&] {
            refresh_and_wait(*shelf);
            return shelf->books().size() == 1 && shelf->books()[0].path == moved_path;
        }));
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

// Read in large type, a place can fall inside a paragraph; continued in the usual type, its
// line starts earlier. The place kept stays the one read until the reader scrolls.
TEST_F(ShelfTest, AContinuedPlaceInsideALineStaysKeptUntilTheReaderScrolls) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("灯塔.txt"));
    write_book(path, book::BookFormat::txt_utf8, 10);
    {
        ui::BookWindow* window = search_window().open_book(path);
        ASSERT_NE(window, nullptr);
        window->chapter_list()->selectRow(3);
        window->open_selected_chapter();
        ui::ReaderWindow* reader = window->reader_window();
        ASSERT_NE(reader, nullptr);
        reader->set_text_font_size(48);
        scroll_into(*reader, 0.5);
        QScrollBar& bar = *text_area(*reader).verticalScrollBar();
        // On to a line that a paragraph wrapped onto.
        const auto paragraph_start = [&] {
            const int offset = reader->first_visible_offset();
            return text_area(*reader).document()->findBlock(offset).position() == offset;
        };
        while (paragraph_start() && bar.value() < bar.maximum()) bar.setValue(bar.value() + 1);
        ASSERT_FALSE(paragraph_start());
        window->close();
    }
    ui::ShelfWindow* shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    ASSERT_EQ(shelf->books().size(), 1u);
    const std::int64_t kept = shelf->books()[0].place.offset;
    shelf->close();

    restart_program();
    ui::BookWindow* continued = continue_first_file();
    ASSERT_NE(continued, nullptr);
    ui::ReaderWindow* reader = continued->reader_window();
    ASSERT_NE(reader, nullptr);
    ASSERT_LT(reader->first_visible_offset(), kept);
    QTest::qWait(2 * ui::PlaceRecorder::kDelayMs);
    continued->close();
    shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    refresh_and_wait(*shelf);
    EXPECT_EQ(shelf->books()[0].place.offset, kept);
    shelf->close();

    // Scrolled, the place is where the reader is again.
    continued = continue_first_file();
    ASSERT_NE(continued, nullptr);
    reader = continued->reader_window();
    ASSERT_NE(reader, nullptr);
    wheel_down(shown_and_focused(*reader), 1);
    const int scrolled_to = reader->first_visible_offset();
    ASSERT_NE(scrolled_to, kept);
    continued->close();
    shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    EXPECT_TRUE(wait_until([&] {
        refresh_and_wait(*shelf);
        return shelf->books()[0].place.offset == scrolled_to;
    })) << shelf->books()[0].place.offset;
}

TEST_F(ShelfTest, APlaceAfterChaptersInsertedBeforeItStaysWithItsChapter) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("灯塔.epub"));
    write_book(path, book::BookFormat::epub, 30);
    const auto [line, offset] = read_file_chapter(path, 19);
    ASSERT_GT(offset, 0);
    restart_program();

    // The same book with five more chapters before the one read: its address holds.
    write_chapters(path, book::BookFormat::epub, thirty_with_five_inserted_before_the_third());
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

// The place is kept as a user scrolls: page keys in the focused text of a shown reader (the
// text area moves itself without telling its scroll bar's listeners) and the wheel, in the
// details window's reader and in a book window's.
TEST_F(ShelfTest, ScrollingByKeysAndWheelInAShownReaderIsKept) {
    search_for(utf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    details->chapter_list()->selectRow(1499);
    details->open_selected_chapter();
    ASSERT_NE(details->reader_window(), nullptr);
    const auto scroll_and_check = [&](ui::ReaderWindow& reader, shelf::BookKind kind,
                                      const std::string& identity) {
        // A large type, so that the chapter runs over many pages.
        reader.set_text_font_size(30);
        QPlainTextEdit& text = shown_and_focused(reader);
        QTest::qWait(ui::PlaceRecorder::kDelayMs + 100);
        QTest::keyClick(&text, Qt::Key_PageDown);
        QTest::qWait(ui::PlaceRecorder::kDelayMs + 100);
        ASSERT_LT(text.verticalScrollBar()->value(), text.verticalScrollBar()->maximum())
            << "the chapter is too short to scroll on";
        const int by_keys = reader.first_visible_offset();
        ASSERT_GT(by_keys, 0);
        std::optional<shelf::ShelfBook> kept = kept_book(kind, identity);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->place.offset, by_keys);

        wheel_down(text, 2);
        QTest::qWait(ui::PlaceRecorder::kDelayMs + 100);
        const int by_wheel = reader.first_visible_offset();
        ASSERT_GT(by_wheel, by_keys);
        kept = kept_book(kind, identity);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->place.offset, by_wheel);

        // Back up by the arrow keys past the top line, then closed at once.
        text.moveCursor(QTextCursor::Start, QTextCursor::KeepAnchor);
        for (int press = 0; press < 5; ++press) QTest::keyClick(&text, Qt::Key_Up);
        const int by_arrows = reader.first_visible_offset();
        reader.close();
        kept = kept_book(kind, identity);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->place.offset, by_arrows);
    };
    scroll_and_check(*details->reader_window(), shelf::BookKind::online,
                     shelf::online_identity(site().base_url() + "/book/1/"));
    details->close();

    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("灯塔.epub"));
    write_book(path, book::BookFormat::epub, 12);
    ui::BookWindow* window = search_window().open_book(path);
    ASSERT_NE(window, nullptr);
    window->chapter_list()->selectRow(6);
    window->open_selected_chapter();
    ASSERT_NE(window->reader_window(), nullptr);
    scroll_and_check(*window->reader_window(), shelf::BookKind::online, "/book/77/");
}

// While the details window is still listing a long book, a place kept records the book's
// count as the shelf knows it, never the rows listed so far.
TEST_F(ShelfTest, APlaceKeptWhileTheListComesKeepsTheBooksCount) {
    search_for(utf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(wait_until([&] { return details->download_action()->isEnabled(); }));
    details->chapter_list()->selectRow(2);
    details->open_selected_chapter();
    ASSERT_NE(details->reader_window(), nullptr);
    details->close();

    // The list comes a row every two milliseconds now: chapter 3 is read long before the
    // list is whole.
    scrape::WorkerPauses slow = scrape::WorkerPauses::none();
    slow.chapter_row = std::chrono::milliseconds(2);
    restart_program(slow);
    search_for(utf8("雾港"));
    ui::ReportList& results = *search_window().result_list();
    double_click(results, row_centre(results, 0));
    details = search_window().details_window();
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(wait_until([&] { return details->chapter_list()->rowCount() >= 3; }));
    details->chapter_list()->selectRow(2);
    details->open_selected_chapter();
    ASSERT_NE(details->reader_window(), nullptr);
    ASSERT_LT(details->chapter_list()->rowCount(), 2345);
    scroll_into(*details->reader_window(), 0.5);
    details->reader_window()->close();
    const std::string identity = shelf::online_identity(site().base_url() + "/book/1/");
    const std::optional<shelf::ShelfBook> kept = kept_book(shelf::BookKind::online, identity);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->place.chapter_number, 3);
    EXPECT_EQ(kept->place.chapter_count, 2345);
    EXPECT_EQ(kept->known_chapters, 2345);
    EXPECT_GT(kept->place.offset, 0);
    details->close();
}

// A reader left alone keeps nothing: a place read since in another program stays when the
// idle window closes later.
TEST_F(ShelfTest, AnIdleReaderClosingLaterKeepsThePlaceReadElsewhere) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("灯塔.txt"));
    write_book(path, book::BookFormat::txt_utf8, 10);
    read_file_chapter(path, 4);
    QTest::qWait(ui::PlaceRecorder::kDelayMs + 100);
    const std::optional<shelf::ShelfBook> ours = kept_book(shelf::BookKind::online, "/book/77/");
    ASSERT_TRUE(ours);
    ASSERT_EQ(ours->place.chapter_number, 5);

    // Another program reads on to chapter 8 meanwhile.
    {
        shelf::ShelfService other(shelf_file_of_program(), {});
        shelf::ShelfBook book = *ours;
        book.place = {"第8章 夜航", "第8章 夜航", 8, 10, 120};
        book.revision = other.stamp();
        other.save(book);
    }
    for (ui::BookWindow* window : search_window().book_windows()) window->close();
    const std::optional<shelf::ShelfBook> kept = kept_book(shelf::BookKind::online, "/book/77/");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->place.chapter_number, 8);
    EXPECT_EQ(kept->place.offset, 120);
}

// The book window reads its file again after an update put chapters before the one being
// read: the reader's place follows its chapter, not its old row.
TEST_F(ShelfTest, AfterAReloadThePlaceFollowsItsChapter) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("灯塔.epub"));
    write_book(path, book::BookFormat::epub, 30);
    ui::BookWindow* window = search_window().open_book(path);
    ASSERT_NE(window, nullptr);
    window->chapter_list()->selectRow(19);
    window->open_selected_chapter();
    ui::ReaderWindow* reader = window->reader_window();
    ASSERT_NE(reader, nullptr);
    scroll_into(*reader, 0.3);

    write_chapters(path, book::BookFormat::epub, thirty_with_five_inserted_before_the_third());
    window->reload();
    EXPECT_EQ(window->chapter_list()->selected_row(), 24);
    scroll_into(*reader, 0.6);
    const int offset = reader->first_visible_offset();
    reader->close();
    const std::optional<shelf::ShelfBook> kept = kept_book(shelf::BookKind::online, "/book/77/");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->place.chapter_key, "http://example.invalid/book/77/20.html");
    EXPECT_EQ(kept->place.chapter_name, "第20章 夜航");
    EXPECT_EQ(kept->place.chapter_number, 25);
    EXPECT_EQ(kept->place.offset, offset);
}

// A book from elsewhere, known only by its file's name, moved and renamed and opened from
// its new place is the same book on the shelf, with its place.
TEST_F(ShelfTest, ABookFromElsewhereRenamedAndMovedIsFoundAgain) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("旧书.txt"));
    {
        std::string text;
        for (int chapter = 1; chapter <= 6; ++chapter) {
            text += "第" + std::to_string(chapter) + "章 行路\r\n";
            for (int line = 0; line < 60; ++line)
                text += "    一路向北，风雪不停，第" + std::to_string(line) + "里。\r\n";
        }
        book::test_support::write_file(QFile::encodeName(path).toStdString(), text);
    }
    const auto [line, offset] = read_file_chapter(path, 3);
    ASSERT_GT(offset, 0);
    for (ui::BookWindow* window : search_window().book_windows()) window->close();
    ASSERT_EQ(kept_books().size(), 1u);

    QDir(folder.path()).mkdir(utf8("别处"));
    const QString moved = folder.filePath(utf8("别处/改名的书.txt"));
    ASSERT_TRUE(QFile::rename(path, moved));
    ASSERT_NE(search_window().open_book(moved), nullptr);
    const std::vector<shelf::ShelfBook> books = kept_books();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].path, QFileInfo(moved).absoluteFilePath().toStdString());
    EXPECT_EQ(books[0].place.chapter_number, 4);
    EXPECT_EQ(books[0].place.offset, offset);
}

// A book downloaded before books named their source keeps its row and place once an update
// has written its source into it.
TEST_F(ShelfTest, ABookUpdatedForTheFirstTimeKeepsItsRowAndPlace) {
    search_for(utf8("九歌"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(wait_until([&] { return details->download_action()->isEnabled(); }));
    const QString title = details->findChild<QLineEdit*>(utf8("编辑框_小说名称"))->text();
    std::vector<NightChapter> chapters;
    for (int row = 0; row + 2 < details->chapter_list()->rowCount(); ++row) {
        NightChapter chapter = night_chapter(row + 1, std::to_string(row + 1));
        chapter.name = details->chapter_list()->cell_text(row, 1).toStdString();
        chapter.address.clear();
        chapters.push_back(std::move(chapter));
    }
    details->close();
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("九歌.txt"));
    // As a download made before books named their source.
    ASSERT_EQ(book::test_support::write_book_file(QFile::encodeName(path).toStdString(),
                                                  book::BookFormat::txt_utf8,
                                                  {title.toStdString(), "", "", ""}, chapters),
              "");
    const auto [line, offset] = read_file_chapter(path, 2);
    ASSERT_GT(offset, 0);
    for (ui::BookWindow* window : search_window().book_windows()) window->close();
    ASSERT_EQ(kept_books().size(), 1u);

    search_window().set_download_target_chooser(
        [&](QWidget&, const QString&) -> std::optional<ui::DownloadChoice> {
            return ui::DownloadChoice{path, book::BookFormat::txt_utf8,
                                      ui::DownloadChoice::Mode::update};
        });
    details = open_details(0);
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(wait_until([&] { return details->download_action()->isEnabled(); }));
    details->download_action()->trigger();
    ASSERT_FALSE(search_window().download_windows().empty());
    ui::DownloadWindow* update = search_window().download_windows().back();
    ASSERT_TRUE(
        wait_until([&] { return !update->running() && !update->summary_text().isEmpty(); }));
    update->close();
    details->close();

    const std::vector<shelf::ShelfBook> books = kept_books();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].kind, shelf::BookKind::online) << books[0].identity;
    EXPECT_EQ(books[0].place.chapter_number, 3);
    EXPECT_EQ(books[0].place.offset, offset);
}

// The shelf window closed while its check still waits on a site that never answers:
// it goes at once, and nothing of it is left running.
TEST_F(ShelfTest, TheShelfWindowClosesInTheMiddleOfItsCheck) {
    const test::SilentPort silent;
    {
        shelf::ShelfService writer(shelf_file_of_program(), {});
        for (int book = 0; book < 8; ++book) {
            shelf::ShelfBook online;
            online.identity = "/book/" + std::to_string(900 + book) + "/";
            online.title = "不回话的书";
            online.source = "http://127.0.0.1:" + std::to_string(silent.port()) + online.identity;
            online.revision = writer.stamp();
            writer.save(online);
        }
    }
    // A shelf window whose site is the port that never answers.
    QPointer<ui::ShelfWindow> shelf =
        new ui::ShelfWindow({search_window().shelf_keeper(), "http://" + silent.host(), {}});
    shelf->show();
    ASSERT_TRUE(wait_until([&] { return shelf->has_listed(); }));
    ASSERT_EQ(shelf->book_list()->rowCount(), 8);
    ASSERT_TRUE(wait_until([&] { return shelf->check_running(); }));
    QTest::qWait(200);
    EXPECT_TRUE(shelf->check_running());
    EXPECT_EQ(shelf->book_list()->cell_text(0, ui::ShelfWindow::news_column), utf8("检查中…"));
    shelf->close();
    EXPECT_TRUE(wait_until([&] { return shelf.isNull(); }));
}

// Another program holds the shelf's write lock far longer than a save waits: the reader
// reads on, and once the lock goes the place it was at is kept.
TEST_F(ShelfTest, ReadingGoesOnWhileAnotherProgramHoldsTheShelf) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("灯塔.txt"));
    write_book(path, book::BookFormat::txt_utf8, 10);
    read_file_chapter(path, 1);
    QTest::qWait(ui::PlaceRecorder::kDelayMs + 100);
    ASSERT_TRUE(kept_book(shelf::BookKind::online, "/book/77/"));
    ui::BookWindow* window = search_window().book_windows().front();
    {
        shelf::testing::RawDatabase other(shelf_file_of_program());
        ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");
        for (int row = 2; row <= 6; ++row) {
            window->chapter_list()->selectRow(row);
            window->open_selected_chapter();
            scroll_into(*window->reader_window(), 0.4);
            QTest::qWait(ui::PlaceRecorder::kDelayMs + 100);
        }
        EXPECT_TRUE(window->reader_window()->isVisible());
        ASSERT_EQ(other.exec("COMMIT"), "");
    }
    const int offset = window->reader_window()->first_visible_offset();
    const std::optional<shelf::ShelfBook> kept = kept_book(shelf::BookKind::online, "/book/77/");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->place.chapter_number, 7);
    EXPECT_EQ(kept->place.offset, offset);
}

// A file of ours counts as new the site's chapters it does not hold, matched as an update
// matches them, not the site's count less its own: it keeps a chapter the site removed.
TEST_F(ShelfTest, AFilesNewChaptersAreTheSitesChaptersItDoesNotHold) {
    const sample_site::Book& site_book = book_titled("雾港夜航");
    std::vector<NightChapter> chapters;
    for (int chapter = 1; chapter <= site_book.chapter_count - 2; ++chapter) {
        NightChapter kept = night_chapter(chapter, std::to_string(chapter));
        kept.name = site().library().chapter_name(site_book, chapter);
        kept.address.clear();
        chapters.push_back(std::move(kept));
        // A chapter the site has since taken down, which the file keeps.
        if (chapter == 10) chapters.push_back(night_chapter(9999, "removed"));
    }
    const QTemporaryDir folder;
    const QString path = folder.filePath(utf8("雾港夜航.txt"));
    ASSERT_EQ(
        book::test_support::write_book_file(
            QFile::encodeName(path).toStdString(), book::BookFormat::txt_utf8,
            {site_book.title, site_book.author, "", site().base_url() + "/book/1/"}, chapters),
        "");
    read_file_chapter(path, 3);
    for (ui::BookWindow* window : search_window().book_windows()) window->close();

    ui::ShelfWindow* shelf = open_shelf_with_the_key();
    ASSERT_NE(shelf, nullptr);
    ASSERT_EQ(shelf->book_list()->rowCount(), 1);
    EXPECT_TRUE(wait_until([&] {
        return shelf->book_list()->cell_text(0, ui::ShelfWindow::news_column) == utf8("新 2 章");
    })) << shelf->book_list()->cell_text(0, ui::ShelfWindow::news_column).toStdString();
}

}  // namespace
}  // namespace vardelle::app
