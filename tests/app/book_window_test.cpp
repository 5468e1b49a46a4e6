// Book files read offline, in the real windows: opened through Ctrl+O and Qt's open
// dialog, the command line and a drop on the search window; the book window and its
// reader; the one message for a file that is no book; and books downloaded from the
// sample site read back chapter for chapter.
#include "ui/book_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "book/writer/book_file_name.h"
#include "program_fixture.h"
#include "tests/support/hang_watch.h"
#include "ui/download_window.h"

namespace vardelle::app {
namespace {

// Wraps QString::fromUtf8 so that object names and expected texts, written here as UTF-8 literals,
// compare equal to the strings the windows hold.
QString utf8(const char* text) { return QString::fromUtf8(text); }

// The sample file's path is the VARDELLE_BOOK_DATA_DIR macro joined with "/txt/" into one literal
// at compile time, followed by the file's name.
QString fixture(const char* name) {
    return QString::fromUtf8(VARDELLE_BOOK_DATA_DIR "/txt/") + QString::fromUtf8(name);
}

// Key shortcuts only reach an active window, so callers assert this result before they press keys.
// The wait ends when Qt reports the window as active, or after kWaitMs.
bool activate(QWidget& window) {
    window.activateWindow();
    return wait_until([&] { return QApplication::activeWindow() == &window; }, kWaitMs);
}

// The reader's whole body text, taken from its plain text editor named 编辑框_文本, with lines joined
// by single newlines.
QString reader_text(ui::ReaderWindow& reader) {
    return reader.findChild<QPlainTextEdit*>(utf8("编辑框_文本"))->toPlainText();
}
// The text of one of the reader's labels, looked up by object name, such as the chapter title
// label or the length label.
QString reader_label(ui::ReaderWindow& reader, const char* name) {
    return reader.findChild<QLabel*>(utf8(name))->text();
}

class BookTest : public ProgramTest {
protected:
    // ProgramTest::SetUp runs first because search_window() comes from it. Tests that want the
    // real dialog set ui::ask_for_book_files again themselves.
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        // The lambda captures this, so m_chosen is read anew at each call. A test may change it
        // between key presses, and an empty list acts as a cancelled dialog.
        search_window().set_book_file_chooser([this](QWidget& parent) {
            ++m_asked;
            m_asked_over = &parent;
            return m_chosen;
        });
    }

    // The book windows in the order they were opened; the tests index them in that order.
    std::vector<ui::BookWindow*> books() { return search_window().book_windows(); }
    // Message boxes that are children of the search window; the message for a file that cannot be
    // opened is looked for here.
    QList<QMessageBox*> messages() { return search_window().findChildren<QMessageBox*>(); }

    // Opens `file` as the user would from the command line and answers its window.
    ui::BookWindow* open(const QString& file) {
        // The count is taken before opening so that a failed open returns null instead of an older
        // window. For example, with 2 windows before, only a size of 3 afterwards returns the last
        // one.
        const std::size_t before = books().size();
        m_program->open_book_files({file});
        return books().size() == before + 1 ? books().back() : nullptr;
    }

    // Selects chapter row `row` of `book` and double-clicks it.
    static void open_chapter_of(ui::BookWindow& book, int row) {
        // The double click lands at the row's centre, so it selects that row and opens it in the
        // same gesture.
        ui::ReportList& chapters = *book.chapter_list();
        double_click(chapters, row_centre(chapters, row));
    }

    // The folder is checked in SetUp to be valid; cases make their files in it.
    QTemporaryDir m_folder;
    QStringList m_chosen;
    int m_asked = 0;
    QWidget* m_asked_over = nullptr;
};

// --- Opening ---

TEST_F(BookTest, CtrlOAsksForFilesAndOpensEachInAWindowOfItsOwn) {
    // Ctrl+O is a window shortcut, so the search window must be active before the key is sent.
    ASSERT_TRUE(activate(search_window()));
    m_chosen = {fixture("headings.txt"), fixture("own_layout_gbk.txt")};
    keyword_box()->setFocus();
    // The key goes to the focused control, just as a user's key press would.
    QTest::keyClick(keyword_box(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(m_asked, 1);
    // The chooser is handed the search window as the widget to show over.
    EXPECT_EQ(m_asked_over, &search_window());
    ASSERT_EQ(books().size(), 2u);
    // Titles take the form 《title》 - file name. headings.txt names no title and takes its base
    // name; the GBK file names its own title.
    EXPECT_EQ(books()[0]->windowTitle(), utf8("《headings》 - headings.txt"));
    EXPECT_EQ(books()[1]->windowTitle(), utf8("《雾港夜航》 - own_layout_gbk.txt"));
    for (ui::BookWindow* book : books()) {
        EXPECT_TRUE(book->isVisible());
        EXPECT_TRUE(book->isWindow());
        // Each book is a top-level window with no parent and no modality, so the search window
        // stays usable beside it.
        EXPECT_EQ(book->parentWidget(), nullptr);
        EXPECT_EQ(book->windowModality(), Qt::NonModal);
    }
    // The key is the window's, whichever control has the focus, and takes nothing from
    // them: the keyword stays, no button is pressed, no list row opens.
    m_chosen.clear();
    // Three kinds of control, found by object name: the keyword line edit, the search button and
    // the result list.
    for (const char* name : {"编辑框_关键词", "按钮_搜索", "超级列表框1"}) {
        SCOPED_TRACE(name);
        auto* control = search_window().findChild<QWidget*>(utf8(name));
        control->setFocus();
        const int asked = m_asked;
        QTest::keyClick(control, Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(m_asked, asked + 1);
        // The keyword is still what it was before the key, so Ctrl+O typed nothing into the box.
        EXPECT_EQ(keyword_box()->text(), "Kobrith");
        // Page 0 and no details window mean that no search ran and that no result row opened.
        EXPECT_EQ(m_program->state().current_page(), 0);
        EXPECT_FALSE(search_window().details_window());
    }
    // Cancelled, the dialog opens nothing.
    EXPECT_EQ(books().size(), 2u);
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(BookTest, CtrlOShowsQtsOwnOpenDialogForBookFiles) {
    // The real chooser is put back so that the dialog itself can be inspected.
    search_window().set_book_file_chooser(ui::ask_for_book_files);
    ASSERT_TRUE(activate(search_window()));
    QStringList seen_filters;
    bool native = true;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    // The dialog runs its own modal loop inside keyClick, so the inspection must be queued
    // beforehand. A zero-delay timer fires from inside that loop once the dialog is up.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(wait_until(
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }));
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        seen_filters = dialog->nameFilters();
        // With DontUseNativeDialog set, the dialog is a Qt widget whose filters, mode and buttons
        // this code can reach.
        native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        mode = dialog->fileMode();
        dialog->selectFile(fixture("gb18030.txt"));
        // Calls the dialog's accept slot through the meta-object. This ends the modal loop and
        // lets keyClick return.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QTest::keyClick(keyword_box(), Qt::Key_O, Qt::ControlModifier);
    // Two filters: books by their extensions first, then every file.
    EXPECT_EQ(seen_filters, (QStringList{utf8("电子书 (*.txt *.epub)"), utf8("所有文件 (*)")}));
    EXPECT_FALSE(native);
    // ExistingFiles lets the user pick several files, each of which must exist.
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    ASSERT_EQ(books().size(), 1u);
    EXPECT_EQ(books()[0]->windowTitle(), utf8("《gb18030》 - gb18030.txt"));
}

TEST_F(BookTest, WithoutADocumentsFolderTheOpenDialogStartsInTheHomeFolder) {
    search_window().set_book_file_chooser(ui::ask_for_book_files);
    ASSERT_TRUE(activate(search_window()));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // home_folder is built from the empty temporary folder. That folder has no Documents
    // subfolder, so the dialog must fall back to the folder itself.
    const HomeFolder home_folder(home.path());
    ASSERT_FALSE(QDir(home.filePath("Documents")).exists());
    QString shown_folder;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(wait_until(
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }));
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        shown_folder = dialog->directory().absolutePath();
        // Rejecting cancels the dialog, so no book opens and no message appears.
        QMetaObject::invokeMethod(dialog, "reject");
    });
    QTest::keyClick(keyword_box(), Qt::Key_O, Qt::ControlModifier);
    // The paths are compared as std::string so that a mismatch prints both of them readably.
    EXPECT_EQ(shown_folder.toStdString(), QDir(home.path()).absolutePath().toStdString());
    EXPECT_TRUE(books().empty());
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(BookTest, TheCommandLinesFilesOpenOnceTheSearchWindowIsShownAndNoneWithoutAny) {
    // Started without files: the search window alone, as ever.
    EXPECT_TRUE(search_window().isVisible());
    EXPECT_TRUE(books().empty());
    EXPECT_TRUE(messages().isEmpty());

    // open_book_files is the route the command line's files take. The files open in the order
    // given, so the window titles follow that order.
    m_program->open_book_files({fixture("utf16le_bom.txt"), fixture("no_headings.txt")});
    ASSERT_EQ(books().size(), 2u);
    EXPECT_EQ(books()[0]->windowTitle(), utf8("《utf16le_bom》 - utf16le_bom.txt"));
    EXPECT_EQ(books()[1]->windowTitle(), utf8("《no_headings》 - no_headings.txt"));
    EXPECT_TRUE(messages().isEmpty());
}

// A drop as the desktop delivers one from a file manager: the files' addresses, and their
// paths as text too.
QMimeData* files_dragged(const QStringList& files) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    // QUrl::fromLocalFile yields file: URLs for the given paths.
    for (const QString& file : files) urls.append(QUrl::fromLocalFile(file));
    data->setUrls(urls);
    // The paths are also added as newline-joined text, as file managers do. The keyword box test
    // checks that this text does not become the keyword.
    data->setText(files.join('\n'));
    return data;
}

TEST_F(BookTest, FilesDroppedOnTheSearchWindowOpenEachAndOnTheKeywordBoxToo) {
    const std::unique_ptr<QMimeData> two(
        files_dragged({fixture("headings.txt"), fixture("utf16be_bom.txt")}));
    // A real drag delivers a drop only after the drag enter was accepted, so both events are sent
    // and both are checked.
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, two.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&search_window(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, two.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&search_window(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(books().size(), 2u);
    EXPECT_EQ(books()[0]->windowTitle(), utf8("《headings》 - headings.txt"));
    EXPECT_EQ(books()[1]->windowTitle(), utf8("《utf16be_bom》 - utf16be_bom.txt"));

    // On the keyword box the file opens, and its path does not become the keyword.
    const std::unique_ptr<QMimeData> one(files_dragged({fixture("gb18030.txt")}));
    // The coordinates are the box's own; (5, 5) lies inside the keyword box.
    QDragEnterEvent enter_box(QPoint(5, 5), Qt::CopyAction, one.get(), Qt::LeftButton,
                              Qt::NoModifier);
    QApplication::sendEvent(keyword_box(), &enter_box);
    EXPECT_TRUE(enter_box.isAccepted());
    QDropEvent drop_box(QPointF(5, 5), Qt::CopyAction, one.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(keyword_box(), &drop_box);
    // A third book means that a drop on the box opens the file just as a drop on the window does.
    EXPECT_EQ(books().size(), 3u);
    EXPECT_EQ(keyword_box()->text(), "Kobrith");

    // Text without files is no book: the search window does not take it.
    QMimeData words;
    words.setText(utf8("雾港"));
    QDragEnterEvent enter_text(QPoint(300, 200), Qt::CopyAction, &words, Qt::LeftButton,
                               Qt::NoModifier);
    // The event is marked ignored first, so an accepted state afterwards could only come from the
    // window.
    enter_text.ignore();
    QApplication::sendEvent(&search_window(), &enter_text);
    EXPECT_FALSE(enter_text.isAccepted());
    EXPECT_EQ(books().size(), 3u);
}

// --- What a file that is no book shows ---

struct BadFile {
    const char* name;
    // The file, made in `folder` when need be; empty to skip, with the reason in `skip`.
    std::function<QString(const QTemporaryDir& folder, QString& skip)> make;
    // The reason appears after the file's path in the message.
    const char* reason;
};

TEST_F(BookTest, AFileThatIsNoBookShowsOneMessageNamingItAndTheReasonAndNothingElse) {
    const BadFile cases[] = {
        {"missing",
         [](const QTemporaryDir& folder, QString&) { return folder.filePath("gone.txt"); },
         "文件不存在"},
        // Tests run as root, whom no permission bit stops on an ordinary file; this file
        // of the kernel may be written but never read, by root neither.
        {"no permission",
         [](const QTemporaryDir&, QString& skip) {
             // A kernel file that can be written but not read; it is opened read-only as a probe.
             const char* file = "/proc/sys/vm/compact_memory";
             const int probe = ::open(file, O_RDONLY);
             // Only a failure with EACCES proves the file exists and cannot be read. A successful
             // open or any other error skips the case.
             if (probe >= 0 || errno != EACCES) {
                 if (probe >= 0) ::close(probe);
                 skip = QStringLiteral("no file here that may not be read");
                 return QString();
             }
             return QString::fromUtf8(file);
         },
         "没有读取这个文件的权限"},
        {"not a book", [](const QTemporaryDir&, QString&) { return fixture("binary.bin"); },
         "这不是一本书（能打开的是 TXT 文本和 EPUB 电子书）"},
        {"a folder", [](const QTemporaryDir& folder, QString&) { return folder.path(); },
         "这不是一本书（能打开的是 TXT 文本和 EPUB 电子书）"},
        {"unknown encoding",
         [](const QTemporaryDir&, QString&) { return fixture("unknown_encoding.txt"); },
         "认不出文本的编码（能读的是 UTF-8、UTF-16 和 GBK/GB18030）"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        QString skip;
        const QString file = c.make(m_folder, skip);
        // An empty path means the case cannot be set up on this machine. It is reported in gtest's
        // skip style, and the loop goes on.
        if (file.isEmpty()) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.name, qPrintable(skip));
            continue;
        }
        // Top-level widgets are counted beforehand so the test can prove that exactly one new one,
        // the message, appears.
        const std::size_t windows = QApplication::topLevelWidgets().size();
        // open_book returns null for any file it cannot open.
        EXPECT_EQ(search_window().open_book(file), nullptr);
        const QList<QMessageBox*> shown = messages();
        ASSERT_EQ(shown.size(), 1);
        // The message takes the form 无法打开《path》：reason, with the path exactly as given.
        EXPECT_EQ(shown[0]->text(), utf8("无法打开《") + file + utf8("》：") + utf8(c.reason));
        EXPECT_TRUE(shown[0]->isVisible());
        EXPECT_TRUE(books().empty());
        // The message is the one window more.
        EXPECT_EQ(QApplication::topLevelWidgets().size(), windows + 1);
        // The test waits until the box is no longer found, so each case starts with no message.
        shown[0]->close();
        ASSERT_TRUE(wait_until([&] { return messages().isEmpty(); }));
    }
}

TEST_F(BookTest, ABadFileAmongOthersShowsItsMessageAndTheOthersOpen) {
    m_program->open_book_files(
        {fixture("headings.txt"), m_folder.filePath("gone.txt"), fixture("gb18030.txt")});
    // Two of the three files open: the missing file in the middle does not stop the file after it.
    EXPECT_EQ(books().size(), 2u);
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0]->text(),
              utf8("无法打开《") + m_folder.filePath("gone.txt") + utf8("》：文件不存在"));
}

// --- The book window ---

TEST_F(BookTest, TheBookWindowShowsTitleAuthorEveryChapterAndTheFile) {
    ui::BookWindow* book = open(fixture("own_layout_gbk.txt"));
    ASSERT_TRUE(book);
    // The title and author come from the file's own layout, not from its name.
    EXPECT_EQ(book->findChild<QLineEdit*>(utf8("编辑框_书名"))->text(), utf8("雾港夜航"));
    EXPECT_EQ(book->findChild<QLineEdit*>(utf8("编辑框_作者"))->text(), utf8("林澈"));
    ui::ReportList& list = *book->chapter_list();
    ASSERT_EQ(list.rowCount(), 3);
    const char* names[] = {"第1章 雾中的灯", "楔子里的信", "尾声"};
    for (int row = 0; row < 3; ++row) {
        // Column 0 numbers the chapters from 1, and column 1 names them.
        EXPECT_EQ(list.cell_text(row, 0), QString::number(row + 1));
        EXPECT_EQ(list.cell_text(row, 1), utf8(names[row]));
    }
    // The status bar parts form label and value pairs: chapters and their count, then the file and
    // its name.
    ui::StatusBar& bar = *book->status_bar();
    EXPECT_EQ(bar.part_text(0), utf8("章节"));
    EXPECT_EQ(bar.part_text(1), utf8("共 3 章"));
    EXPECT_EQ(bar.part_text(2), utf8("文件"));
    EXPECT_EQ(bar.part_text(3), utf8("own_layout_gbk.txt"));

    // Screen readers: the window, its boxes named after their labels, the list and the
    // status bar part by part.
    const auto name_of = [](QObject* object) {
        // queryAccessibleInterface gives what a screen reader is told about a widget; the boxes'
        // names come from their labels.
        return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
    };
    EXPECT_EQ(QAccessible::queryAccessibleInterface(book)->role(), QAccessible::Window);
    EXPECT_EQ(name_of(book->findChild<QLineEdit*>(utf8("编辑框_书名"))), utf8("书名"));
    EXPECT_EQ(name_of(book->findChild<QLineEdit*>(utf8("编辑框_作者"))), utf8("作者"));
    EXPECT_EQ(name_of(&list), utf8("章节列表"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&list)->role(), QAccessible::Table);
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(&bar);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    EXPECT_EQ(status->text(QAccessible::Name), utf8("状态栏"));
    // There are four parts, so the chapter count is child 1.
    ASSERT_EQ(status->childCount(), 4);
    EXPECT_EQ(status->child(1)->text(QAccessible::Name), utf8("共 3 章"));
}

// Books another program wrote: EPUB 3 and EPUB 2 (its table of contents an NCX) made by
// pandoc at test time, and a text file split at its heading lines, each read in the
// window as the user sees it.
TEST_F(BookTest, BooksOfOtherWritersOpenWithTheirChaptersAndText) {
    // The markdown's front matter gives pandoc the title, author and language that the book window
    // must show.
    QFile markdown(m_folder.filePath("book.md"));
    ASSERT_TRUE(markdown.open(QIODevice::WriteOnly));
    markdown.write(
        "---\ntitle: 潮钟\nauthor: 白雅\nlang: zh\n---\n\n"
        "# 第一章 潮起\n\n潮水涨起，*钟声*回响。\n\n第二段 & 和号。\n\n"
        "# 第二章\n\n## 小节\n\n内容。\n");
    markdown.close();
    struct Case {
        const char* format;
        std::vector<const char*> names;
    };
    // EPUB 2 keeps pandoc's title page in its reading order and its table of contents, so
    // it is a chapter there; EPUB 3 marks it as a landmark.
    const Case cases[] = {{"epub3", {"第一章 潮起", "第二章"}},
                          {"epub2", {"潮钟", "第一章 潮起", "第二章"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QString target = m_folder.filePath(utf8(c.format) + ".epub");
        QProcess pandoc;
        // pandoc is looked up on PATH, and -t chooses the EPUB version.
        pandoc.start("pandoc", {"-t", utf8(c.format), "-o", target, markdown.fileName()});
        // The wait allows up to 60 seconds. If pandoc is missing or fails, the test stops here and
        // prints pandoc's error output.
        ASSERT_TRUE(pandoc.waitForFinished(60000) && pandoc.exitCode() == 0)
            << "pandoc is a test dependency (scripts install it): "
            << pandoc.readAllStandardError().toStdString();
        ui::BookWindow* book = open(target);
        ASSERT_TRUE(book);
        EXPECT_EQ(book->findChild<QLineEdit*>(utf8("编辑框_书名"))->text(), utf8("潮钟"));
        EXPECT_EQ(book->findChild<QLineEdit*>(utf8("编辑框_作者"))->text(), utf8("白雅"));
        ui::ReportList& list = *book->chapter_list();
        ASSERT_EQ(list.rowCount(), static_cast<int>(c.names.size()));
        for (int row = 0; row < list.rowCount(); ++row) {
            EXPECT_EQ(list.cell_text(row, 1), utf8(c.names[static_cast<std::size_t>(row)]));
        }
        // The last two rows are the two chapters in both formats. With 2 rows, first is 0; with 3
        // rows, where the title page comes first, first is 1.
        const int first = list.rowCount() - 2;
        open_chapter_of(*book, first);
        ASSERT_TRUE(book->reader_window());
        EXPECT_EQ(reader_text(*book->reader_window()),
                  utf8("    潮水涨起，钟声回响。\n    第二段 & 和号。\n"));
        open_chapter_of(*book, first + 1);
        EXPECT_EQ(reader_text(*book->reader_window()), utf8("    小节\n    内容。\n"));
    }

    ui::BookWindow* text = open(fixture("headings.txt"));
    ASSERT_TRUE(text);
    ui::ReportList& list = *text->chapter_list();
    // 13 rows: 前言 for the lines before the first heading, then one row per heading line, ending
    // with one numbered in capital numerals.
    ASSERT_EQ(list.rowCount(), 13);
    EXPECT_EQ(list.cell_text(0, 1), utf8("前言"));  // the lines before the first heading
    EXPECT_EQ(list.cell_text(1, 1), utf8("第一章 雾起"));
    EXPECT_EQ(list.cell_text(12, 1), utf8("第壹佰章 大写"));
    open_chapter_of(*text, 1);
    ASSERT_TRUE(text->reader_window());
    // Text from a plain file keeps its own full-width indentation, unlike the EPUB text.
    EXPECT_EQ(reader_text(*text->reader_window()),
              utf8("　　第一章的正文。\n第二天清晨，他又来到码头。\n"));
}

TEST_F(BookTest, AChapterOpensInTheReaderByDoubleClickEnterAndTheMenu) {
    ui::BookWindow* book = open(fixture("own_layout_gbk.txt"));
    ASSERT_TRUE(book);
    open_chapter_of(*book, 0);
    QPointer<ui::ReaderWindow> reader = book->reader_window();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->isVisible());
    EXPECT_EQ(reader->windowTitle(), utf8("《第1章 雾中的灯》 - 雾港夜航"));
    // The title has no 在线, so a chapter read from a file is not marked as online.
    EXPECT_FALSE(reader->windowTitle().contains(utf8("在线")));
    EXPECT_EQ(reader_label(*reader, "透明标签1"), utf8("《第1章 雾中的灯》"));
    const QString text = utf8("    雾从海面上漫过来。\r\n\r\n    第二段。\r\n");
    // The file's lines end in CR LF, and the editor shows each as a single newline.
    EXPECT_EQ(reader_text(*reader), QString(text).replace(utf8("\r\n"), utf8("\n")));
    // The length as the online reader counts it: bytes in GBK, CR LF as two.
    EXPECT_EQ(reader_label(*reader, "透明标签5"), utf8("字数：40"));
    // Text in the reader is 20 points by default.
    EXPECT_EQ(reader->findChild<QPlainTextEdit*>(utf8("编辑框_文本"))->font().pointSize(), 20);

    // Enter on another row: the same reader shows it.
    ASSERT_TRUE(activate(*book));
    ui::ReportList& list = *book->chapter_list();
    list.setFocus();
    list.selectRow(1);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(book->reader_window(), reader);
    EXPECT_EQ(reader->windowTitle(), utf8("《楔子里的信》 - 雾港夜航"));
    // A chapter recorded as failed in the file shows that note as its text.
    EXPECT_EQ(reader_text(*reader), utf8("（本章下载失败）\n"));

    // The menu key opens the list's menu at the row; its item reads the chapter.
    list.selectRow(2);
    // Key_Menu opens the list's context menu for the selected row.
    QTest::keyClick(&list, Qt::Key_Menu);
    QMenu& menu = *book->chapter_menu();
    ASSERT_TRUE(wait_until([&] { return menu.isVisible(); }));
    // "阅读", then "更新…", which a book that names no source does not offer, then "查找…".
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0]->text(), utf8("阅读"));
    EXPECT_EQ(menu.actions()[1]->text(), utf8("更新…"));
    EXPECT_FALSE(menu.actions()[1]->isEnabled());
    EXPECT_EQ(menu.actions()[2]->text(), utf8("查找…"));
    // trigger runs the item the way a click would; the menu is closed afterwards by hand.
    menu.actions()[0]->trigger();
    menu.close();
    EXPECT_EQ(reader->windowTitle(), utf8("《尾声》 - 雾港夜航"));
    EXPECT_EQ(reader_text(*reader), utf8("    全书完。\n"));
}

TEST_F(BookTest, TheReadersChapterKeysStepThroughTheBookAndStopAtItsEnds) {
    ui::BookWindow* book = open(fixture("headings.txt"));
    ASSERT_TRUE(book);
    const int last = book->chapter_list()->rowCount() - 1;
    open_chapter_of(*book, 1);
    QPointer<ui::ReaderWindow> reader = book->reader_window();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(activate(*reader));
    auto* text = reader->findChild<QPlainTextEdit*>(utf8("编辑框_文本"));
    text->setFocus();
    // The size is set to 40 so that each step can show the size carries over to the next chapter.
    reader->set_text_font_size(40);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int to;
    };
    // Ctrl+PageDown and Alt+Right go forward one chapter; Ctrl+PageUp and Alt+Left go back one.
    // From row 1 the steps reach 2, 3, 2, 1 and 0, and Ctrl+PageUp at 0 stays there.
    for (const Step& step :
         {Step{Qt::Key_PageDown, Qt::ControlModifier, 2}, Step{Qt::Key_Right, Qt::AltModifier, 3},
          Step{Qt::Key_PageUp, Qt::ControlModifier, 2}, Step{Qt::Key_Left, Qt::AltModifier, 1},
          Step{Qt::Key_Left, Qt::AltModifier, 0}, Step{Qt::Key_PageUp, Qt::ControlModifier, 0}}) {
        SCOPED_TRACE(step.to);
        QTest::keyClick(text, step.key, step.modifiers);
        EXPECT_EQ(book->chapter_list()->selected_row(), step.to);
        EXPECT_EQ(reader->windowTitle(),
                  utf8("《") + book->chapter_list()->cell_text(step.to, 1) + utf8("》 - headings"));
        EXPECT_EQ(text->font().pointSize(), 40);
        EXPECT_EQ(book->reader_window(), reader);
    }
    book->chapter_list()->selectRow(last);
    // The last chapter is opened through the book window's own call instead of a key.
    book->open_selected_chapter();
    const QString at_end = reader_text(*reader);
    // At the last row both forward keys leave the selection and the text as they were.
    for (const Step& step : {Step{Qt::Key_PageDown, Qt::ControlModifier, last},
                             Step{Qt::Key_Right, Qt::AltModifier, last}}) {
        QTest::keyClick(text, step.key, step.modifiers);
        EXPECT_EQ(book->chapter_list()->selected_row(), last);
        EXPECT_EQ(reader_text(*reader), at_end);
    }
}

TEST_F(BookTest, EachBookHasItsOwnReaderAndClosingTheProgramClosesThemAll) {
    QPointer<ui::BookWindow> first = open(fixture("headings.txt"));
    QPointer<ui::BookWindow> second = open(fixture("own_layout_gbk.txt"));
    ASSERT_TRUE(first && second);
    open_chapter_of(*first, 1);
    open_chapter_of(*second, 0);
    QPointer<ui::ReaderWindow> first_reader = first->reader_window();
    QPointer<ui::ReaderWindow> second_reader = second->reader_window();
    ASSERT_TRUE(first_reader && second_reader);
    EXPECT_NE(first_reader, second_reader);
    EXPECT_EQ(first_reader->windowTitle(), utf8("《第一章 雾起》 - headings"));
    EXPECT_EQ(second_reader->windowTitle(), utf8("《第1章 雾中的灯》 - 雾港夜航"));

    // Closing a book closes its reader and leaves the other book as it was.
    first->close();
    // QPointer turns null once its object is deleted, so this proves the book and its reader were
    // destroyed, not just hidden.
    EXPECT_TRUE(wait_until([&] { return first.isNull() && first_reader.isNull(); }));
    EXPECT_TRUE(second && second_reader && second_reader->isVisible());
    EXPECT_EQ(books().size(), 1u);

    // The program's end closes the rest.
    m_program.reset();
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(second_reader.isNull());
}

TEST_F(BookTest, ClosingTheSearchWindowEndsTheProgramAndClosesTheBooksWithTheirReaders) {
    QPointer<ui::BookWindow> first = open(fixture("headings.txt"));
    QPointer<ui::BookWindow> second = open(fixture("own_layout_gbk.txt"));
    ASSERT_TRUE(first && second);
    open_chapter_of(*first, 1);
    QPointer<ui::ReaderWindow> reader = first->reader_window();
    ASSERT_TRUE(reader);
    {
        // The event loop as the program runs it, until its last window has closed.
        const test::HangWatch watch("the program's end with books open");
        // The close is queued with zero delay so that it happens inside exec rather than before
        // the loop starts.
        QTimer::singleShot(0, &search_window(), [this] { search_window().close(); });
        qApp->exec();
    }
    // After the loop a window may still exist, but none may be shown. Deletion is checked once the
    // program is gone.
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_TRUE(!second || !second->isVisible());
    EXPECT_TRUE(!reader || !reader->isVisible());
    m_program.reset();
    EXPECT_TRUE(first.isNull() && second.isNull() && reader.isNull());
}

// --- Downloaded, then read back offline ---

struct Format {
    // Names the test instance and the downloaded file.
    const char* name;
    book::BookFormat format;
};

const Format kRoundTripFormats[] = {
    {"txt_utf8", book::BookFormat::txt_utf8},
    {"txt_gbk", book::BookFormat::txt_gbk},
    {"epub", book::BookFormat::epub},
};

// Runs each test once per format. The download chooser answers with m_target and that format,
// without showing a dialog.
class RoundTripTest : public BookTest, public testing::WithParamInterface<Format> {
protected:
    void SetUp() override {
        BookTest::SetUp();
        search_window().set_download_target_chooser(
            [this](QWidget&, const QString&) -> std::optional<ui::DownloadChoice> {
                // m_target is read when the download asks for it, after expect_round_trip has set
                // it.
                return ui::DownloadChoice{m_target, GetParam().format};
            });
    }

    // Downloads the first hit for `keyword` into the test's format, opens the file and
    // compares it with the details window: every chapter's name, and for `rows` the
    // text and length the online reader shows beside the ones the book's reader shows.
    void expect_round_trip(const char* keyword, const std::vector<int>& rows) {
        search_for(utf8(keyword));
        ui::DetailsWindow* details = open_details(0);
        ASSERT_TRUE(details);
        // The download action becomes enabled only when the details window is ready to download.
        ASSERT_TRUE(wait_until([&] { return details->download_action()->isEnabled(); }));
        // The file's name is the format's name plus the extension the writer uses for that format.
        const std::string_view extension = book::book_file_extension(GetParam().format);
        m_target = m_folder.filePath(
            utf8(GetParam().name) +
            QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size())));
        ui::DownloadWindow* download = details->download_book();
        ASSERT_TRUE(download);
        // The download is finished once it has stopped running and shows a summary.
        ASSERT_TRUE(wait_until(
            [&] { return !download->running() && !download->summary_text().isEmpty(); }));
        const int count = details->chapter_list()->rowCount();
        // The summary confirms that every chapter was saved and gives their count.
        ASSERT_EQ(download->summary_text(), utf8("下载完成：%1 章全部保存").arg(count));

        ui::BookWindow* book = search_window().open_book(m_target);
        ASSERT_TRUE(book);
        EXPECT_EQ(book->findChild<QLineEdit*>(utf8("编辑框_书名"))->text(),
                  details->findChild<QLineEdit*>(utf8("编辑框_小说名称"))->text());
        EXPECT_EQ(book->findChild<QLineEdit*>(utf8("编辑框_作者"))->text(),
                  details->findChild<QLineEdit*>(utf8("编辑框_小说作者"))->text());
        ui::ReportList& online = *details->chapter_list();
        ui::ReportList& offline = *book->chapter_list();
        ASSERT_EQ(offline.rowCount(), count);
        for (int row = 0; row < count; ++row) {
            // ASSERT stops at the first chapter name that differs, and the streamed row number
            // identifies it.
            ASSERT_EQ(offline.cell_text(row, 1), online.cell_text(row, 1)) << row;
            ASSERT_EQ(offline.cell_text(row, 0), QString::number(row + 1));
        }
        EXPECT_EQ(book->status_bar()->part_text(1), utf8("共 %1 章").arg(count));

        // The same row is opened in both readers so that their text and length labels can be
        // compared.
        for (int row : rows) {
            SCOPED_TRACE(row);
            online.selectRow(row);
            details->open_selected_chapter();
            offline.selectRow(row);
            book->open_selected_chapter();
            ui::ReaderWindow* online_reader = details->reader_window();
            ui::ReaderWindow* offline_reader = book->reader_window();
            ASSERT_TRUE(online_reader && offline_reader);
            // The online text must not be empty, so two empty readers cannot match by chance.
            ASSERT_FALSE(reader_text(*online_reader).isEmpty());
            EXPECT_EQ(reader_text(*offline_reader), reader_text(*online_reader));
            EXPECT_EQ(reader_label(*offline_reader, "透明标签5"),
                      reader_label(*online_reader, "透明标签5"));
            EXPECT_EQ(reader_label(*offline_reader, "透明标签1"),
                      utf8("《") + online.cell_text(row, 1) + utf8("》"));
        }
        details->close();
        book->close();
    }

    // The path the download writes to and the book opens from, set afresh on each call.
    QString m_target;
};

TEST_P(RoundTripTest, AShortBookOpensWithExactlyTheDownloadedChapters) {
    std::vector<int> every;
    // Rows 0 to 11 are all read and compared.
    for (int row = 0; row < 12; ++row) every.push_back(row);
    expect_round_trip("青石巷", every);
}

TEST_P(RoundTripTest, TheLongNovelOpensWithExactlyTheDownloadedChapters) {
    // The sample is rows 0, 1 and 2344, plus every 97th row in between (97, 194, … up to 2328),
    // which makes 27 rows in all.
    std::vector<int> sample = {0, 1, 2344};
    for (int row = 97; row < 2344; row += 97) sample.push_back(row);
    expect_round_trip("雾港", sample);  // 2,345 chapters
}

// Each format's name becomes the suffix of the test's name, such as txt_gbk.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest, testing::ValuesIn(kRoundTripFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vardelle::app
