/*
 * Shows one book, read from a file or kept online, as a list of its chapters and opens each in a
 * single ReaderWindow created on first use. A file book reads every chapter from its BookSource;
 * an online book (m_online set) asks its Online part for a chapter that is not at hand, shows a
 * waiting text, and gets the answer back through chapter_came or chapter_failed, both keyed by
 * m_awaited_row. m_shown_row, m_awaited_row and m_awaited_offset are the state these paths share;
 * replace_book carries them across a new book by chapter key, not by row. The find window, place
 * recorder and online part all read m_book, so they are stopped or given the new book before it
 * goes.
 */
#include "ui/book_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QUrl>
#include <filesystem>
#include <utility>

#include "scrape/book_update.h"
#include "shelf/book_identity.h"
#include "ui/accessible_name.h"
#include "ui/book_window_online.h"
#include "ui/chapter_keeper.h"
#include "ui/find_window.h"
#include "ui/place_recorder.h"
#include "ui/qt_text.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"
#include "ui/shelf_keeper.h"
#include "ui/status_bar.h"
#include "ui/user_folders.h"
#include "ui/window_style.h"

namespace vardelle::ui {
namespace {

// The reader's font when it opens, as for a chapter read online.
constexpr int kReaderFontPoints = 20;

// Takes the length from the std::string, so the whole byte content is converted, embedded zero
// bytes included.
QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The cursor is put back at 0 because setting the text leaves it at the end, which would show only
// the tail of a value longer than the box.
QLineEdit* add_value(QWidget* parent, const char* name, QRect place, const QString& value) {
    auto* edit = new QLineEdit(value, parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setGeometry(place);
    edit->setReadOnly(true);
    edit->setCursorPosition(0);
    return edit;
}

}  // namespace

// Qt's own dialog rather than the platform's, several existing files at once; a cancelled dialog
// gives an empty list.
QStringList ask_for_book_files(QWidget& parent) {
    QFileDialog dialog(&parent, QString::fromUtf8("打开电子书"));
    dialog.setObjectName(QStringLiteral("BookFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(
        {QString::fromUtf8("电子书 (*.txt *.epub)"), QString::fromUtf8("所有文件 (*)")});
    dialog.setDirectory(documents_or_home_folder());
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

// open() returns at once, so the caller goes on while the box is up; WA_DeleteOnClose frees it
// once answered, and PlainText keeps the message from being read as markup.
QMessageBox* show_open_error(QWidget& parent, const book::OpenError& error) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8("打开电子书"),
                                from_utf8(error.message()), QMessageBox::Ok, &parent);
    box->setObjectName(QStringLiteral("BookOpenError"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return box;
}

// A file book: the window's caption and the status bar's last part both give the file's name.
BookWindow::BookWindow(std::unique_ptr<book::BookSource> book, const QString& path,
                       std::string site_base_url)
    : QWidget(nullptr),
      m_book(std::move(book)),
      m_path(path),
      m_site_base_url(std::move(site_base_url)) {
    const QString file_name = QFileInfo(path).fileName();
    build(file_name, file_name);
    show_chapters();
}

// m_path stays empty here, which build and show_chapters read as "online": the status part says 目录
// and "更新…" is never enabled.
BookWindow::BookWindow(std::unique_ptr<scrape::OnlineBookSource> book, OnlineBookContext context)
    : QWidget(nullptr), m_book(std::move(book)), m_site_base_url(context.site_base_url) {
    const QString site = QString::fromUtf8("网站 ") + QUrl(from_utf8(context.book.source)).host();
    build(site, site);
    // Online is made after build because it works on the widgets build creates; the refetch action
    // then comes after the menu's shared items.
    m_online = std::make_unique<Online>(*this, std::move(context));
    // After the items the list's menu has always had: the chapter shown, fetched anew.
    m_fetch_again = m_menu->addAction(QString::fromUtf8("重新获取本章"));
    connect(m_fetch_again, &QAction::triggered, this, &BookWindow::fetch_shown_again);
    show_chapters();
    // The kept list is shown first and only then asked for anew, so the window is usable before
    // the site answers.
    m_online->refresh_list_behind_the_reader();
}

// Shared by both constructors: fixed frame, book info box, chapter list, status bar and the list's
// popup menu, all placed at fixed pixel positions inside the 577×574 frame.
void BookWindow::build(const QString& caption, const QString& file_part) {
    setObjectName(QStringLiteral("BookWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    fix_window_frame(*this, QSize(577, 574));
    const book::BookInfo& info = m_book->info();
    const QString title = from_utf8(info.title);
    setWindowTitle(QString::fromUtf8("《") + title + QString::fromUtf8("》 - ") + caption);

    auto* book_box = new QGroupBox(QString::fromUtf8("图书信息"), this);
    book_box->setObjectName(QString::fromUtf8("分组框1"));
    book_box->setGeometry(1, 0, 568, 80);
    QLabel* title_label = add_label(book_box, "透明标签1", "书名：", QRect(7, 16, 72, 32));
    m_title = add_value(book_box, "编辑框_书名", QRect(79, 20, 300, 24), title);
    name_after_label(*title_label, *m_title);
    QLabel* author_label = add_label(book_box, "透明标签2", "作者：", QRect(7, 44, 72, 32));
    m_author = add_value(book_box, "编辑框_作者", QRect(79, 48, 151, 24), from_utf8(info.author));
    name_after_label(*author_label, *m_author);
    add_label(book_box, "透明标签3", "提示：双击章节或按回车键阅读", QRect(271, 48, 280, 32));

    m_chapters = new ReportList({{"序号", 50}, {"章节名称", 480}}, this);
    m_chapters->setObjectName(QString::fromUtf8("超级列表框1"));
    m_chapters->setGeometry(1, 80, 568, 424);
    m_chapters->setAccessibleName(QString::fromUtf8("章节列表"));

    m_status = new StatusBar({{50, "章节"}, {100, ""}, {50, "文件"}, {0, ""}}, this);
    m_status->setObjectName(QString::fromUtf8("状态条1"));
    m_status->setGeometry(0, height() - 20, width(), 20);
    m_status->setAccessibleName(QString::fromUtf8("状态栏"));
    // Only an online book has no path, so its part reads 目录 in place of the label 文件.
    if (m_path.isEmpty()) m_status->set_part_text(2, QString::fromUtf8("目录"));
    m_status->set_part_text(3, file_part);

    m_menu = new QMenu(QString::fromUtf8("菜单"), this);
    m_menu->setObjectName(QString::fromUtf8("菜单"));
    QAction* read = m_menu->addAction(QString::fromUtf8("阅读"));
    connect(read, &QAction::triggered, this, &BookWindow::open_selected_chapter);
    // A book of ours that names where it came from can be brought up to date.
    m_update = m_menu->addAction(QString::fromUtf8("更新…"));
    m_update->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    m_update->setShortcutContext(Qt::WindowShortcut);
    addAction(m_update);
    connect(m_update, &QAction::triggered, this, [this] {
        // The shortcut is on the window itself, so the emit is guarded by the action's enabled
        // state rather than left to the menu.
        if (m_update->isEnabled()) emit update_requested(m_path);
    });
    QAction* find = m_menu->addAction(QString::fromUtf8("查找…"));
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    find->setShortcutContext(Qt::WindowShortcut);
    addAction(find);
    connect(find, &QAction::triggered, this, [this] { open_find()->come_forward(); });
    connect(m_chapters, &ReportList::double_clicked, this, &BookWindow::open_selected_chapter);
    connect(m_chapters, &ReportList::row_entered, this, &BookWindow::open_selected_chapter);
    m_chapters->set_popup_menu(*m_menu);
    m_chapters->setFocus();
}

// Member destruction would free m_book before these objects stop using it, so they are stopped
// explicitly first; deleting a null QPointer's data does nothing.
BookWindow::~BookWindow() {
    m_online.reset();      // its threads read m_book
    delete m_find.data();  // its search reads m_book
    delete m_reader.data();
}

// Rows are numbered from 1; a row's name comes from the same index of info.chapters, so row N is
// always chapter index N.
void BookWindow::show_chapters() {
    const book::BookInfo& info = m_book->info();
    // The whole list at once: one allocation of rows, then their cells.
    const int count = static_cast<int>(info.chapters.size());
    m_chapters->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        m_chapters->set_cell(row, 0, QString::number(row + 1));
        m_chapters->set_cell(row, 1, from_utf8(info.chapters[static_cast<std::size_t>(row)].name));
    }
    m_status->set_part_text(1, QString::fromUtf8("共 %1 章").arg(count));
    // A source that is no page of the site is no source at all: nothing to update from.
    m_update->setEnabled(!m_path.isEmpty() && m_book->own_format().has_value() &&
                         !scrape::address_on_site(info.source, m_site_base_url).empty());
}

// On a failed read the error is shown and the book already on screen stays.
void BookWindow::reload() {
    auto opened = book::open_book_file(std::filesystem::path(QFile::encodeName(m_path).toStdString()));
    if (!opened) {
        show_open_error(*this, opened.error());
        return;
    }
    replace_book(std::move(*opened));
}

// The three places are taken before the swap because chapter_at reads m_book; e.g. chapter 6 (row
// 5) shown and an update putting two chapters in front of it is found again by key at row 7.
void BookWindow::replace_book(std::unique_ptr<book::BookSource> book) {
    // The chapters shown, asked for and selected stay so wherever they are now: chapters
    // the update put before them move them down the list.
    const std::optional<shelf::Place> shown = chapter_at(m_shown_row);
    const std::optional<shelf::Place> awaited = chapter_at(m_awaited_row);
    const std::optional<shelf::Place> selected = chapter_at(m_chapters->selected_row());
    // The old book goes only once the find window's search and the online part's threads
    // through it have stopped.
    const std::unique_ptr<book::BookSource> old = std::exchange(m_book, std::move(book));
    if (m_find) m_find->set_book(*m_book);
    show_chapters();
    if (m_places) m_places->set_book(shelf_book());
    m_shown_row = shown ? row_of(*shown) : -1;
    m_awaited_row = awaited ? row_of(*awaited) : -1;
    if (m_online) m_online->book_changed();
    if (const int row = selected ? row_of(*selected) : -1; row >= 0) m_chapters->selectRow(row);
    // The chapter still awaited is asked for again in the new book, without forcing a fresh fetch.
    if (m_awaited_row >= 0 && m_online) await(m_awaited_row, false);
}

// The place built here is 1-based in chapter_number, with the key made from both name and address,
// so two chapters of the same name are still told apart.
std::optional<shelf::Place> BookWindow::chapter_at(int row) const {
    const std::vector<book::ChapterInfo>& chapters = m_book->info().chapters;
    if (row < 0 || row >= static_cast<int>(chapters.size())) return std::nullopt;
    const book::ChapterInfo& chapter = chapters[static_cast<std::size_t>(row)];
    shelf::Place place;
    place.chapter_key = shelf::chapter_key(chapter.name, chapter.address);
    place.chapter_name = chapter.name;
    place.chapter_number = row + 1;
    place.chapter_count = static_cast<int>(chapters.size());
    return place;
}

// The lookup itself is shelf::chapter_of_place's; this only supplies the chapter count and each
// row's key on demand.
int BookWindow::row_of(const shelf::Place& place) const {
    const std::vector<book::ChapterInfo>& chapters = m_book->info().chapters;
    return shelf::chapter_of_place(
        static_cast<int>(chapters.size()),
        [&](int at) {
            const book::ChapterInfo& chapter = chapters[static_cast<std::size_t>(at)];
            return shelf::chapter_key(chapter.name, chapter.address);
        },
        place);
}

bool BookWindow::can_update() const { return m_update->isEnabled(); }

QString BookWindow::title() const { return m_title->text(); }

std::string BookWindow::source() const { return m_book->info().source; }

ReaderWindow* BookWindow::reader_window() const { return m_reader; }

// An online chapter not yet at hand is awaited instead of read; a chapter the store no longer
// gives is awaited too unless it came from the book file, whose failure is shown as an error.
void BookWindow::open_selected_chapter() {
    const int row = m_chapters->selected_row();
    if (row < 0) return;
    const auto index = static_cast<std::size_t>(row);
    if (m_online && !m_book->chapter_at_hand(index)) return await(row, false);
    base::Expected<std::string, book::OpenError> text = m_book->chapter_text(index);
    if (!text) {
        // A kept chapter the store no longer gives (trimmed, or held by another program).
        if (m_online && !m_online->book().from_file(index)) return await(row, false);
        show_open_error(*this, text.error());
        return;
    }
    show_text(row, from_utf8(*text));
}

// Clearing m_awaited_row makes any late answer for an earlier request be ignored; the reader is
// shown only when this call created it, so an open reader is not re-raised.
void BookWindow::show_text(int row, const QString& chapter) {
    const QString name = m_chapters->cell_text(row, 1);
    const QString title = QString::fromUtf8("《") + name + QString::fromUtf8("》");
    // The length as the online reader counts it: bytes of the chapter in GBK.
    const QString length = QString::fromUtf8("字数：") + QString::number(to_gbk(chapter).size());
    const QString caption = title + QString::fromUtf8(" - ") + m_title->text();
    m_awaited_row = -1;
    m_shown_row = row;
    const bool opened = !m_reader;
    ReaderWindow& shown = reader();
    shown.show_chapter(caption, title, chapter, length);
    // A pending offset from continue_at is used once, on this chapter, and then dropped.
    if (m_awaited_offset) {
        shown.scroll_to_offset(static_cast<int>(*m_awaited_offset));
        m_awaited_offset.reset();
    }
    if (m_online) m_online->shown(row, chapter);
    if (opened) shown.show();
}

// Made once and reused; the place recorder exists only when keep_places has run before the reader
// is first made.
ReaderWindow& BookWindow::reader() {
    if (m_reader) return *m_reader;
    auto* reader = new ReaderWindow();
    reader->setAttribute(Qt::WA_DeleteOnClose);
    connect(reader, &ReaderWindow::chapter_step_requested, this, &BookWindow::step_chapter);
    add_hit_keys(*reader, [this](HitStep step) { open_find()->step_hit(step); });
    if (m_online) {
        // Not a key of the specified reader: only in the reader of an online book's window.
        auto* again = new QShortcut(QKeySequence(Qt::Key_F5), reader);
        again->setContext(Qt::WindowShortcut);
        connect(again, &QShortcut::activated, this, &BookWindow::fetch_shown_again);
    }
    m_reader = reader;
    if (m_shelf != nullptr) {
        m_places = new PlaceRecorder(*reader, *m_shelf, shelf_book(), [this] {
            // Nothing while the reader only says the chapter is on its way.
            if (m_awaited_row >= 0) return shelf::Place{};
            return chapter_at(m_shown_row).value_or(shelf::Place{});
        });
    }
    // As the reader's created event online: the font first, then the chapter, and the
    // window appears with it in place.
    reader->set_text_font_size(kReaderFontPoints);
    return *reader;
}

// Shows a waiting text with 字数：0 in the reader, then hands the row to Online; the text comes back
// through chapter_came.
void BookWindow::await(int row, bool again) {
    const QString name = m_chapters->cell_text(row, 1);
    const QString title = QString::fromUtf8("《") + name + QString::fromUtf8("》");
    m_awaited_row = row;
    const bool opened = !m_reader;
    ReaderWindow& shown = reader();
    shown.show_chapter(title + QString::fromUtf8(" - ") + m_title->text(), title,
                       QString::fromUtf8("正在从网站获取本章…"), QString::fromUtf8("字数：0"));
    if (opened) shown.show();
    m_online->ask(row, again);
}

// An answer for any row but the one awaited, such as one the user has already left, is dropped.
void BookWindow::chapter_came(int row, const QString& text) {
    if (row != m_awaited_row) return;
    show_text(row, text);
}

// Also dropped when the reader has been closed, since there is nothing to show the reason in.
void BookWindow::chapter_failed(int row, const QString& reason) {
    if (row != m_awaited_row || !m_reader) return;
    const QString name = m_chapters->cell_text(row, 1);
    const QString title = QString::fromUtf8("《") + name + QString::fromUtf8("》");
    m_reader->show_chapter(title + QString::fromUtf8(" - ") + m_title->text(), title,
                           QString::fromUtf8("本章没有保存在本机，也无法从网站获取：") + reason,
                           QString::fromUtf8("字数：0"));
}

// Falls back to the awaited row when nothing is shown yet; the old offset is dropped so the
// refetched text does not jump to a stale place.
void BookWindow::fetch_shown_again() {
    if (!m_online) return;
    const int row = m_shown_row >= 0 ? m_shown_row : m_awaited_row;
    if (row < 0) return;
    m_awaited_offset.reset();
    await(row, true);
}

void BookWindow::step_chapter(ChapterStep step) {
    if (m_reader && select_chapter_step(*m_chapters, step)) open_selected_chapter();
}

// The online context's row is given with its place cleared and the chapter count unknown; a file
// book is named by its absolute path.
shelf::ShelfBook BookWindow::shelf_book() const {
    if (m_online) {
        shelf::ShelfBook book = m_online->context().book;
        book.place = {};
        book.known_chapters = shelf::kUnknownCount;
        return book;
    }
    return shelf::file_book(m_book->info(), QFileInfo(m_path).absoluteFilePath().toStdString());
}

void BookWindow::keep_places(ShelfKeeper& keeper) {
    m_shelf = &keeper;
    if (m_online) return;  // on the shelf already: it opened the window
    keeper.file_seen(shelf_book(), ShelfKeeper::FileEvent::opened,
                     shelf::former_file_identities(m_book->info()));
}

// An online book with no kept list has no rows to find the place in, so the place is held until
// the site's list arrives.
void BookWindow::continue_at(const shelf::Place& place) {
    if (m_online && m_book->info().chapters.empty()) {
        // No list kept: once the site's has come.
        m_continue_once_listed = place;
        return;
    }
    const int row = row_of(place);
    if (row < 0) return;
    continue_reading(
        *m_chapters, row,
        [this, &place] {
            m_awaited_offset = place.offset;
            open_selected_chapter();
            // Scrolled once its text has come: not to the place in the words that say it
            // is on its way.
            if (m_awaited_row >= 0) return static_cast<ReaderWindow*>(nullptr);
            // Cleared here too, so an open that failed and showed an error leaves no offset for
            // the next chapter shown.
            m_awaited_offset.reset();
            return m_reader.data();
        },
        place.offset);
    if (m_reader) {
        m_reader->raise();
        m_reader->activateWindow();
    }
}

// The callback hands back the reader only when the hit's chapter really is the one now shown; an
// awaited or unreadable chapter gives null.
FindWindow* BookWindow::open_find() {
    if (!m_find) {
        m_find = new FindWindow(*m_book, m_title->text(), [this](std::size_t chapter) {
            const int row = static_cast<int>(chapter);
            m_chapters->selectRow(row);
            open_selected_chapter();
            return m_shown_row == row ? m_reader.data() : nullptr;
        });
        m_find->show();
    }
    return m_find;
}

FindWindow* BookWindow::find_window() const { return m_find; }

// Stopping the online part first ends its fetches before the reader they would answer to closes.
void BookWindow::closeEvent(QCloseEvent* event) {
    m_online.reset();  // stops its fetches
    if (m_find) m_find->close();
    if (m_reader) m_reader->close();
    QWidget::closeEvent(event);
}

}  // namespace vardelle::ui
