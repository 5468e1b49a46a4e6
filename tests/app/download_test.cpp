// Whole-book downloads in the real windows: the details window's menu item and key, the
// download window, and the file it leaves.

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "book/reader/book_source.h"
#include "book/writer/book_file.h"
#include "program_fixture.h"
#include "scrape/chapter_text.h"
#include "text/codepage.h"
#include "ui/book_window.h"
#include "ui/download_window.h"
#include "ui/qt_text.h"

namespace vardelle::app {
namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

class DownloadTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        search_window().set_download_target_chooser(
            [this](QWidget&, const QString& proposed) -> std::optional<ui::DownloadChoice> {
                m_proposed = proposed;
                if (!m_choice) return std::nullopt;
                return m_choice;
            });
    }

    // The details window of the first hit for `keyword`, its chapter list complete and the
    // download offered.
    ui::DetailsWindow* details_for(const char* keyword) {
        search_for(utf8(keyword));
        ui::DetailsWindow* details = open_details(0);
        if (!details || !wait_until([&] { return details->download_action()->isEnabled(); })) {
            return nullptr;
        }
        return details;
    }

    ui::DownloadWindow* download_with_the_key(ui::DetailsWindow& details) {
        const auto before = search_window().download_windows();
        // The key belongs to the details window while it is the active one, as when the
        // user clicks into it.
        QApplication::setActiveWindow(&details);
        QTest::keyClick(&details, Qt::Key_S, Qt::ControlModifier);
        const auto after = search_window().download_windows();
        return after.size() == before.size() + 1 ? after.back() : nullptr;
    }

    static bool ended(ui::DownloadWindow& window) {
        return wait_until([&] { return !window.running() && !window.summary_text().isEmpty(); });
    }

    QStringList files() const {
        return QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_folder;
    std::optional<ui::DownloadChoice> m_choice;
    QString m_proposed;
};

TEST_F(DownloadTest, TheMenuOffersItAfterItsTwoItemsOnceTheListIsComplete) {
    ui::DetailsWindow* details = details_for("九歌");
    ASSERT_TRUE(details);
    const QList<QAction*> items = details->chapter_menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), utf8("在线阅读"));
    EXPECT_EQ(items[1]->text(), utf8("打开网址"));
    EXPECT_EQ(items[2]->text(), utf8("下载全本…"));
    EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_TRUE(items[2]->isEnabled());
}

TEST_F(DownloadTest, NotOfferedWhileTheListFillsNorForABookWithoutChapters) {
    // A hit whose book page does not exist: the run ends with an empty list.
    m_program->state().append_result({site().base_url() + "/book/424242/", "t", "a", "g"});
    search_window().result_list()->add_row("1");
    ui::DetailsWindow* details = open_details(0);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->chapter_list()->rowCount(), 0);
    EXPECT_FALSE(details->download_action()->isEnabled());
    EXPECT_EQ(download_with_the_key(*details), nullptr);
    details->close();

    // With the pauses on, the list of a long book is still filling when the window opens.
    m_program.reset();
    scrape::WorkerPauses pauses = scrape::WorkerPauses::none();
    pauses.chapter_row = std::chrono::milliseconds(10);
    m_program = std::make_unique<Program>(addresses(), pauses);
    search_for(utf8("雾港"));
    search_window().result_list()->selectRow(0);
    details = search_window().open_details();
    ASSERT_TRUE(wait_until([&] { return details->chapter_list()->rowCount() > 2; }));
    EXPECT_FALSE(details->download_action()->isEnabled());
}

TEST_F(DownloadTest, TheKeyDownloadsTheWholeBookToTheChosenFile) {
    ui::DetailsWindow* details = details_for("九歌");
    ASSERT_TRUE(details);
    const QString target = m_folder.filePath("book.txt");
    m_choice = ui::DownloadChoice{target, book::BookFormat::txt_gbk};
    ui::DownloadWindow* download = download_with_the_key(*details);
    ASSERT_TRUE(download);
    // The proposal: the title as a file name, in the documents folder.
    EXPECT_TRUE(m_proposed.endsWith(
        "/" + details->findChild<QLineEdit*>(utf8("编辑框_小说名称"))->text() + ".txt"))
        << m_proposed.toStdString();
    ASSERT_TRUE(ended(*download));

    const int chapters = details->chapter_list()->rowCount();
    // The progress line says the download has ended.
    EXPECT_EQ(download->progress_text(), utf8("下载已结束：下载了 %1 / %1 章").arg(chapters));
    EXPECT_EQ(download->summary_text(), utf8("下载完成：%1 章全部保存").arg(chapters));
    EXPECT_EQ(files(), QStringList{"book.txt"});
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string written = file.readAll().toStdString();
    // Every chapter under its name, in list order, with the text the reader shows.
    std::size_t at = 0;
    for (int row = 0; row < chapters; ++row) {
        const std::string name =
            ui::to_gbk(details->chapter_list()->cell_text(row, scrape::kChapterNameColumn));
        const std::string text = scrape::fetch_chapter_text(
            ui::to_gbk(details->chapter_list()->cell_text(row, scrape::kChapterAddressColumn)));
        ASSERT_FALSE(text.empty());
        at = written.find(name + "\r\n" + text, at);
        ASSERT_NE(at, std::string::npos) << "chapter " << row;
    }
    // The window stays until the user closes it, and the program with it.
    EXPECT_TRUE(download->isVisible());
    QTest::mouseClick(download->cancel_button(), Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return search_window().download_windows().empty(); }));
}

TEST_F(DownloadTest, CancelledHalfwayItLeavesNoFileAndASecondDownloadWorks) {
    m_program.reset();
    // A pause per row would not matter here; a retry pause would: keep it off.
    m_program = std::make_unique<Program>(addresses(), scrape::WorkerPauses::none());
    search_window().set_download_target_chooser(
        [this](QWidget&, const QString&) -> std::optional<ui::DownloadChoice> { return m_choice; });
    ui::DetailsWindow* details = details_for("雾港");  // 2,345 chapters
    ASSERT_TRUE(details);
    m_choice = ui::DownloadChoice{m_folder.filePath("long.epub"), book::BookFormat::epub};
    ui::DownloadWindow* first = download_with_the_key(*details);
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_until([&] { return first->progress_text() != utf8("下载中 0 / 2345 章"); }));
    QTest::mouseClick(first->cancel_button(), Qt::LeftButton);
    ASSERT_TRUE(ended(*first));
    EXPECT_EQ(first->summary_text(), utf8("已取消，未写入文件"));
    EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();

    // The details window is still usable, and the same book downloads in full.
    m_choice = ui::DownloadChoice{m_folder.filePath("long.txt"), book::BookFormat::txt_utf8};
    ui::DownloadWindow* second = download_with_the_key(*details);
    ASSERT_TRUE(second);
    ASSERT_TRUE(ended(*second));
    EXPECT_EQ(second->summary_text(), utf8("下载完成：2345 章全部保存"));
    EXPECT_EQ(files(), QStringList{"long.txt"});
}

TEST_F(DownloadTest, AFolderThatCannotBeWrittenEndsItWithTheReasonAndNothingWritten) {
    ui::DetailsWindow* details = details_for("九歌");
    ASSERT_TRUE(details);
    m_choice = ui::DownloadChoice{m_folder.filePath("gone/book.txt"), book::BookFormat::txt_utf8};
    ui::DownloadWindow* download = download_with_the_key(*details);
    ASSERT_TRUE(download);
    ASSERT_TRUE(ended(*download));
    EXPECT_TRUE(download->summary_text().startsWith(utf8("下载失败，未写入文件：")))
        << download->summary_text().toStdString();
    EXPECT_TRUE(download->summary_text().contains("gone"))
        << download->summary_text().toStdString();
    EXPECT_TRUE(files().isEmpty());
    EXPECT_FALSE(QDir(m_folder.filePath("gone")).exists());
}

TEST(DownloadWindowEnd, NamesTheChaptersThatNeverCameAndKeepsThemInTheFile) {
    sample_site::SampleSite site;
    ASSERT_TRUE(site.start());
    QTemporaryDir folder;
    const QString target = folder.filePath("book.txt");
    const std::string gbk_name = text::utf8_to_cp936("第二章 不见了");
    std::vector<scrape::BookChapter> chapters = {
        {text::utf8_to_cp936("第一章"), site.base_url() + "/book/1/1.html"},
        {gbk_name, site.base_url() + "/book/424242/1.html"},  // no such book: 404
        {text::utf8_to_cp936("第三章"), site.base_url() + "/book/1/3.html"},
    };
    scrape::DownloadSettings settings;
    settings.first_retry_pause = std::chrono::milliseconds(0);
    ui::DownloadWindow window({target, book::BookFormat::txt_gbk, {"书", "人", "类", {}}},
                              std::move(chapters), std::move(settings));
    ASSERT_TRUE(wait_until([&] { return !window.running() && !window.summary_text().isEmpty(); }));
    EXPECT_EQ(window.summary_text(),
              utf8("下载完成：3 章中 2 章已保存，1 章未能下载（文中已注明）："));
    EXPECT_EQ(window.failed_chapters(), QStringList{utf8("第二章 不见了")});
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string written = file.readAll().toStdString();
    EXPECT_NE(written.find(gbk_name + "\r\n" + text::utf8_to_cp936("（本章下载失败）")),
              std::string::npos);
}

// Chapters that need no site: each fetch answers at once with the text `fetch` gives.
std::vector<scrape::BookChapter> offline_chapters(int count) {
    std::vector<scrape::BookChapter> chapters;
    for (int i = 1; i <= count; ++i) {
        chapters.push_back(
            {text::utf8_to_cp936("第" + std::to_string(i) + "章"), std::to_string(i)});
    }
    return chapters;
}

scrape::DownloadSettings fetching_with(scrape::ChapterFetcher fetch) {
    scrape::DownloadSettings settings;
    settings.first_retry_pause = std::chrono::milliseconds(0);
    settings.fetch_chapter = std::move(fetch);
    return settings;
}

TEST(DownloadWindowEnd, ClosedAfterTheLastChapterCameItLeavesNoFile) {
    QTemporaryDir folder;
    const QPointer<ui::DownloadWindow> window = new ui::DownloadWindow(
        {folder.filePath("book.txt"), book::BookFormat::txt_utf8, {"书", "人", "类", {}}},
        offline_chapters(20),
        fetching_with([](std::string_view, worker::StopToken) { return std::string("    正文"); }));
    // Closed the moment it shows the last chapter done, before the book is in place.
    QObject::connect(
        window, &ui::DownloadWindow::progress_shown, window,
        [&](int done, int count) {
            if (done == count) window->close();
        },
        Qt::DirectConnection);
    window->show();
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }));
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
}

TEST(DownloadWindowEnd, AFetchThatThrowsEndsItAsFailedWithNoFile) {
    QTemporaryDir folder;
    ui::DownloadWindow window(
        {folder.filePath("book.epub"), book::BookFormat::epub, {"书", "人", "类", {}}},
        offline_chapters(30),
        fetching_with([](std::string_view address, worker::StopToken) -> std::string {
            if (address == "12") throw std::bad_alloc();
            return "    正文";
        }));
    ASSERT_TRUE(wait_until([&] { return !window.running() && !window.summary_text().isEmpty(); }));
    EXPECT_EQ(window.summary_text(),
              utf8("下载失败，未写入文件：") + QString::fromUtf8(std::bad_alloc().what()));
    EXPECT_TRUE(
        QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Chapter 8 held back until the test releases it (or the download stops); every other
// chapter comes at once.
class HeldChapter {
public:
    std::string fetch(std::string_view address, const worker::StopToken& stop) {
        if (address == "8") {
            std::unique_lock lock(m_mutex);
            if (!m_released_cv.wait(lock, stop, [this] { return m_released; })) return {};
        }
        return "    正文";
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_released_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_released_cv;
    bool m_released = false;
};

TEST(DownloadWindowProgress, ShowsTheLastOfABurstWhileTheNextChapterStalls) {
    QTemporaryDir folder;
    HeldChapter held;
    ui::DownloadWindow window(
        {folder.filePath("book.txt"), book::BookFormat::txt_utf8, {"书", "人", "类", {}}},
        offline_chapters(50), fetching_with([&](std::string_view address, worker::StopToken stop) {
            return held.fetch(address, stop);
        }));
    window.show();
    // Chapters 1 to 7 are written within moments of each other; then the book waits for 8.
    EXPECT_TRUE(wait_until([&] { return window.progress_text() == utf8("下载中 7 / 50 章"); }))
        << window.progress_text().toStdString();
    held.release();
    ASSERT_TRUE(wait_until([&] { return !window.running() && !window.summary_text().isEmpty(); }));
    EXPECT_EQ(window.progress_text(), utf8("下载已结束：下载了 50 / 50 章"));
    EXPECT_EQ(window.summary_text(), utf8("下载完成：50 章全部保存"));
}

TEST_F(DownloadTest, QuittingStopsADownloadInProgressAndLeavesNoFile) {
    ui::DetailsWindow* details = details_for("雾港");
    ASSERT_TRUE(details);
    m_choice = ui::DownloadChoice{m_folder.filePath("quit.txt"), book::BookFormat::txt_utf8};
    ui::DownloadWindow* download = download_with_the_key(*details);
    ASSERT_TRUE(download);
    ASSERT_TRUE(
        wait_until([&] { return download->progress_text() != utf8("下载中 0 / 2345 章"); }));
    m_program.reset();
    EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();
}

// Qt's own save dialog, driven as a user would: the proposal, the three types, and the
// name's extension following the chosen type.
TEST(DownloadTargetDialog, ProposesTheNameAndChangesItsExtensionWithTheType) {
    QTemporaryDir folder;
    QWidget parent;
    const QString proposed = folder.filePath(QString::fromUtf8("雾港夜航.txt"));
    QStringList seen_filters;
    QString name_after_choosing_epub;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(wait_until(
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }));
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        seen_filters = dialog->nameFilters();
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(types && name);
        EXPECT_EQ(name->text(), QString::fromUtf8("雾港夜航.txt"));
        types->setCurrentIndex(2);
        emit types->activated(2);
        name_after_choosing_epub = name->text();
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const std::optional<ui::DownloadChoice> choice = ui::ask_for_download_target(parent, proposed);
    EXPECT_EQ(seen_filters,
              (QStringList{utf8("文本文件 UTF-8 (*.txt)"), utf8("文本文件 GBK (*.txt)"),
                           utf8("EPUB 电子书 (*.epub)")}));
    EXPECT_EQ(name_after_choosing_epub, QString::fromUtf8("雾港夜航.epub"));
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->format, book::BookFormat::epub);
    EXPECT_EQ(choice->path, folder.filePath(QString::fromUtf8("雾港夜航.epub")));
}

TEST_F(DownloadTest, WithoutADocumentsFolderSavingTheProposalWritesTheBookInTheHomeFolder) {
    // The details window takes the chooser when it opens.
    search_window().set_download_target_chooser(ui::ask_for_download_target);
    ui::DetailsWindow* details = details_for("九歌");
    ASSERT_TRUE(details);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const HomeFolder home_folder(home.path());
    ASSERT_FALSE(QDir(home.filePath("Documents")).exists());
    const QString title = details->findChild<QLineEdit*>(utf8("编辑框_小说名称"))->text();
    QString shown_name;
    QString shown_folder;
    QTimer save_dialog;
    when_shown<QFileDialog>(save_dialog, [&](QFileDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        shown_name = name->text();
        shown_folder = dialog.directory().absolutePath();
        QMetaObject::invokeMethod(&dialog, "accept");  // Save, the proposal unchanged
    });
    ui::DownloadWindow* download = download_with_the_key(*details);
    ASSERT_TRUE(download);
    ASSERT_TRUE(ended(*download));
    EXPECT_EQ(shown_name.toStdString(), (title + ".txt").toStdString());
    EXPECT_EQ(shown_folder.toStdString(), QDir(home.path()).absolutePath().toStdString());
    EXPECT_EQ(
        download->summary_text().toStdString(),
        utf8("下载完成：%1 章全部保存").arg(details->chapter_list()->rowCount()).toStdString());
    QFile file(home.filePath(title + ".txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith((title + "\r\n").toUtf8()));
}

// A path typed into the name box, in another folder than the one the dialog shows, keeps
// its folder when another type is chosen; only the extension changes, and replacing a file
// there is asked first.
TEST(DownloadTargetDialog, ChoosingATypeKeepsTheTypedFolderAndAsksBeforeReplacingThere) {
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "the file exists" : "a new file");
        QTemporaryDir shown;
        QTemporaryDir typed;
        QWidget parent;
        const QString target = typed.filePath("book.epub");
        if (exists) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        QString question;
        QTimer replace_question;
        QTimer save_dialog;
        when_shown<QFileDialog>(save_dialog, [&](QFileDialog& dialog) {
            auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(types && name);
            QApplication::setActiveWindow(&dialog);
            name->setFocus();
            name->clear();
            QTest::keyClicks(name, typed.filePath("book.txt"));
            // Then into the type box, as a click there goes, and the last type chosen.
            types->setFocus(Qt::MouseFocusReason);
            EXPECT_TRUE(types->hasFocus());
            QTest::keyClick(types, Qt::Key_End);
            EXPECT_EQ(types->currentIndex(), 2);
            if (exists) {
                // Save asks before replacing; the answer is to replace it.
                when_shown<QMessageBox>(replace_question, [&](QMessageBox& box) {
                    question = box.text();
                    for (QAbstractButton* button : box.buttons()) {
                        if (button->text() == utf8("替换")) button->click();
                    }
                });
            }
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        const std::optional<ui::DownloadChoice> choice =
            ui::ask_for_download_target(parent, shown.filePath(QString::fromUtf8("雾港夜航.txt")));
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->format, book::BookFormat::epub);
        EXPECT_EQ(choice->path.toStdString(), target.toStdString());
        EXPECT_EQ(question.contains("book.epub"), exists) << question.toStdString();
    }
}

// A file there that is one of our own books is offered an update: the answer keeps the
// file's own format, whatever type the dialog showed.
TEST(DownloadTargetDialog, AFileOfOursThereIsOfferedAnUpdate) {
    QTemporaryDir folder;
    QWidget parent;
    const QString target = folder.filePath("book.txt");
    {
        auto book = book::BookFile::open(QFile::encodeName(target).toStdString(),
                                         book::BookFormat::txt_gbk,
                                         {text::utf8_to_cp936("雾港"), "", "", "http://h/b.html"});
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->add_chapter(text::utf8_to_cp936("第1章"), "    x\r\n"));
        ASSERT_TRUE(book->commit());
    }
    for (const char* answer : {"只下载缺少的章节", "全部重新下载", "取消"}) {
        SCOPED_TRACE(answer);
        QString question;
        QTimer save_dialog;
        QTimer existing_question;
        when_shown<QFileDialog>(save_dialog, [&](QFileDialog& dialog) {
            when_shown<QMessageBox>(existing_question, [&](QMessageBox& box) {
                question = box.text();
                for (QAbstractButton* button : box.buttons()) {
                    if (button->text() == utf8(answer)) button->click();
                }
            });
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        const std::optional<ui::DownloadChoice> choice = ui::ask_for_download_target(parent, target);
        EXPECT_TRUE(question.contains("book.txt")) << question.toStdString();
        if (std::string(answer) == "取消") {
            EXPECT_FALSE(choice);
            continue;
        }
        ASSERT_TRUE(choice);
        const bool update = std::string(answer) == "只下载缺少的章节";
        EXPECT_EQ(choice->mode, update ? ui::DownloadChoice::Mode::update : ui::DownloadChoice::Mode::whole);
        EXPECT_EQ(choice->format, update ? book::BookFormat::txt_gbk : book::BookFormat::txt_utf8);
    }
}

// The serial saved at its first edition, then brought up to date from its book window
// (Ctrl+U) once the site has added, inserted, renamed and removed chapters and can serve
// the one that failed: the book window shows the new list, and a second update finds
// nothing new and leaves the file alone.
TEST_F(DownloadTest, AnUpdateFromTheBookWindowFollowsTheChangedSite) {
    for (const book::BookFormat format : {book::BookFormat::txt_utf8, book::BookFormat::epub}) {
        SCOPED_TRACE(static_cast<int>(format));
        site().set_serial_edition(0);
        ui::DetailsWindow* details = details_for("灯塔连载");
        ASSERT_TRUE(details);
        const QString target =
            m_folder.filePath(format == book::BookFormat::epub ? "serial.epub" : "serial.txt");
        m_choice = ui::DownloadChoice{target, format};
        ui::DownloadWindow* download = download_with_the_key(*details);
        ASSERT_TRUE(download);
        ASSERT_TRUE(ended(*download));
        EXPECT_EQ(download->failed_chapters().size(), 1);
        const QStringList first_names = [&] {
            QStringList names;
            for (int row = 0; row < details->chapter_list()->rowCount(); ++row) {
                names << details->chapter_list()->cell_text(row, scrape::kChapterNameColumn);
            }
            return names;
        }();
        details->close();
        download->close();

        site().set_serial_edition(3);
        ui::BookWindow* book = search_window().open_book(target);
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->can_update());
        EXPECT_EQ(book->chapter_list()->rowCount(), 10);
        const auto update_with_the_key = [&]() -> ui::DownloadWindow* {
            const auto before = search_window().download_windows();
            QApplication::setActiveWindow(book);
            QTest::keyClick(book, Qt::Key_U, Qt::ControlModifier);
            const auto after = search_window().download_windows();
            return after.size() == before.size() + 1 ? after.back() : nullptr;
        };
        ui::DownloadWindow* update = update_with_the_key();
        ASSERT_TRUE(update);
        ASSERT_TRUE(ended(*update));
        EXPECT_EQ(update->summary_text(),
                  utf8("更新完成：新增 7 章，重新下载 1 章，更名 1 章，保留 1 章网站已删除的章节"));
        EXPECT_EQ(update->progress_text(), utf8("更新已结束：下载了 8 / 8 章"));
        // The book window shows the new list: the site's order, the removed chapter 7
        // after chapter 6, the inserted one after chapter 3, chapter 5 under its new name.
        ASSERT_TRUE(wait_until([&] { return book->chapter_list()->rowCount() == 17; }));
        EXPECT_EQ(book->chapter_list()->cell_text(3, 1), utf8("插曲 灯塔的访客"));
        EXPECT_EQ(book->chapter_list()->cell_text(5, 1), first_names[4] + utf8("（修订）"));
        EXPECT_EQ(book->chapter_list()->cell_text(6, 1), first_names[5]);
        EXPECT_EQ(book->chapter_list()->cell_text(7, 1), first_names[6]);
        update->close();

        const QDateTime written = QFileInfo(target).lastModified();
        ui::DownloadWindow* again = update_with_the_key();
        ASSERT_TRUE(again);
        ASSERT_TRUE(ended(*again));
        EXPECT_EQ(again->summary_text(), utf8("已是最新：网站没有新的章节，文件未改动"));
        EXPECT_EQ(QFileInfo(target).lastModified(), written);
        again->close();
        book->close();
    }
}

// A book downloaded before books named their source (no "来源：" line) is brought up to
// date from its details window by choosing the file and "只下载缺少的章节": only what it
// lacks is fetched, and the file now names its source.
TEST_F(DownloadTest, AnOldDownloadIsUpdatedFromTheDetailsWindow) {
    site().set_serial_edition(0);
    ui::DetailsWindow* details = details_for("灯塔连载");
    ASSERT_TRUE(details);
    const QString target = m_folder.filePath("old.txt");
    {
        auto book = book::BookFile::open(QFile::encodeName(target).toStdString(),
                                         book::BookFormat::txt_gbk,
                                         {text::utf8_to_cp936("灯塔连载"), "", "", ""});
        ASSERT_TRUE(book);
        for (int row = 0; row < 4; ++row) {
            ASSERT_TRUE(book->add_chapter(
                ui::to_gbk(details->chapter_list()->cell_text(row, scrape::kChapterNameColumn)),
                text::utf8_to_cp936("    旧文\r\n")));
        }
        ASSERT_TRUE(book->commit());
    }
    const std::size_t requests_before = site().chapter_requests().size();
    m_choice = ui::DownloadChoice{target, book::BookFormat::txt_utf8,
                                  ui::DownloadChoice::Mode::update};
    ui::DownloadWindow* update = download_with_the_key(*details);
    ASSERT_TRUE(update);
    ASSERT_TRUE(ended(*update));
    // Chapter 9 cannot be had in this edition, so it is named as failed.
    EXPECT_EQ(update->summary_text(),
              utf8("更新完成：新增 6 章；1 章未能下载（文中已注明）："));
    // Five chapters once, and chapter 9 four times.
    EXPECT_EQ(site().chapter_requests().size() - requests_before, 5u + 4u);
    auto book = book::open_book_file(QFile::encodeName(target).toStdString());
    ASSERT_TRUE(book);
    EXPECT_EQ((*book)->own_format(), book::BookFormat::txt_gbk);
    EXPECT_EQ((*book)->info().source,
              site().base_url() + "/book/" + std::to_string(sample_site::SampleLibrary::kSerialBook) + "/");
    ASSERT_EQ((*book)->info().chapters.size(), 10u);
    EXPECT_EQ((*book)->chapter_text(0).value_or(""), "    旧文\r\n");
    update->close();
    details->close();
}

TEST_F(DownloadTest, AChoiceCancelledInTheDialogOpensNothing) {
    ui::DetailsWindow* details = details_for("九歌");
    ASSERT_TRUE(details);
    m_choice.reset();
    EXPECT_EQ(download_with_the_key(*details), nullptr);
    EXPECT_TRUE(search_window().download_windows().empty());
    EXPECT_FALSE(m_proposed.isEmpty());
}

}  // namespace
}  // namespace vardelle::app
