/*
 * Builds the start window and connects its controls to search runs, paging, and the details,
 * shelf, book and download windows it opens. Ops is the bridge the search runner's worker talks
 * through: each call is passed through the window's WindowCalls, so worker code never touches a
 * widget directly. The window keeps QPointer lists of the windows it opened, so closed ones drop
 * out, and the destructor closes them before the search runs. Search and paging set the current
 * page in the shared state and then start the runner, which reads that page.
 */
#include "app/search_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <filesystem>

#include "book/reader/book_source.h"
#include "scrape/book_update.h"
#include "scrape/online_book.h"
#include "scrape/search_results.h"
#include "scrape/search_runner.h"
#include "scrape/search_window_ops.h"
#include "scrape/shared_state.h"
#include "shelf/book_identity.h"
#include "store/chapter_store.h"
#include "text/codepage.h"
#include "ui/accessible_name.h"
#include "ui/book_window.h"
#include "ui/details_window.h"
#include "ui/download_window.h"
#include "ui/gui_thread.h"
#include "ui/qt_text.h"
#include "ui/report_list.h"
#include "ui/status_bar.h"
#include "ui/window_style.h"

namespace vardelle::app {

using ui::to_gbk;
using ui::to_qstring;

// Every call is carried out on the window's thread; the search run waits for each.
class SearchWindow::Ops : public scrape::SearchWindowOps {
public:
    // Holds a reference to the window, so the window must outlive Ops; the window's destructor
    // closes Ops before it closes the runner.
    explicit Ops(SearchWindow& window) : m_window(window), m_calls(ui::window_calls_for(window)) {}
    // Releases the window calls; called only from the window's destructor, before the runner is
    // closed.
    void close() { m_calls->close(); }

    void set_search_button_enabled(bool enabled) override {
        // `enabled` is captured by reference, which holds only because the run waits for the call
        // to finish.
        m_calls->run([&] { m_window.m_search->setEnabled(enabled); });
    }
    void clear_result_rows() override {
        m_calls->run([&] { m_window.m_results->clear_rows(); });
    }
    int result_row_count() override {
        return m_calls->ask(0, [&] { return m_window.m_results->rowCount(); });
    }
    int add_result_row(const std::string& first_cell) override {
        // The text is converted here, on the worker's thread, so the window's thread only adds the
        // row.
        const QString label = to_qstring(first_cell);
        return m_calls->ask(-1, [&] { return m_window.m_results->add_row(label); });
    }
    void set_result_cell(int row, int column, const std::string& text) override {
        const QString cell = to_qstring(text);
        m_calls->run([&] { m_window.m_results->set_cell(row, column, cell); });
    }
    void set_status_part(int part, const std::string& text) override {
        const QString value = to_qstring(text);
        m_calls->run([&] { m_window.m_status->set_part_text(part, value); });
    }
    std::string keyword_text() override {
        // The keyword box is read and converted to GBK inside the call, on the window's thread,
        // since the widget may only be read there.
        return m_calls->ask(std::string(), [&] { return to_gbk(m_window.m_keyword->text()); });
    }
    // The whole row in one step on the window's thread; the texts are converted first,
    // on the worker's.
    void add_hit_row(const scrape::SearchHit& hit) override {
        const QString cells[] = {to_qstring(hit.title), to_qstring(hit.author),
                                 to_qstring(hit.update_time), to_qstring(hit.latest_chapter)};
        m_calls->run([&] {
            ui::ReportList& list = *m_window.m_results;
            // The first cell is a 1-based running number taken before the row is added: with 3
            // rows already listed, the new row is labelled "4".
            const int row = list.add_row(QString::number(list.rowCount() + 1));
            list.set_cell(row, scrape::kHitTitleColumn, cells[0]);
            list.set_cell(row, scrape::kHitAuthorColumn, cells[1]);
            list.set_cell(row, scrape::kHitUpdateColumn, cells[2]);
            list.set_cell(row, scrape::kHitLatestColumn, cells[3]);
        });
    }

private:
    SearchWindow& m_window;
    std::unique_ptr<worker::WindowCalls> m_calls;
};

namespace {

// The parent takes ownership of the button through Qt's object tree, so nothing here deletes it.
QPushButton* add_button(QWidget* parent, const char* name, const char* text, QRect place,
                        bool enabled, const QFont& font) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(place);
    button->setEnabled(enabled);
    button->setFont(font);
    return button;
}

// Like add_button: the group box is owned by `parent`, and its geometry is in the parent's
// coordinates.
QGroupBox* add_group(QWidget* parent, const char* name, const char* title, QRect place,
                     const QFont& font) {
    auto* group = new QGroupBox(QString::fromUtf8(title), parent);
    group->setObjectName(QString::fromUtf8(name));
    group->setGeometry(place);
    group->setFont(font);
    return group;
}

// The windows of a kind this window opened that are open still; closed ones are gone.
template <typename Window>
std::vector<Window*> still_open(const std::vector<QPointer<Window>>& windows) {
    // A QPointer turns null once its window is destroyed, so only live windows are returned, in
    // the order they were kept.
    std::vector<Window*> open;
    for (const QPointer<Window>& window : windows) {
        if (window) open.push_back(window.data());
    }
    return open;
}

template <typename Window>
void keep(std::vector<QPointer<Window>>& windows, Window* window) {
    // Null entries are pruned before each append, so the list does not grow with closed windows; a
    // window kept twice is not checked for.
    std::erase_if(windows, [](const QPointer<Window>& open) { return open.isNull(); });
    windows.emplace_back(window);
}

// The local files among what is dragged, in its order; none when it holds no file.
QStringList dragged_files(const QMimeData* data) {
    QStringList files;
    // A null mime data or one without URLs gives an empty list, which take_dragged_files treats as
    // a drag it does not accept.
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        // Non-local URLs are skipped, so a drag holding only web links is not taken as a file
        // drag.
        if (url.isLocalFile()) files.append(url.toLocalFile());
    }
    return files;
}

}  // namespace

// The window has no parent; Program owns it. The controls are built first, Ops and the runner
// last, and `created_event` runs at the very end.
SearchWindow::SearchWindow(scrape::SharedState& state, scrape::SiteAddresses site,
                           scrape::WorkerPauses pauses, const std::function<void()>& created_event)
    : QWidget(nullptr), m_state(state), m_site(std::move(site)), m_pauses(pauses) {
    setObjectName(QStringLiteral("SearchWindow"));
    setWindowTitle(QString::fromUtf8("Vardelle小说下载阅读工具BYKobrith"));
    // The frame is fixed at 696 by 449; the status bar's place further down is taken from the
    // window's size as it stands after this call.
    ui::fix_window_frame(*this, QSize(696, 449));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    const QFont small = ui::chinese_font(14);
    const QFont large = ui::chinese_font(16);

    QGroupBox* search_box = add_group(this, "分组框1", "搜索区", QRect(8, 3, 328, 80), large);
    QLabel* label = ui::add_label(search_box, "透明标签1", "关键词：", QRect(16, 24, 64, 32));
    label->setFont(small);
    m_keyword = new QLineEdit(QStringLiteral("Kobrith"), search_box);
    m_keyword->setObjectName(QString::fromUtf8("编辑框_关键词"));
    m_keyword->setGeometry(80, 24, 168, 40);
    m_keyword->setFont(small);
    ui::name_after_label(*label, *m_keyword);
    m_search = add_button(search_box, "按钮_搜索", "搜索", QRect(254, 23, 64, 42), true, small);

    QGroupBox* paging_box = add_group(this, "分组框2", "操作区", QRect(342, 3, 336, 80), large);
    // The first button sits inside the paging group, at 15,28 of the box: with the box at 342,3
    // that is 357,31 in the window, in line with the other three.
    m_first = add_button(paging_box, "按钮_首页", "首页", QRect(15, 28, 64, 32), false, small);
    // The next, previous and last buttons are children of the window itself, so their geometry is
    // in window coordinates, and the group box only frames them.
    m_next = add_button(this, "按钮_下页", "下页", QRect(433, 32, 64, 32), false, small);
    m_previous = add_button(this, "按钮_上页", "上页", QRect(513, 32, 64, 32), false, small);
    m_last = add_button(this, "按钮_尾页", "尾页", QRect(592, 32, 64, 32), false, small);

    // Each column is given as a header and a width in pixels; the hit columns set by Ops follow
    // the first, numbering column.
    m_results = new ui::ReportList(
        {{"序号", 50}, {"小说名称", 150}, {"小说作者", 100}, {"更新时间", 150}, {"最新章节", 200}},
        this);
    m_results->setObjectName(QString::fromUtf8("超级列表框1"));
    m_results->setGeometry(6, 93, 677, 283);
    m_results->setFont(small);
    m_results->setAccessibleName(QString::fromUtf8("搜索结果"));

    // Each part is given as a width and a text; the parts with empty text are the ones filled
    // later by set_status_part.
    m_status = new ui::StatusBar({{50, "状态"},
                                  {100, ""},
                                  {80, "总页数"},
                                  {50, ""},
                                  {100, "当前页数"},
                                  {50, ""},
                                  {50, "个数"},
                                  {50, ""},
                                  {50, "作者"},
                                  {0, "Pellum-Kobrith"}},
                                 this);
    m_status->setObjectName(QString::fromUtf8("状态条1"));
    // The bar spans the whole width along the bottom 20 pixels of the window.
    m_status->setGeometry(0, height() - 20, width(), 20);
    // The bar's Latin text in the Chinese face, as the window's fonts are given: the
    // author's name then fits the last part, where a wider Latin face cuts it off.
    m_status->setFont(ui::in_chinese_face(large));
    m_status->setAccessibleName(QString::fromUtf8("状态栏"));

    // Tab order: the edit box, the five buttons, the list.
    for (QWidget* stop : std::initializer_list<QWidget*>{m_keyword, m_search, m_first, m_next,
                                                         m_previous, m_last, m_results}) {
        // StrongFocus lets each control take focus by Tab as well as by click; the setTabOrder
        // calls below then fix the order.
        stop->setFocusPolicy(Qt::StrongFocus);
    }
    setTabOrder(m_keyword, m_search);
    setTabOrder(m_search, m_first);
    setTabOrder(m_first, m_next);
    setTabOrder(m_next, m_previous);
    setTabOrder(m_previous, m_last);
    setTabOrder(m_last, m_results);

    m_menu = new QMenu(QString::fromUtf8("菜单"), this);
    m_menu->setObjectName(QString::fromUtf8("菜单"));
    QAction* view = m_menu->addAction(QString::fromUtf8("查看"));
    // The menu's "查看" opens the same details window as a double click or Enter on a row.
    connect(view, &QAction::triggered, this, &SearchWindow::open_details);
    QAction* shelf = m_menu->addAction(QString::fromUtf8("书架…"));
    connect(shelf, &QAction::triggered, this, &SearchWindow::open_shelf);

    connect(m_search, &QPushButton::clicked, this, &SearchWindow::search);
    // Enter in the keyword box presses the search button: nothing while a run has it
    // disabled.
    connect(m_keyword, &QLineEdit::returnPressed, m_search, &QPushButton::click);
    connect(m_first, &QPushButton::clicked, this, [this] { page(Paging::first); });
    connect(m_previous, &QPushButton::clicked, this, [this] { page(Paging::previous); });
    connect(m_next, &QPushButton::clicked, this, [this] { page(Paging::next); });
    connect(m_last, &QPushButton::clicked, this, [this] { page(Paging::last); });
    // Both a double click and Enter on a row open the details window for the selected hit.
    connect(m_results, &ui::ReportList::double_clicked, this, &SearchWindow::open_details);
    connect(m_results, &ui::ReportList::row_entered, this, &SearchWindow::open_details);
    m_results->set_popup_menu(*m_menu);

    // Book files: a key that no control of the window uses, and drops anywhere on it. No
    // control of its own, so the window looks and tabs as it always has.
    auto* open_books = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    open_books->setContext(Qt::WindowShortcut);
    connect(open_books, &QShortcut::activated, this, &SearchWindow::choose_book_files);
    auto* open_shelf_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
    open_shelf_key->setContext(Qt::WindowShortcut);
    connect(open_shelf_key, &QShortcut::activated, this, &SearchWindow::open_shelf);
    // The default shelf and chapter store; use_shelf_file and use_chapter_store_file replace them,
    // and they are given to every book and shelf window opened later.
    m_shelf = std::make_unique<ui::ShelfKeeper>(shelf::default_shelf_file());
    m_chapters = std::make_unique<ui::ChapterKeeper>(
        store::default_chapter_store_file(), scrape::OnlineReadingSettings::from_environment());
    setAcceptDrops(true);
    // The filter lets eventFilter see the keyword box's drag events before the line edit itself
    // does.
    m_keyword->installEventFilter(this);

    // Ops reaches into the controls, so it is made only once they all exist; the runner needs Ops,
    // and `created_event` sees the finished window.
    m_ops = std::make_unique<Ops>(*this);
    m_runner = std::make_unique<scrape::SearchRunner>(m_state, *m_ops, m_site, m_pauses.hit_row);
    if (created_event) created_event();
}

// Deleting through a null QPointer is a no-op, so windows already closed and deleted are skipped.
SearchWindow::~SearchWindow() {
    // Downloads and the details window go first, each joining its own job; then the
    // search runs: their window calls are released, so joining them waits for no event
    // loop.
    for (const QPointer<ui::DownloadWindow>& download : m_downloads) delete download.data();
    for (const QPointer<ui::BookWindow>& book : m_books) delete book.data();
    delete m_details.data();
    delete m_shelf_window.data();
    m_ops->close();
    m_runner->close();
}

void SearchWindow::search() {
    // A new search always starts at page 1; Next is enabled whatever the page count, before the
    // run has reported any.
    m_state.set_current_page(1);
    m_runner->start();
    m_next->setEnabled(true);
}

void SearchWindow::page(Paging paging) {
    // The page before the change, so previous and next count from it.
    const std::int32_t current = m_state.current_page();
    switch (paging) {
        case Paging::first:
            m_state.set_current_page(1);
            break;
        case Paging::previous:
            // Intended: no lower bound, so paging back from page 1 asks for page 0, then -1.
            m_state.set_current_page(current - 1);
            break;
        case Paging::next:
            m_state.set_current_page(current + 1);
            break;
        case Paging::last:
            // Last asks for the page count held in the shared state, as the runs so far have left
            // it.
            m_state.set_current_page(m_state.page_count());
            break;
    }
    m_runner->start();
    // Read again after the runner starts, and used to set the buttons.
    const std::int32_t page_now = m_state.current_page();
    // The first, last and previous buttons are only ever enabled here, never disabled: after page
    // 2 they stay on, even back at page 1.
    if (page_now > 1) {
        m_first->setEnabled(true);
        m_last->setEnabled(true);
        m_previous->setEnabled(true);
    }
    // With 5 pages, page 4 leaves Next enabled and page 5 disables it.
    m_next->setEnabled(page_now < m_state.page_count());
}

ui::DetailsWindow* SearchWindow::open_details() {
    // A details window that is open already is only brought back to the front.
    if (ui::DetailsWindow* open = details_window()) {
        if (open->isMinimized()) open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    ui::DetailsWindowContext context{
        m_state,
        m_site,
        m_pauses,
        [list = QPointer<ui::ReportList>(m_results)] { return list ? list->selected_row() : -1; },
        m_choose_download_target,
        [this](ui::DownloadWindow* download) { keep_download(download); },
        m_shelf.get(),
        m_chapters.get()};
    // Parented to this window, so it is also deleted with it; created() runs before the window is
    // first shown.
    auto* details = new ui::DetailsWindow(std::move(context), this);
    m_details = details;
    details->created();
    details->show();
    return details;
}

void SearchWindow::set_download_target_chooser(
    decltype(ui::DetailsWindowContext::choose_download_target) choose) {
    m_choose_download_target = std::move(choose);
}

std::vector<ui::DownloadWindow*> SearchWindow::download_windows() const {
    return still_open(m_downloads);
}

ui::BookWindow* SearchWindow::open_book(const QString& path) {
    // encodeName gives the path in the local 8-bit file name encoding the file system expects.
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    base::Expected<std::unique_ptr<book::BookSource>, book::OpenError> opened =
        book::open_book_file(file);
    // On failure the error is shown once and no window is made.
    if (!opened) {
        ui::show_open_error(*this, opened.error());
        return nullptr;
    }
    // A book window has no parent; it is kept in m_books so the destructor and closeEvent can
    // reach it.
    auto* window = new ui::BookWindow(std::move(*opened), path, m_site.site_base_url);
    keep(m_books, window);
    window->keep_places(*m_shelf);
    connect(window, &ui::BookWindow::update_requested, this,
            [this, window = QPointer<ui::BookWindow>(window)](const QString& file) {
                // The title and source are read from the window when the update is asked for, not
                // when the window was opened.
                if (window) update_book(file, window->title(), window->source());
            });
    window->show();
    return window;
}

void SearchWindow::use_shelf_file(const std::filesystem::path& file,
                                  std::function<void(const QString&)> tell) {
    // The shelf window holds a reference to the current shelf keeper, so it is deleted before that
    // keeper is replaced.
    delete m_shelf_window.data();
    m_shelf = std::make_unique<ui::ShelfKeeper>(file, std::move(tell));
}

void SearchWindow::use_chapter_store_file(const std::filesystem::path& file,
                                          std::function<void(const QString&)> tell,
                                          std::optional<scrape::OnlineReadingSettings> settings) {
    // The shelf window also holds the chapter keeper, so it goes first here too.
    delete m_shelf_window.data();
    // Without `settings`, the new keeper keeps the reading settings of the one it replaces.
    const scrape::OnlineReadingSettings kept = settings.value_or(m_chapters->settings());
    m_chapters = std::make_unique<ui::ChapterKeeper>(file, kept, std::move(tell));
}

ui::ShelfWindow* SearchWindow::open_shelf() {
    if (ui::ShelfWindow* open = m_shelf_window) {
        // Files may have moved since it was shown.
        open->refresh();
        if (open->isMinimized()) open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    // The shelf window has no parent; m_shelf_window is a QPointer, so it reads null once the
    // window is gone.
    auto* window = new ui::ShelfWindow({*m_shelf, m_site.site_base_url, {}, m_chapters.get()});
    m_shelf_window = window;
    connect(window, &ui::ShelfWindow::continue_requested, this, &SearchWindow::continue_book);
    connect(window, &ui::ShelfWindow::update_requested, this,
            [this](const QString& path, const QString& title, const std::string& source) {
                update_book(path, title, source);
            });
    window->show();
    return window;
}

void SearchWindow::continue_book(const shelf::ShelfBook& book, bool with_reader) {
    // A place is passed on only when the reader is wanted and a chapter was kept: a place with
    // chapter number 0 opens the book at its start.
    auto place = with_reader && book.place.chapter_number > 0
                     ? std::make_shared<const shelf::Place>(book.place)
                     : nullptr;
    const QString path = QString::fromStdString(book.path);
    // A book of the site's is read from its kept chapters and the site (and its file, where
    // it holds them); a file that names a page elsewhere is only a file.
    if (book.kind == shelf::BookKind::online &&
        (book.path.empty() ||
         !scrape::address_on_site(book.source, m_site.site_base_url).empty())) {
        continue_online_book(book, std::move(place));
        return;
    }
    // The message is window modal over the shelf window when that is open, otherwise over this
    // one, and deletes itself once closed.
    if (!QFileInfo::exists(path)) {
        auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8("书架"),
                                    QString::fromUtf8("找不到文件“%1”。它可能已被移动、改名或删除；"
                                                      "从新的位置打开它，书架就会记住新位置。")
                                        .arg(path),
                                    QMessageBox::Ok,
                                    m_shelf_window ? static_cast<QWidget*>(m_shelf_window) : this);
        box->setObjectName(QStringLiteral("ShelfFileMissing"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return;
    }
    ui::BookWindow* window = open_book(path);
    // A file that failed to open gives a null window, and then no place is applied.
    if (window != nullptr && place) window->continue_at(*place);
}

void SearchWindow::continue_online_book(const shelf::ShelfBook& book,
                                        std::shared_ptr<const shelf::Place> place) {
    // At the site's host of today: the demo's sample site changes ports between runs.
    const std::string source = scrape::address_on_site(book.source, m_site.site_base_url);
    // Falls back to the kept source when it cannot be mapped onto the current site; the callback
    // captures the book and place by value, so it does not depend on the caller's objects.
    m_chapters->read_book(
        source.empty() ? book.source : source, this,
        [this, book, source, place](ui::ChapterKeeper::KeptBook kept) {
            scrape::OnlineBookInfo info{book.title, book.author, book.genre,
                                        source.empty() ? book.source : source};
            std::vector<store::CatalogueChapter> chapters;
            std::int64_t fetched_at = 0;
            // Without a kept catalogue the book starts with no chapters and a fetch time of 0.
            if (kept.catalogue) {
                chapters = std::move(kept.catalogue->chapters);
                fetched_at = kept.catalogue->fetched_at_ms;
            }
            std::unique_ptr<scrape::OnlineBookSource> online;
            // The book file downloaded from it, where it holds the chapters.
            if (!book.path.empty()) {
                // A file that fails to open is passed over, and the book is then read from its
                // kept chapters and the site alone.
                if (auto file = book::open_book_file(std::filesystem::path(book.path))) {
                    online = scrape::OnlineBookSource::with_file(
                        info, chapters, kept.kept, m_chapters->file(), std::move(*file));
                }
            }
            if (!online) {
                online = std::make_unique<scrape::OnlineBookSource>(info, std::move(chapters),
                                                                    kept.kept, m_chapters->file());
            }
            auto* window = new ui::BookWindow(
                std::move(online),
                ui::OnlineBookContext{*m_chapters, m_site.site_base_url, book, fetched_at});
            keep(m_books, window);
            window->keep_places(*m_shelf);
            window->show();
            if (place) window->continue_at(*place);
        });
}

void SearchWindow::choose_book_files() {
    // With the chooser cleared, Ctrl+O does nothing.
    if (!m_choose_book_files) return;
    for (const QString& file : m_choose_book_files(*this)) open_book(file);
}

void SearchWindow::set_book_file_chooser(std::function<QStringList(QWidget&)> choose) {
    m_choose_book_files = std::move(choose);
}

std::vector<ui::BookWindow*> SearchWindow::book_windows() const { return still_open(m_books); }

ui::DownloadWindow* SearchWindow::update_book(const QString& path, const QString& title,
                                             const std::string& source) {
    scrape::DownloadSettings settings;
    // Only the first retry pause is taken from the program's pauses; every other download setting
    // keeps its default.
    settings.first_retry_pause = m_pauses.chapter_retry;
    auto* window = new ui::DownloadWindow(
        ui::UpdateTarget{path, title, scrape::address_on_site(source, m_site.site_base_url),
                         m_site.site_base_url},
        std::move(settings));
    keep_download(window);
    window->show();
    return window;
}

void SearchWindow::keep_download(ui::DownloadWindow* download) {
    keep(m_downloads, download);
    // The event is fixed when the window is kept: an update window reports its file as updated,
    // any other as written.
    const auto event = download->is_update() ? ui::ShelfKeeper::FileEvent::updated
                                             : ui::ShelfKeeper::FileEvent::written;
    connect(download, &ui::DownloadWindow::book_written, this,
            [this, event](const QString& written) {
                // Paths are compared as absolute paths, so a book window opened through another
                // relative path of the same file still matches.
                const QString file = QFileInfo(written).absoluteFilePath();
                std::optional<shelf::ShelfBook> book;
                for (ui::BookWindow* window : book_windows()) {
                    if (QFileInfo(window->path()).absoluteFilePath() != file) continue;
                    // Each book window of the file reloads it; the shelf entry then comes from the
                    // last one that matched.
                    window->reload();
                    book = window->shelf_book();
                }
                // A book downloaded joins the shelf as one read does; read from the file only when
                // no book window has just read it again.
                if (!book) {
                    // With no book window on the file, the file is opened only to read its details
                    // for the shelf; a file that fails to open adds nothing.
                    if (auto opened = book::open_book_file(QFile::encodeName(file).toStdString())) {
                        book = shelf::file_book((*opened)->info(), file.toStdString());
                    }
                }
                if (book) m_shelf->file_seen(std::move(*book), event);
            });
}

void SearchWindow::closeEvent(QCloseEvent* event) {
    // Only the book windows and the shelf window are closed; download windows run on, and the
    // details window, a child of this one, goes with it.
    for (const QPointer<ui::BookWindow>& book : m_books) {
        if (book) book->close();
    }
    if (m_shelf_window) m_shelf_window->close();
    QWidget::closeEvent(event);
}

bool SearchWindow::take_dragged_files(QDropEvent& event) {
    const QStringList files = dragged_files(event.mimeData());
    // A drag without local files is left unaccepted, so the window shows no drop target for it.
    if (files.isEmpty()) return false;
    event.acceptProposedAction();
    // Drag enter and move only accept; files are opened only on the drop itself.
    if (event.type() == QEvent::Drop) {
        for (const QString& file : files) open_book(file);
    }
    return true;
}

void SearchWindow::dragEnterEvent(QDragEnterEvent* event) { take_dragged_files(*event); }

void SearchWindow::dragMoveEvent(QDragMoveEvent* event) { take_dragged_files(*event); }

void SearchWindow::dropEvent(QDropEvent* event) { take_dragged_files(*event); }

bool SearchWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Text dropped on the keyword box stays its own.
    if (watched == m_keyword &&
        (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) &&
        take_dragged_files(*static_cast<QDropEvent*>(event))) {
        // Only drags that carry files are taken from the box; any other drag falls through, so
        // dragged text still lands in the keyword box.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

ui::DetailsWindow* SearchWindow::details_window() const {
    // A closed window is only waiting for its deletion.
    return m_details && m_details->isVisible() ? m_details.data() : nullptr;
}

}  // namespace vardelle::app
