/*
 * Builds the shelf window: a table model reads its cells straight from the window's current list
 * of books, which arrives asynchronously from the shelf keeper, with kept-chapter counts from the
 * chapter keeper when one is given. Menu actions and keys act on the selected row, either by
 * emitting signals or by removing the book. A background check starts after the first listing and
 * on F5. It fetches each on-site book's chapter list on up to kChecksAtOnce threads and posts each
 * result back through the window's calls to fill the news column. A running check is stopped
 * before a new one starts and when the window closes or is destroyed.
 */
#include "ui/shelf_window.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <thread>

#include "book/reader/book_source.h"
#include "scrape/book_update.h"
#include "store/chapter_store.h"
#include "ui/chapter_keeper.h"
#include "ui/gui_thread.h"
#include "ui/report_list.h"
#include "ui/shelf_keeper.h"
#include "ui/status_bar.h"
#include "ui/window_style.h"

namespace vardelle::ui {
namespace {

// Indexes into the status bar's parts as the constructor builds them: a 120-pixel count part, then
// a last part for messages that takes the rest.
enum StatusPart { count_part, message_part };

QString from_utf8(const std::string& text) { return QString::fromStdString(text); }

// One title per column, in the order of the Column enum; its length is the model's column count,
// and the widths given to ReportView follow the same order.
constexpr const char* kColumnTitles[] = {"书名", "作者", "来源", "读到", "上次阅读", "新章节"};

// Where the book's chapters are: the site, the file downloaded from it, the chapters kept.
QString origin_of(const shelf::ShelfBook& book, bool file_there, std::int64_t kept) {
    QString origin;
    if (book.path.empty()) {
        // The site is the same for every book: its host only when nothing else is said.
        origin = kept > 0 ? QString::fromUtf8("网站")
                          : QString::fromUtf8("网站 ") + QUrl(from_utf8(book.source)).host();
    } else {
        // Only the file name is shown; a missing file is flagged but still named.
        const QString name = QFileInfo(from_utf8(book.path)).fileName();
        origin = file_there ? name : QString::fromUtf8("文件不在原处：") + name;
    }
    // Example: a present file "a.txt" with 3 chapters kept gives "a.txt · 已存 3 章"; a kept count of
    // 0 appends nothing.
    if (kept > 0) origin += QString::fromUtf8(" · 已存 %1 章").arg(kept);
    return origin;
}

}  // namespace

// Read-only flat table model with no storage of its own: row counts and cells are taken from the
// window when the view asks, so every change to m_shown must go through reset or a dataChanged
// signal.
class ShelfWindow::Rows : public QAbstractTableModel {
public:
    explicit Rows(ShelfWindow& window) : QAbstractTableModel(&window), m_window(window) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat table: only the invalid root has children.
        return parent.isValid() ? 0 : static_cast<int>(m_window.m_shown.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(std::size(kColumnTitles));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Only display text is supplied; other roles fall back to the view's defaults.
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return m_window.cell_text(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= columnCount())
            return {};
        return QString::fromUtf8(kColumnTitles[section]);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    // Runs change between beginResetModel and endResetModel, so the view drops its indexes around
    // the replacement of m_shown.
    void reset(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }
    void cell_changed(int row, int column) {
        emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
    }
    // With no rows, index(0, column) would be invalid, so nothing is emitted.
    void column_changed(int column) {
        if (rowCount() > 0) emit dataChanged(index(0, column), index(rowCount() - 1, column));
    }

private:
    ShelfWindow& m_window;
};

// Examples: chapter 0 gives the unread text; chapter 15 with count 0 gives "第 15 章"; 15 of 200
// gives "第 15 / 200 章".
QString chapter_of_total(const shelf::Place& place) {
    if (place.chapter_number <= 0) return QString::fromUtf8("未读");
    // A book whose whole list the reader has not seen yet has no count to show.
    if (place.chapter_count <= 0) return QString::fromUtf8("第 %1 章").arg(place.chapter_number);
    return QString::fromUtf8("第 %1 / %2 章").arg(place.chapter_number).arg(place.chapter_count);
}

ShelfWindow::ShelfWindow(ShelfWindowContext context)
    : QWidget(nullptr), m_context(std::move(context)) {
    setObjectName(QStringLiteral("ShelfWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8("书架"));
    fix_window_frame(*this, QSize(720, 480));
    // A context that leaves file_exists empty gets a check of the real file system.
    if (!m_context.file_exists) {
        m_context.file_exists = [](const std::string& path) {
            return QFileInfo::exists(QString::fromStdString(path));
        };
    }

    m_rows = new Rows(*this);
    // Column widths in pixels, one per entry of kColumnTitles and in the same order.
    m_books = new ReportView(*m_rows, {160, 90, 140, 110, 130, 70}, this);
    m_books->setObjectName(QString::fromUtf8("书架列表"));
    m_books->setGeometry(1, 0, 710, 434);
    m_books->setAccessibleName(QString::fromUtf8("书架"));

    m_status = new StatusBar({{120, ""}, {0, ""}}, this);
    m_status->setObjectName(QString::fromUtf8("状态条1"));
    m_status->setGeometry(0, height() - 20, width(), 20);
    m_status->setAccessibleName(QString::fromUtf8("状态栏"));

    m_menu = new QMenu(QString::fromUtf8("菜单"), this);
    m_menu->setObjectName(QString::fromUtf8("菜单"));
    QAction* resume = m_menu->addAction(QString::fromUtf8("继续阅读"));
    QAction* open = m_menu->addAction(QString::fromUtf8("打开（不阅读）"));
    // Kept as a member so the aboutToShow handler can enable or disable it for whichever row is
    // selected.
    m_update = m_menu->addAction(QString::fromUtf8("更新…"));
    QAction* remove = m_menu->addAction(QString::fromUtf8("移出书架"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    // A window shortcut on an action added to the window itself, so Delete (and F5 below) work
    // anywhere in the window, not only while the menu is open.
    remove->setShortcutContext(Qt::WindowShortcut);
    addAction(remove);
    // An action with no text, there only to carry the F5 shortcut.
    auto* check = new QAction(this);
    check->setShortcut(QKeySequence(Qt::Key_F5));
    check->setShortcutContext(Qt::WindowShortcut);
    addAction(check);
    connect(resume, &QAction::triggered, this, [this] { continue_selected(true); });
    connect(open, &QAction::triggered, this, [this] { continue_selected(false); });
    connect(m_update, &QAction::triggered, this, &ShelfWindow::update_selected);
    connect(remove, &QAction::triggered, this, &ShelfWindow::remove_selected);
    connect(check, &QAction::triggered, this, [this] {
        // F5 also looks again whether each file is where it was.
        std::fill(m_file_there.begin(), m_file_there.end(), 0);
        m_rows->column_changed(origin_column);
        check_for_new_chapters();
    });
    // Tested each time the menu opens, since the selection can change between openings.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        const shelf::ShelfBook* book = selected_book();
        // Only a file names a path to write the updated book to.
        m_update->setEnabled(book != nullptr && !book->path.empty() && !book->source.empty());
    });
    connect(m_books, &ReportView::double_clicked, this, [this] { continue_selected(true); });
    connect(m_books, &ReportView::row_entered, this, [this] { continue_selected(true); });
    // Each change the keeper reports reads the shelf again.
    connect(&m_context.keeper, &ShelfKeeper::changed, this, &ShelfWindow::refresh);
    m_books->set_popup_menu(*m_menu);

    // The channel the check's threads use to run code on the window; stop_check replaces it after
    // each stop.
    m_calls = window_calls_for(*this);
    m_books->setFocus();
    // The rows come from the shelf's thread; the first time they do, the first row is
    // selected and the check starts.
    refresh();
}

// Stopped here as well as in closeEvent, because the worker's lambda holds this.
ShelfWindow::~ShelfWindow() { stop_check(); }

void ShelfWindow::closeEvent(QCloseEvent* event) {
    stop_check();
    QWidget::closeEvent(event);
}

void ShelfWindow::refresh() {
    // Both reads are asynchronous, and their answers may come in either order: kept counts repaint
    // only the origin column, while the book list replaces the rows.
    if (m_context.chapters != nullptr) {
        m_context.chapters->read_counts(this, [this](auto counts) {
            m_kept.clear();
            for (const auto& [key, chapters] : counts) m_kept[key] = chapters;
            m_rows->column_changed(origin_column);
        });
    }
    m_context.keeper.list_books(this, [this](std::vector<shelf::ShelfBook> books) {
        show_books(std::move(books));
        // Only the first answer selects row 0 and starts the check; later answers keep the
        // selection that show_books restores.
        if (!m_listed) {
            m_listed = true;
            if (!m_shown.empty()) m_books->selectRow(0);
            check_for_new_chapters();
        }
        emit books_shown();
    });
}

void ShelfWindow::show_books(std::vector<shelf::ShelfBook> books) {
    // The id is read before the reset, because selected points into the m_shown being replaced.
    const shelf::ShelfBook* selected = selected_book();
    const std::int64_t selected_id = selected != nullptr ? selected->id : 0;
    m_rows->reset([&] {
        m_shown = std::move(books);
        // Sized to match the new rows, all unknown; cell_text indexes it by row.
        m_file_there.assign(m_shown.size(), 0);
    });
    const int count = static_cast<int>(m_shown.size());
    // With selected_id 0 the loop does not run, so a refresh with nothing selected selects
    // nothing.
    for (int row = 0; row < count && selected_id != 0; ++row) {
        if (m_shown[static_cast<std::size_t>(row)].id == selected_id) m_books->selectRow(row);
    }
    m_status->set_part_text(count_part, QString::fromUtf8("共 %1 本").arg(count));
}

QString ShelfWindow::cell_text(int row, int column) const {
    // Out-of-range rows give an empty string without touching m_shown.
    if (row < 0 || row >= static_cast<int>(m_shown.size())) return {};
    const auto at = static_cast<std::size_t>(row);
    const shelf::ShelfBook& book = m_shown[at];
    switch (column) {
    case title_column:
        return from_utf8(book.title);
    case author_column:
        return from_utf8(book.author);
    case origin_column: {
        // Each file is asked about at most once until reset: 0 not yet asked, 1 present, -1
        // missing; the cache is mutable because this method is const.
        if (!book.path.empty() && m_file_there[at] == 0)
            m_file_there[at] = m_context.file_exists(book.path) ? 1 : -1;
        // Kept counts are keyed by the store's key of the source, so a book with no source shows
        // none.
        const auto kept =
            book.source.empty() ? m_kept.end() : m_kept.find(store::address_key(book.source));
        // An online book counts as present; a file counts only when the cache says 1.
        return origin_of(book, book.path.empty() || m_file_there[at] > 0,
                         kept != m_kept.end() ? kept->second : 0);
    }
    case chapter_column:
        return chapter_of_total(book.place);
    case read_column:
        // read_at_ms is milliseconds since the epoch, shown in local time to the minute.
        return QDateTime::fromMSecsSinceEpoch(book.read_at_ms)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // Empty until the check reaches the book; entries survive refreshes because m_news is keyed by
    // id, not by row.
    case news_column: {
        const auto found = m_news.find(book.id);
        return found != m_news.end() ? found->second : QString();
    }
    default:
        return {};
    }
}

// The pointer lasts only until m_shown is next replaced.
const shelf::ShelfBook* ShelfWindow::selected_book() const {
    const int row = m_books->selected_row();
    if (row < 0 || row >= static_cast<int>(m_shown.size())) return nullptr;
    return &m_shown[static_cast<std::size_t>(row)];
}

void ShelfWindow::continue_selected(bool with_reader) {
    const shelf::ShelfBook* book = selected_book();
    if (book == nullptr) return;
    // A missing file is reported in the status bar, but the request is still emitted.
    if (book->kind == shelf::BookKind::file && !m_context.file_exists(book->path)) {
        m_status->set_part_text(message_part, QString::fromUtf8("文件不在原处：") +
                                                  from_utf8(book->path));
    }
    emit continue_requested(*book, with_reader);
}

void ShelfWindow::update_selected() {
    const shelf::ShelfBook* book = selected_book();
    // Repeats the menu's enabling test, so a call for a book lacking a path or a source does
    // nothing.
    if (book == nullptr || book->path.empty() || book->source.empty()) return;
    emit update_requested(from_utf8(book->path), from_utf8(book->title), book->source);
}

void ShelfWindow::remove_selected() {
    const shelf::ShelfBook* book = selected_book();
    if (book == nullptr) return;
    // book stays valid through these calls, as m_shown is not replaced until show_books below.
    m_context.keeper.remove(book->id);
    // Its kept chapters go with it; a file of it stays.
    if (m_context.chapters != nullptr && !book->source.empty()) {
        m_context.chapters->service().remove_book(store::address_key(book->source));
    }
    // Gone from the list at once; the shelf's answer lists the rest again.
    const int row = m_books->selected_row();
    std::vector<shelf::ShelfBook> rest = m_shown;
    rest.erase(rest.begin() + row);
    show_books(std::move(rest));
    // Selects the row that moved into the removed one's place, or the new last row: removing row 4
    // of 5 leaves 4 rows and selects row 3.
    if (!m_shown.empty()) m_books->selectRow(std::min(row, static_cast<int>(m_shown.size()) - 1));
}

bool ShelfWindow::check_running() const { return m_check.running(); }

// Returns at once when no check was ever started.
void ShelfWindow::stop_check() {
    if (!m_check.started()) return;
    m_calls->close();
    m_check.request_stop();
    m_check.join();
    // Replaced only after the join, because the finished worker held a reference to the old
    // object; a later check gets an open channel.
    m_calls = window_calls_for(*this);
}

void ShelfWindow::check_for_new_chapters() {
    // The earlier check is stopped and joined first, so only one worker writes results at a time.
    stop_check();
    struct Job {
        std::int64_t id;
        std::string source;
        std::string path;    // a file's: its chapters are matched against the site's list
        int known_chapters;  // an online book's count when the reader last saw its list
    };
    std::vector<Job> jobs;
    for (const shelf::ShelfBook& book : m_shown) {
        // Only an address of the site's own is ever asked for.
        std::string source = scrape::address_on_site(book.source, m_context.site_base_url);
        // Books whose source is not an address on the site get no job, and their news entry stays
        // as it was.
        if (source.empty()) continue;
        jobs.push_back({book.id, std::move(source), book.path, book.known_chapters});
        m_news[book.id] = QString::fromUtf8("检查中…");
    }
    m_rows->column_changed(news_column);
    if (jobs.empty()) return;
    m_status->set_part_text(message_part, QString::fromUtf8("正在检查新章节…"));
    // Bound to the current object, so the worker keeps the channel it started with even after
    // stop_check replaces the member.
    worker::WindowCalls& calls = *m_calls;
    // The worker gets its own copy of the jobs and the base address, never m_shown, which the GUI
    // thread may replace meanwhile.
    m_check = worker::Worker([this, &calls, jobs = std::move(jobs),
                              base = m_context.site_base_url](worker::StopToken stop) {
        std::atomic<std::size_t> next{0};
        std::atomic<int> failed{0};
        const auto check = [&] {
            // next is a shared cursor: each thread claims the next index with an atomic
            // post-increment, so every job is fetched once; with 10 jobs, the 4 threads share
            // indexes 0 to 9.
            for (std::size_t at = next++; at < jobs.size() && !stop.stop_requested(); at = next++) {
                const Job& job = jobs[at];
                auto listed = scrape::fetch_chapter_list(job.source, base, stop);
                // A stop during the fetch ends this thread without posting a result for the job.
                if (stop.stop_requested()) return;
                if (!listed) {
                    ++failed;
                    // A failure posts -1 with the error text, and show_news reports the error in
                    // place of a count.
                    calls.run([&] { show_news(job.id, -1, listed.error()); });
                    continue;
                }
                calls.run([&] {
                    show_news(job.id, new_chapters(job.path, job.known_chapters, *listed), {});
                });
            }
        };
        {
            // The helpers are std::jthread, so leaving this block joins them all before the
            // summary is posted.
            std::vector<std::jthread> helpers;
            // One fewer helper than threads, because this thread runs check too: 10 jobs give 3
            // helpers, 4 threads at once; 1 job gives none. jobs is not empty here, so the
            // subtraction stays at zero or above.
            const std::size_t more = std::min<std::size_t>(kChecksAtOnce, jobs.size()) - 1;
            for (std::size_t i = 0; i < more; ++i) helpers.emplace_back(check);
            check();
        }
        // A stopped check posts no summary, so the status bar keeps what it showed.
        if (stop.stop_requested()) return;
        calls.run([&] {
            m_status->set_part_text(
                message_part, failed == 0 ? QString::fromUtf8("新章节检查完毕")
                                          : QString::fromUtf8("新章节检查完毕，%1 本检查失败")
                                                .arg(failed.load()));
        });
    });
}

int ShelfWindow::new_chapters(const std::string& path, int known_chapters,
                              const std::vector<scrape::BookChapter>& listed) {
    // A file that cannot be opened falls through to the count below.
    if (!path.empty()) {
        // The site's chapters the file does not hold, matched as an update matches them:
        // the file keeps chapters the site has removed, so counts alone say too few.
        if (auto file = book::open_book_file(std::filesystem::path(path))) {
            return scrape::chapters_not_held(**file, listed);
        }
    }
    // A book whose whole list the reader never saw has nothing to count from.
    if (known_chapters <= 0) return kNothingToCount;
    // Example: known 120 and a list of 125 give 5; a list of 118 gives 0, never a negative count.
    return std::max(0, static_cast<int>(listed.size()) - known_chapters);
}

// Finds the row by id, because the rows may have changed since the job was made; a book no longer
// shown gets no entry.
void ShelfWindow::show_news(std::int64_t id, int added, const std::string& error) {
    for (int row = 0; row < static_cast<int>(m_shown.size()); ++row) {
        const shelf::ShelfBook& book = m_shown[static_cast<std::size_t>(row)];
        if (book.id != id) continue;
        // An error takes precedence over added, and its text goes to the status bar, so the latest
        // failure is the one shown.
        if (!error.empty()) {
            m_news[id] = QString::fromUtf8("检查失败");
            m_status->set_part_text(message_part,
                                    from_utf8(book.title) + QString::fromUtf8("：") + from_utf8(error));
        } else {
            // kNothingToCount leaves the cell empty, a positive count shows the number of new
            // chapters, and 0 shows that there are none.
            m_news[id] = added == kNothingToCount ? QString()
                         : added > 0              ? QString::fromUtf8("新 %1 章").arg(added)
                                                  : QString::fromUtf8("无新章");
        }
        m_rows->cell_changed(row, news_column);
        return;
    }
}

}  // namespace vardelle::ui
