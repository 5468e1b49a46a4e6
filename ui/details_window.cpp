/*
 * Shows one search hit's details and chapter list. A catalogue worker thread fills them through
 * Ops, which runs each call on the window thread. Opening a chapter creates a reader window on
 * first use and a PlaceRecorder that puts the book on the shelf. The chapter shown, and the whole
 * list once it has come, are then stored through the ChapterKeeper. The download action is enabled
 * only once the list is complete; ask_for_download_target picks the file and format and settles
 * what to do with an existing file. Closing, or destruction, closes the calls and then stops and
 * joins the worker.
 */
#include "ui/details_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <filesystem>

#include "book/reader/book_source.h"
#include "book/writer/book_file_name.h"
#include "scrape/book_update.h"
#include "scrape/catalogue_worker.h"
#include "scrape/chapter_text.h"
#include "scrape/shared_state.h"
#include "shelf/book_identity.h"
#include "text/codepage.h"
#include "ui/accessible_name.h"
#include "ui/chapter_keeper.h"
#include "ui/download_window.h"
#include "ui/gui_thread.h"
#include "ui/place_recorder.h"
#include "ui/qt_text.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"
#include "ui/status_bar.h"
#include "ui/user_folders.h"
#include "ui/window_style.h"

namespace vardelle::ui {

// Every call is carried out on the window's thread; the catalogue worker waits for each.
class DetailsWindow::Ops : public scrape::DetailsWindowOps {
public:
    Ops(DetailsWindow& window, std::function<int()> selected_hit_row)
        : m_window(window),
          m_calls(window_calls_for(window)),
          m_selected_hit_row(std::move(selected_hit_row)) {}
    void close() { m_calls->close(); }
    void run_on_window(const std::function<void()>& operation) { m_calls->run(operation); }

    int selected_hit_row() override {
        // -1 is the answer the worker gets when the call is not made on the window, and the same
        // as having no hit-row source.
        return m_calls->ask(-1, [&] { return m_selected_hit_row ? m_selected_hit_row() : -1; });
    }
    void set_caption(const std::string& text) override {
        // Converted on the worker's thread before the hop, as in the other setters, so only the
        // widget call runs on the window.
        const QString caption = to_qstring(text);
        m_calls->run([&] { m_window.setWindowTitle(caption); });
    }
    void set_edit_text(scrape::DetailsEdit edit, const std::string& text) override {
        const QString value = to_qstring(text);
        m_calls->run([&] {
            QLineEdit* box = edit == scrape::DetailsEdit::title    ? m_window.m_title
                             : edit == scrape::DetailsEdit::author ? m_window.m_author
                                                                   : m_window.m_genre;
            box->setText(value);
        });
    }
    int chapter_row_count() override {
        // The first argument of ask is the fallback answer: 0 rows here, -1 for a row, an empty
        // string for a cell.
        return m_calls->ask(0, [&] { return m_window.m_chapters->rowCount(); });
    }
    int add_chapter_row(const std::string& first_cell) override {
        const QString label = to_qstring(first_cell);
        return m_calls->ask(-1, [&] { return m_window.m_chapters->add_row(label); });
    }
    void set_chapter_cell(int row, int column, const std::string& text) override {
        const QString cell = to_qstring(text);
        m_calls->run([&] { m_window.m_chapters->set_cell(row, column, cell); });
    }
    int selected_chapter_row() override {
        return m_calls->ask(-1, [&] { return m_window.m_chapters->selected_row(); });
    }
    std::string chapter_cell_text(int row, int column) override {
        return m_calls->ask(std::string(),
                            [&] { return to_gbk(m_window.m_chapters->cell_text(row, column)); });
    }
    void set_status_part(int part, const std::string& text) override {
        const QString value = to_qstring(text);
        m_calls->run([&] { m_window.m_status->set_part_text(part, value); });
    }
    // The whole row in one step on the window's thread; the texts are converted first,
    // on the worker's.
    void add_chapter(const std::string& name, const std::string& address,
                     const std::string& status) override {
        const QString name_cell = to_qstring(name);
        const QString address_cell = to_qstring(address);
        const QString status_text = to_qstring(status);
        m_calls->run([&] {
            ReportList& list = *m_window.m_chapters;
            // Row numbers start at 1: the first row added is labelled 1.
            const int row = list.add_row(QString::number(list.rowCount() + 1));
            list.set_cell(row, scrape::kChapterNameColumn, name_cell);
            list.set_cell(row, scrape::kChapterAddressColumn, address_cell);
            m_window.m_status->set_part_text(scrape::kCatalogueChapterStatusPart, status_text);
        });
    }

private:
    DetailsWindow& m_window;
    std::unique_ptr<worker::WindowCalls> m_calls;
    std::function<int()> m_selected_hit_row;
};

namespace {

QLineEdit* add_edit(QWidget* parent, const char* name, QRect place) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setGeometry(place);
    return edit;
}

// The reader's calls, passed on as they are, the text shown noted: the very text the
// site's page gave, which is what is kept of the chapter.
class NotingReaderOps : public scrape::ReaderWindowOps {
public:
    explicit NotingReaderOps(scrape::ReaderWindowOps& reader) : m_reader(reader) {}
    void set_caption(const std::string& text) override { m_reader.set_caption(text); }
    void set_title_label(const std::string& text) override { m_reader.set_title_label(text); }
    void set_text(const std::string& text) override {
        // Copied before being passed on, so text() still holds exactly what the page gave after
        // the reader has shown it.
        m_text = text;
        m_reader.set_text(text);
    }
    void set_text_font_size(int points) override { m_reader.set_text_font_size(points); }
    void set_length_label(const std::string& text) override { m_reader.set_length_label(text); }
    const std::string& text() const { return m_text; }

private:
    scrape::ReaderWindowOps& m_reader;
    std::string m_text;
};

}  // namespace

DetailsWindow::DetailsWindow(DetailsWindowContext context, QWidget* search_window)
    : QWidget(search_window, Qt::Window), m_context(std::move(context)) {
    setObjectName(QStringLiteral("DetailsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Widgets are placed at fixed pixel positions, so the frame size is fixed to match them.
    fix_window_frame(*this, QSize(577, 574));
    // Modal to the search window only, so the parentless reader stays usable beside it.
    setWindowModality(Qt::WindowModal);

    auto* details_box = new QGroupBox(QString::fromUtf8("小说详情"), this);
    details_box->setObjectName(QString::fromUtf8("分组框1"));
    details_box->setGeometry(1, 0, 568, 80);
    QLabel* title_label = add_label(details_box, "透明标签1", "小说名称：", QRect(7, 16, 72, 32));
    m_title = add_edit(details_box, "编辑框_小说名称", QRect(79, 20, 151, 24));
    name_after_label(*title_label, *m_title);
    add_label(details_box, "透明标签4", "提示：点开阅读窗口后，可在本窗口选择章节",
              QRect(271, 48, 280, 32));
    QLabel* author_label = add_label(this, "透明标签2", "小说作者：", QRect(7, 46, 72, 32));
    m_author = add_edit(this, "编辑框_小说作者", QRect(81, 50, 151, 24));
    name_after_label(*author_label, *m_author);
    QLabel* genre_label = add_label(this, "透明标签3", "小说类型：", QRect(280, 16, 72, 32));
    m_genre = add_edit(this, "编辑框_小说类型", QRect(352, 20, 144, 24));
    name_after_label(*genre_label, *m_genre);

    m_chapters = new ReportList({{"序号", 50}, {"章节名称", 200}, {"章节地址", 300}}, this);
    m_chapters->setObjectName(QString::fromUtf8("超级列表框1"));
    m_chapters->setGeometry(1, 80, 568, 424);
    m_chapters->setAccessibleName(QString::fromUtf8("章节列表"));

    m_status = new StatusBar({{50, "状态"}, {120, ""}, {50, "章节"}, {0, ""}}, this);
    m_status->setObjectName(QString::fromUtf8("状态条1"));
    m_status->setGeometry(0, height() - 20, width(), 20);
    m_status->setAccessibleName(QString::fromUtf8("状态栏"));

    m_menu = new QMenu(QString::fromUtf8("菜单"), this);
    m_menu->setObjectName(QString::fromUtf8("菜单"));
    QAction* read = m_menu->addAction(QString::fromUtf8("在线阅读"));
    QAction* browse = m_menu->addAction(QString::fromUtf8("打开网址"));
    connect(read, &QAction::triggered, this, &DetailsWindow::read_online);
    connect(browse, &QAction::triggered, this, &DetailsWindow::open_in_browser);
    // After the two items the list's menu has always had.
    m_download = m_menu->addAction(QString::fromUtf8("下载全本…"));
    m_download->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_download->setShortcutContext(Qt::WindowShortcut);
    // Stays disabled until catalogue_ended finds a complete list.
    m_download->setEnabled(false);
    // Adding the action to the window makes Ctrl+S work with the menu closed; download_book still
    // checks that the action is enabled.
    addAction(m_download);  // so that the key works without the menu
    connect(m_download, &QAction::triggered, this, &DetailsWindow::download_book);
    connect(m_chapters, &ReportList::double_clicked, this, &DetailsWindow::open_selected_chapter);
    connect(m_chapters, &ReportList::row_entered, this, &DetailsWindow::open_selected_chapter);
    m_chapters->set_popup_menu(*m_menu);

    // Made last, because Ops reads widgets that must already exist.
    m_ops = std::make_unique<Ops>(*this, m_context.selected_hit_row);
}

DetailsWindow::~DetailsWindow() { about_to_be_destroyed(); }

scrape::DetailsWindowOps& DetailsWindow::ops() { return *m_ops; }

ReaderWindow* DetailsWindow::reader_window() const { return m_reader; }

void DetailsWindow::created() {
    // The catalogue worker is started only once, however often this is called.
    if (m_worker.started()) return;
    m_worker = worker::Worker([this](worker::StopToken stop) {
        scrape::catalogue_worker(m_context.state, *m_ops, m_context.site,
                                 m_context.pauses.chapter_row, std::move(stop));
        // Nothing once the window has closed: its calls are released by then.
        m_ops->run_on_window([this] { catalogue_ended(); });
    });
}

bool DetailsWindow::catalogue_running() const { return m_worker.running(); }

// On first use, the reader is made and its place recorder set up before the chapter is shown. The
// reader can close while it shows, so it is checked again before show().
void DetailsWindow::open_selected_chapter() {
    if (!m_reader) {
        auto* reader = new ReaderWindow();
        reader->setAttribute(Qt::WA_DeleteOnClose);
        connect(reader, &ReaderWindow::chapter_step_requested, this, &DetailsWindow::step_chapter);
        m_reader = reader;
        m_shown_row = m_chapters->selected_row();
        record_places();
        // The reader's created event shows the chapter before the window appears.
        scrape::show_selected_chapter(*m_ops, reader->ops(),
                                      scrape::ChapterShowCause::reader_created);
        if (m_reader) m_reader->show();
    }
    // Intended: a reader opened just now shows, and fetches, the chapter a second time.
    if (m_reader) {
        m_shown_row = m_chapters->selected_row();
        NotingReaderOps reader(m_reader->ops());
        scrape::show_selected_chapter(*m_ops, reader, scrape::ChapterShowCause::details_window);
        // The text noted is the GBK text the site gave; keep_shown_chapter converts it to UTF-8.
        keep_shown_chapter(m_shown_row, reader.text());
        // A list that came whole before the book joined the shelf is kept now.
        if (m_listed_whole && !m_list_kept) {
            m_list_kept = true;
            keep_list();
        }
    }
}

void DetailsWindow::step_chapter(ChapterStep step) {
    // Opens a chapter only when a reader exists and the selection actually moved.
    if (m_reader && select_chapter_step(*m_chapters, step)) open_selected_chapter();
}

void DetailsWindow::read_online() {
    open_selected_chapter();
    // Asking for this window again only brings it back in front of the reader.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void DetailsWindow::open_in_browser() {
    const QString address =
        m_chapters->cell_text(m_chapters->selected_row(), scrape::kChapterAddressColumn);
    // With no row selected the cell is empty and nothing opens.
    if (!address.isEmpty()) QDesktopServices::openUrl(QUrl(address));
}

void DetailsWindow::catalogue_ended() {
    // The page came whole, or not at all (the site down): then nothing is known of the count.
    m_listed_whole = m_chapters->rowCount() > 0;
    m_download->setEnabled(m_listed_whole);
    if (m_places && m_listed_whole) m_places->set_known_chapters(m_chapters->rowCount());
    if (m_places && m_listed_whole) {
        m_list_kept = true;
        keep_list();
    }
}

std::optional<scrape::ResultEntry> DetailsWindow::listed_book() const {
    const int hit_row = m_context.selected_hit_row ? m_context.selected_hit_row() : -1;
    // Hit rows start at 0 and result entries at 1: row 0 is entry 1. With no hit-row source, or
    // -1, there is no book.
    return hit_row >= 0 ? m_context.state.result_entry(static_cast<std::int64_t>(hit_row) + 1)
                        : std::nullopt;
}

void DetailsWindow::keep_shown_chapter(int row, const std::string& text_gbk) {
    // Kept only as a book on the shelf, which the chapter's reading has made it: the book
    // window the shelf opens then shows it without asking the site.
    if (m_context.chapters == nullptr || !m_places || !m_reader) return;
    const std::optional<scrape::ResultEntry> hit = listed_book();
    // An empty text or no selected row stores nothing.
    if (!hit || row < 0 || text_gbk.empty()) return;
    m_context.chapters->keep_chapter(
        hit->url, m_chapters->cell_text(row, scrape::kChapterAddressColumn).toStdString(),
        text::cp936_to_utf8(text_gbk));
}

void DetailsWindow::keep_list() {
    const std::optional<scrape::ResultEntry> hit = listed_book();
    if (m_context.chapters == nullptr || !m_places || !hit) return;
    std::vector<store::CatalogueChapter> chapters;
    chapters.reserve(static_cast<std::size_t>(m_chapters->rowCount()));
    for (int row = 0; row < m_chapters->rowCount(); ++row) {
        // Cells are stored as UTF-8, the form the store's catalogue uses.
        chapters.push_back(
            {m_chapters->cell_text(row, scrape::kChapterNameColumn).toStdString(),
             m_chapters->cell_text(row, scrape::kChapterAddressColumn).toStdString()});
    }
    m_context.chapters->keep_catalogue(hit->url, std::move(chapters));
}

void DetailsWindow::record_places() {
    // Needs a shelf and an open reader; without a hit address the book has no identity, and
    // nothing is recorded.
    if (m_context.shelf == nullptr || !m_reader) return;
    const std::optional<scrape::ResultEntry> hit = listed_book();
    if (!hit || hit->url.empty()) return;
    shelf::ShelfBook book;
    book.kind = shelf::BookKind::online;
    book.identity = shelf::online_identity(hit->url);
    book.title = text::cp936_to_utf8(hit->title);
    book.author = text::cp936_to_utf8(hit->author);
    book.genre = text::cp936_to_utf8(hit->genre);
    book.source = hit->url;
    // While the catalogue is being listed the rows so far are not the book's count: the
    // shelf keeps the one it knows until the list is whole.
    book.known_chapters = m_listed_whole ? m_chapters->rowCount() : shelf::kUnknownCount;
    // The lambda reads the shown row each time it is called, so the place follows the reader. A
    // row outside the list gives an empty place.
    m_places = new PlaceRecorder(*m_reader, *m_context.shelf, std::move(book), [this] {
        shelf::Place place;
        const int row = m_shown_row;
        if (row < 0 || row >= m_chapters->rowCount()) return place;
        const QString address = m_chapters->cell_text(row, scrape::kChapterAddressColumn);
        place.chapter_name = m_chapters->cell_text(row, scrape::kChapterNameColumn).toStdString();
        place.chapter_key = shelf::chapter_key(place.chapter_name, address.toStdString());
        // The chapter number is the row plus 1: row 0 is chapter 1.
        place.chapter_number = row + 1;
        place.chapter_count = m_listed_whole ? m_chapters->rowCount() : shelf::kUnknownCount;
        return place;
    });
}

std::optional<DownloadChoice> ask_for_download_target(QWidget& parent, const QString& proposed) {
    struct Type {
        const char* filter;
        book::BookFormat format;
    };
    static const Type types[] = {{"文本文件 UTF-8 (*.txt)", book::BookFormat::txt_utf8},
                                 {"文本文件 GBK (*.txt)", book::BookFormat::txt_gbk},
                                 {"EPUB 电子书 (*.epub)", book::BookFormat::epub}};
    const auto type_of = [](const QString& filter) {
        const auto found = std::find_if(std::begin(types), std::end(types), [&](const Type& t) {
            return QString::fromUtf8(t.filter) == filter;
        });
        // An unknown filter falls back to the first type, UTF-8 text.
        return found == std::end(types) ? types[0] : *found;
    };
    const auto extension_of = [](book::BookFormat format) {
        const std::string_view extension = book::book_file_extension(format);
        return QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
    };

    QFileDialog dialog(&parent, QString::fromUtf8("下载全本"));
    dialog.setObjectName(QStringLiteral("DownloadTargetDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList filters;
    for (const Type& type : types) filters.append(QString::fromUtf8(type.filter));
    dialog.setNameFilters(filters);
    dialog.selectFile(proposed);
    // The suffix is set without its leading character, the dot, as setDefaultSuffix wants it.
    dialog.setDefaultSuffix(extension_of(types[0].format).mid(1));
    // Choosing another type changes the name's extension with it, so the file is named
    // for what it holds and the question before overwriting is about that name.
    // The name box may hold a path into another folder: that folder stays, and the dialog
    // goes there with the renamed file selected.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        const QString extension = extension_of(type_of(filter).format);
        dialog.setDefaultSuffix(extension.mid(1));
        const QStringList typed = dialog.selectedFiles();
        if (typed.isEmpty()) return;
        const QFileInfo file(typed.front());
        QString name = file.fileName();
        // Only the first known extension found is removed, so a name ending in the TXT extension
        // gets the new type's extension in its place, not after it.
        for (const Type& type : types) {
            const QString old = extension_of(type.format);
            if (name.endsWith(old, Qt::CaseInsensitive)) {
                name.chop(old.size());
                break;
            }
        }
        // The folder the typed path points to is kept; only the name changes.
        dialog.selectFile(file.absoluteDir().filePath(name + extension));
    });
    // The question about a file there is ours, below.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    DownloadChoice choice{dialog.selectedFiles().front(),
                          type_of(dialog.selectedNameFilter()).format};
    const QFileInfo chosen(choice.path);
    // A new file needs no question.
    if (!chosen.exists()) return choice;

    QMessageBox box(QMessageBox::Question, QString::fromUtf8("下载全本"), QString(),
                    QMessageBox::NoButton, &parent);
    box.setObjectName(QStringLiteral("ExistingFileQuestion"));
    QPushButton* update = nullptr;
    auto opened = book::open_book_file(std::filesystem::path(QFile::encodeName(choice.path).toStdString()));
    const auto* details = qobject_cast<const DetailsWindow*>(&parent);
    const std::optional<BookToDownload> book =
        details ? std::optional(details->book_to_download()) : std::nullopt;
    // A file in the program's own format but made from a different book page can only be replaced,
    // since updating it would mix two books.
    const bool another_book =
        opened && (*opened)->own_format() && book &&
        !scrape::is_download_of((*opened)->info(), book->address, book->title.toStdString());
    if (another_book) {
        // Bringing it up to date from this book would make it this one, under the other's
        // name and chapters.
        const book::BookInfo& info = (*opened)->info();
        box.setText(QString::fromUtf8("“%1”是另一本书《%2》的下载，不能只下载缺少的章节。\n"
                                      "要替换它吗？")
                        .arg(chosen.fileName(), QString::fromStdString(info.title)));
        box.setDefaultButton(
            box.addButton(QString::fromUtf8("替换"), QMessageBox::DestructiveRole));
    } else if (opened && (*opened)->own_format()) {
        box.setText(QString::fromUtf8("“%1”已是下载过的这本书。\n"
                                      "只下载它缺少的章节（网站新增的和上次未能下载的），"
                                      "还是全部重新下载并替换它？")
                        .arg(chosen.fileName()));
        update = box.addButton(QString::fromUtf8("只下载缺少的章节"), QMessageBox::AcceptRole);
        box.addButton(QString::fromUtf8("全部重新下载"), QMessageBox::DestructiveRole);
        box.setDefaultButton(update);
    } else {
        box.setText(QString::fromUtf8("“%1”已存在。要替换它吗？").arg(chosen.fileName()));
        box.setDefaultButton(box.addButton(QString::fromUtf8("替换"), QMessageBox::DestructiveRole));
    }
    QAbstractButton* cancel = box.addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
    box.exec();
    // Closing the box without a button counts as cancel.
    if (box.clickedButton() == cancel || box.clickedButton() == nullptr) return std::nullopt;
    if (update != nullptr && box.clickedButton() == update) {
        choice.mode = DownloadChoice::Mode::update;
        // An update writes in the file's own format, whatever filter was chosen.
        choice.format = *(*opened)->own_format();
    }
    return choice;
}

BookToDownload DetailsWindow::book_to_download() const {
    const std::optional<scrape::ResultEntry> hit = listed_book();
    // With no hit the address is empty.
    return {hit ? hit->url : std::string(), m_title->text()};
}

DownloadWindow* DetailsWindow::download_book() {
    if (!m_download->isEnabled()) return nullptr;
    // The book page the details came from, recorded in the file for its updates.
    const BookToDownload listed = book_to_download();
    // The header is stored in GBK, and the book page's address goes into the file for later
    // updates.
    const book::BookHeader header{to_gbk(listed.title), to_gbk(m_author->text()),
                                  to_gbk(m_genre->text()), listed.address};
    const QString proposed =
        QDir(documents_or_home_folder())
            .filePath(QString::fromStdString(book::book_file_name(text::cp936_to_utf8(header.title),
                                                                  book::BookFormat::txt_utf8)));
    const std::optional<DownloadChoice> choice =
        m_context.choose_download_target ? m_context.choose_download_target(*this, proposed)
                                         : std::nullopt;
    if (!choice) return nullptr;

    if (choice->mode == DownloadChoice::Mode::update) {
        scrape::DownloadSettings settings;
        settings.first_retry_pause = m_context.pauses.chapter_retry;
        // An update reads the chapters it lacks from the file and the site, so the list in this
        // window is not passed.
        auto* window = new DownloadWindow(
            UpdateTarget{choice->path, m_title->text(), header.source, m_context.site.site_base_url},
            std::move(settings));
        // The keep_download hook, when set, takes the window; nothing else here holds it.
        if (m_context.keep_download) m_context.keep_download(window);
        window->show();
        return window;
    }
    std::vector<scrape::BookChapter> chapters;
    chapters.reserve(static_cast<std::size_t>(m_chapters->rowCount()));
    for (int row = 0; row < m_chapters->rowCount(); ++row) {
        chapters.push_back({to_gbk(m_chapters->cell_text(row, scrape::kChapterNameColumn)),
                            to_gbk(m_chapters->cell_text(row, scrape::kChapterAddressColumn))});
    }
    scrape::DownloadSettings settings;
    settings.first_retry_pause = m_context.pauses.chapter_retry;
    auto* window = new DownloadWindow({choice->path, choice->format, header}, std::move(chapters),
                                      std::move(settings));
    if (m_context.keep_download) m_context.keep_download(window);
    window->show();
    return window;
}

void DetailsWindow::closeEvent(QCloseEvent* event) {
    // Also called from the destructor; m_destroying makes the second call do nothing.
    about_to_be_destroyed();
    QWidget::closeEvent(event);
}

void DetailsWindow::about_to_be_destroyed() {
    if (m_destroying) return;
    m_destroying = true;
    // The reader is closed first, so it no longer shows chapters from a window that is going away.
    if (m_reader) m_reader->close();
    // Released calls, an aborted transfer and a pause that ends at once: the worker stops
    // within milliseconds, so closing joins it right here.
    m_ops->close();
    m_worker.request_stop();
    m_worker.join();
}

}  // namespace vardelle::ui
