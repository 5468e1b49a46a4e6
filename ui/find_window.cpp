/*
 * Searches one book for the typed words on a worker thread and lists the hits in a table whose
 * rows are read straight from m_hits. Each change to the box calls search, which stops and joins
 * the previous worker, empties the rows and starts find::search_book. Its Report hands batches of
 * hits and the final counts through m_calls to the window's thread, where add_hits appends rows
 * and show_counts fills the two status parts. Enter, double-click and step_hit all end in
 * show_hit, which has the book window open the chapter and selects the hit's span in the reader.
 */
#include "ui/find_window.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <algorithm>

#include "ui/accessible_name.h"
#include "ui/gui_thread.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"
#include "ui/status_bar.h"
#include "ui/window_style.h"

namespace vardelle::ui {
namespace {

// Indexes of the two parts the constructor gives the status bar, in that order.
enum StatusPart { hits_part, chapters_part };

// The mark of a hit in its line, in the line's QString: (start, length).
constexpr int kMarkRole = Qt::UserRole;

// The size is passed explicitly because a string_view, such as a substr of a line, need not end in
// a null.
QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Where byte `offset` of a chapter's text lies in the reader, whose document holds each
// CR LF of the text as one line break.
int reader_position(const std::string& text, std::size_t offset) {
    const QString before = from_utf8(std::string_view(text).substr(0, offset));
    return static_cast<int>(before.size() - before.count(QStringLiteral("\r\n")));
}

// The cast picks QString::number's qulonglong overload, whatever type std::size_t is on the
// platform.
QString number(std::size_t value) { return QString::number(static_cast<qulonglong>(value)); }

// The line column: the hit drawn on a marker's yellow over the row's own colours.
class MarkedLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the row's background, selection and focus with the text emptied. The text is
    // then drawn in three pieces, left to right, each advancing x by its width. For a mark of (2,
    // 3) on "abcdef", the pieces are "ab", "cde" on yellow in black, and "f".
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QString text = item.text;
        const QPoint mark = index.data(kMarkRole).toPoint();
        item.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

        const QRect area =
            style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).adjusted(2, 0, -2, 0);
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const QColor ink =
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        const QFontMetrics metrics(item.font);
        painter->save();
        // The clip keeps long lines from spilling into the next column.
        painter->setClipRect(area);
        painter->setFont(item.font);
        int x = area.left();
        const auto draw = [&](const QString& piece, bool marked) {
            const int width = metrics.horizontalAdvance(piece);
            const QRect place(x, area.top(), width, area.height());
            if (marked) painter->fillRect(place.adjusted(0, 1, 0, -1), QColor(255, 225, 64));
            painter->setPen(marked ? QColor(Qt::black) : ink);
            painter->drawText(place, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, piece);
            x += width;
        };
        draw(text.left(mark.x()), false);
        draw(text.mid(mark.x(), mark.y()), true);
        draw(text.mid(mark.x() + mark.y()), false);
        painter->restore();
    }
};

}  // namespace

// The shortcuts are children of the reader, so they are destroyed with it; step is copied into
// each one.
void add_hit_keys(ReaderWindow& reader, std::function<void(HitStep)> step) {
    const auto add = [&](QKeySequence key, HitStep direction) {
        auto* shortcut = new QShortcut(key, &reader);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &reader,
                         [step, direction] { step(direction); });
    };
    add(QKeySequence(Qt::Key_F3), HitStep::next);
    add(QKeySequence(Qt::SHIFT | Qt::Key_F3), HitStep::previous);
}

// The hits as rows, their texts made for the rows in view only.
class FindWindow::HitRows : public QAbstractTableModel {
public:
    explicit HitRows(FindWindow& window) : QAbstractTableModel(&window), m_window(window) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_window.m_hits.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 2;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Rows past the end come back empty, which guards against a view asking while m_hits is
        // being changed.
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const find::Hit& hit = m_window.m_hits[static_cast<std::size_t>(index.row())];
        if (index.column() == chapter_column) {
            if (role != Qt::DisplayRole) return {};
            const auto& chapters = m_window.m_book->info().chapters;
            // A chapter index beyond the book's list shows as an empty name rather than indexing
            // out of range.
            return hit.chapter < chapters.size() ? from_utf8(chapters[hit.chapter].name)
                                                 : QString();
        }
        const std::string_view line = hit.line.text;
        if (role == Qt::DisplayRole) return from_utf8(line);
        // The mark's byte offsets are turned into QString units by converting the text before and
        // inside it. For example, in "甲乙abc" with bytes 6 to 8 marked, this gives start 2 and
        // length 2, as the delegate needs.
        if (role == kMarkRole) {
            const auto start = from_utf8(line.substr(0, hit.line.mark.begin)).size();
            const auto length =
                from_utf8(line.substr(hit.line.mark.begin, hit.line.mark.end - hit.line.mark.begin))
                    .size();
            return QPoint(static_cast<int>(start), static_cast<int>(length));
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        if (section == chapter_column) return QString::fromUtf8("章节");
        if (section == line_column) return QString::fromUtf8("内容");
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    // Every change to m_hits that is not a plain append goes through here, so the view never sees
    // the vector change without a reset.
    void reset(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }
    void append(std::vector<find::Hit> hits) {
        // Returns early because an empty batch would make the last row first - 1, which is not a
        // valid insertion.
        if (hits.empty()) return;
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(hits.size()) - 1);
        std::move(hits.begin(), hits.end(), std::back_inserter(m_window.m_hits));
        endInsertRows();
    }

private:
    FindWindow& m_window;
};

// The search's reports, carried to the window's thread; a report for a window that has
// closed, or for a search that was stopped, goes nowhere.
class FindWindow::Report : public find::SearchReport {
public:
    Report(FindWindow& window, worker::WindowCalls& calls) : m_window(window), m_calls(calls) {}
    // Runs on the search's thread. The hits are moved into m_hits only inside the call on the
    // window's thread.
    void found(std::vector<find::Hit> hits, const find::SearchCounts& counts) override {
        m_calls.run([&] { m_window.add_hits(std::move(hits), counts); });
    }
    void finished(const find::SearchCounts& counts) override {
        m_calls.run([&] { m_window.show_counts(counts, true); });
    }

private:
    FindWindow& m_window;
    worker::WindowCalls& m_calls;
};

FindWindow::FindWindow(book::BookSource& book, const QString& title, OpenChapter open_chapter)
    : QWidget(nullptr), m_book(&book), m_open_chapter(std::move(open_chapter)) {
    setObjectName(QStringLiteral("FindWindow"));
    // The window deletes itself when closed; closeEvent has already stopped the search by then.
    setAttribute(Qt::WA_DeleteOnClose);
    fix_window_frame(*this, QSize(640, 440));
    setWindowTitle(QString::fromUtf8("查找 - 《") + title + QString::fromUtf8("》"));

    QLabel* label = add_label(this, "透明标签1", "查找：", QRect(8, 6, 48, 28));
    m_words = new QLineEdit(this);
    m_words->setObjectName(QString::fromUtf8("编辑框_查找"));
    m_words->setGeometry(56, 8, 420, 24);
    name_after_label(*label, *m_words);
    add_label(this, "透明标签2", "回车阅读，F3 下一处", QRect(488, 6, 140, 28));

    m_rows = new HitRows(*this);
    m_list = new ReportView(*m_rows, {150, 470}, this);
    m_list->setObjectName(QString::fromUtf8("查找结果"));
    m_list->setGeometry(1, 40, 630, 350);
    m_list->setAccessibleName(QString::fromUtf8("查找结果"));
    m_list->setItemDelegateForColumn(line_column, new MarkedLineDelegate(m_list));

    m_status = new StatusBar({{340, ""}, {0, ""}}, this);
    m_status->setObjectName(QString::fromUtf8("状态条1"));
    m_status->setGeometry(0, height() - 20, width(), 20);
    m_status->setAccessibleName(QString::fromUtf8("状态栏"));

    // The calls must exist before the first search starts, since search hands the worker a
    // reference to them.
    m_calls = window_calls_for(*this);
    // textChanged also fires when come_forward's selection is typed over, so each keystroke
    // restarts the search.
    connect(m_words, &QLineEdit::textChanged, this, &FindWindow::search);
    connect(m_words, &QLineEdit::returnPressed, this, [this] {
        // Enter in the box goes to the first hit, as in the list.
        if (!m_hits.empty() && m_list->selected_row() < 0) m_list->selectRow(0);
        open_selected_hit();
    });
    connect(m_list, &ReportView::double_clicked, this, &FindWindow::open_selected_hit);
    connect(m_list, &ReportView::row_entered, this, &FindWindow::open_selected_hit);
    m_words->setFocus();
}

FindWindow::~FindWindow() { stop_search(); }

// Stops the search at close rather than only at deletion, so no report arrives once the window is
// closed.
void FindWindow::closeEvent(QCloseEvent* event) {
    stop_search();
    QWidget::closeEvent(event);
}

void FindWindow::stop_search() {
    if (!m_search.started()) return;
    // Closed first: the search may be waiting for this thread to take its hits.
    m_calls->close();
    m_search.request_stop();
    m_search.join();
    // The worker is replaced with an empty one so that started() is false until the next search.
    // The closed calls are replaced too, because queued calls on them no longer run.
    m_search = worker::Worker();
    m_calls = window_calls_for(*this);
}

void FindWindow::set_book(book::BookSource& book) {
    stop_search();
    m_book = &book;
    search();
}

void FindWindow::search() {
    stop_search();
    // The shown hit is forgotten because the rows it indexed are gone; step_hit then starts again
    // at row 0.
    m_rows->reset([this] { m_hits.clear(); });
    m_shown_hit = -1;
    m_status->set_part_text(hits_part, {});
    m_status->set_part_text(chapters_part, {});
    const QByteArray typed = m_words->text().toUtf8();
    auto words = find::FindWords::parse(
        std::string_view(typed.data(), static_cast<std::size_t>(typed.size())));
    // A refusal other than too_long leaves both status parts empty and starts no search.
    if (!words) {
        if (words.error() == find::FindWords::Refusal::too_long) {
            m_status->set_part_text(hits_part, QString::fromUtf8("查找的文字太长，最多 %1 字")
                                                   .arg(find::FindWords::kMaxCharacters));
        }
        return;
    }
    m_status->set_part_text(chapters_part, QString::fromUtf8("正在查找…"));
    // The reference stays good for the worker's life, because stop_search joins the worker before
    // it replaces m_calls.
    worker::WindowCalls& calls = *m_calls;
    // The book pointer is copied into the worker, which reads the book on its own thread; set_book
    // always stops this worker before it changes m_book.
    m_search = worker::Worker([this, &calls, book = m_book,
                               words = std::move(*words)](worker::StopToken stop) {
        Report report(*this, calls);
        const auto searched =
            find::search_book(*book, words, report, stop, {.listed_hits = kListedHits});
        // A search that fails reports its reason in the chapters part, in place of "正在查找…".
        if (!searched) {
            calls.run([&] {
                m_status->set_part_text(
                    chapters_part, QString::fromUtf8("无法查找：") + from_utf8(searched.error()));
            });
        }
    });
}

void FindWindow::add_hits(std::vector<find::Hit> hits, const find::SearchCounts& counts) {
    m_rows->append(std::move(hits));
    show_counts(counts, false);
}

void FindWindow::show_counts(const find::SearchCounts& counts, bool finished) {
    // With no hits, the hits part stays blank while the search runs and says "没有找到" only once it
    // has finished.
    QString found = counts.hits == 0
                        ? QString::fromUtf8(finished ? "没有找到" : "")
                        : QString::fromUtf8("找到 %1 处，在 %2 章中")
                              .arg(number(counts.hits), number(counts.chapters_with_hits));
    if (counts.listed < counts.hits)
        found += QString::fromUtf8("，列出前 %1 处").arg(number(counts.listed));
    m_status->set_part_text(hits_part, found);

    if (!finished) {
        // Whole percent, rounded down: 3 of 8 chapters done gives 37. A book with no chapters
        // shows 100.
        const std::size_t percent =
            counts.chapters == 0 ? 100 : counts.chapters_done * 100 / counts.chapters;
        m_status->set_part_text(chapters_part,
                                QString::fromUtf8("正在查找… %1%").arg(number(percent)));
        return;
    }
    // Once finished, the chapters part either lists each reason chapters were skipped, with its
    // count, or gives the book's chapter count.
    QStringList not_searched;
    if (counts.not_at_hand > 0)
        not_searched << QString::fromUtf8("%1 章未保存在本地").arg(number(counts.not_at_hand));
    if (counts.not_downloaded > 0)
        not_searched << QString::fromUtf8("%1 章下载失败").arg(number(counts.not_downloaded));
    if (counts.unreadable > 0)
        not_searched << QString::fromUtf8("%1 章读取出错").arg(number(counts.unreadable));
    m_status->set_part_text(
        chapters_part,
        not_searched.isEmpty()
            ? QString::fromUtf8("已查完全书 %1 章").arg(number(counts.chapters))
            : not_searched.join(QString::fromUtf8("，")) + QString::fromUtf8("，未查找"));
}

void FindWindow::come_forward() {
    show();
    raise();
    activateWindow();
    m_words->setFocus();
    // The words are selected so that typing replaces them and starts a fresh search.
    m_words->selectAll();
}

void FindWindow::open_selected_hit() { show_hit(m_list->selected_row()); }

void FindWindow::step_hit(HitStep step) {
    if (m_hits.empty()) return;
    // With no hit shown yet, both directions start at row 0. For example, if row 4 was shown, next
    // goes to 5 and previous to 3; past either end nothing happens.
    const int row = m_shown_hit < 0 ? 0 : m_shown_hit + (step == HitStep::next ? 1 : -1);
    if (row < 0 || row >= static_cast<int>(m_hits.size())) return;
    m_list->selectRow(row);
    show_hit(row);
}

void FindWindow::show_hit(int row) {
    if (row < 0 || row >= static_cast<int>(m_hits.size())) return;
    // The hit is copied, so nothing after this point depends on m_hits while the chapter opens.
    const find::Hit hit = m_hits[static_cast<std::size_t>(row)];
    ReaderWindow* reader = m_open_chapter(hit.chapter);
    if (reader == nullptr) return;
    // The reader shows the chapter's text: read again, to place the hit in it.
    const auto text = m_book->chapter_text(hit.chapter);
    // If the chapter cannot be read again, nothing is selected and m_shown_hit keeps its old row.
    if (!text) return;
    const int begin = reader_position(*text, hit.span.begin);
    // The selection's length is measured in reader positions as well, so a CR LF inside the hit
    // counts once.
    reader->select_text(begin, reader_position(*text, hit.span.end) - begin);
    m_shown_hit = row;
    reader->raise();
    reader->activateWindow();
}

}  // namespace vardelle::ui
