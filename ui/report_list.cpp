/*
 * Gives two table classes the same look, keyboard handling and pop-up menu behaviour. ReportList
 * holds its own cells, and ReportView shows a model supplied by the caller. The helpers in the
 * anonymous namespace are templates that call selected_row, keyboard_menu_position and the four
 * signals, which both classes declare under the same names. ReportList also delays repaints while
 * rows are being added, so that a burst of rows is drawn at most once per frame.
 */
#include "ui/report_list.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

namespace vardelle::ui {
namespace {

// What ReportList and ReportView share: the look and the keys, on either.
void style_report(QTableView& list) {
    list.verticalHeader()->hide();
    list.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row has the same fixed height: the font's line height plus 6 pixels.
    list.verticalHeader()->setDefaultSectionSize(list.fontMetrics().height() + 6);
    list.horizontalHeader()->setSectionsMovable(true);
    list.horizontalHeader()->setHighlightSections(false);
    list.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list.horizontalHeader()->setStretchLastSection(false);
    list.setShowGrid(true);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setSortingEnabled(false);
    list.setWordWrap(false);
    // Tab leaves the list for the next control instead of walking its cells.
    list.setTabKeyNavigation(false);
}

QPoint menu_position(QTableView& list, int row) {
    if (row < 0) return list.mapToGlobal(QPoint(0, 0));
    // The leftmost column as shown: the headers can be dragged into another order.
    const QModelIndex index = list.model()->index(row, list.horizontalHeader()->logicalIndex(0));
    // The row is scrolled into view first, so that visualRect describes a place that is actually
    // on screen.
    list.scrollTo(index);
    const QRect place = list.visualRect(index);
    // A column scrolled partly off the left edge has a negative left coordinate, so it is clamped
    // to 0. bottom()+1 places the menu just under the row.
    return list.viewport()->mapToGlobal(QPoint(std::max(place.left(), 0), place.bottom() + 1));
}

template <typename List>
void connect_popup(List& list, QMenu& menu) {
    // The menu is the context object of both connections, so they are removed if the menu is
    // deleted.
    QMenu* popup = &menu;
    QObject::connect(&list, &List::right_clicked, popup,
                     [popup](const QPoint& pointer) { popup->popup(pointer + QPoint(3, 3)); });
    QObject::connect(&list, &List::menu_key_pressed, popup,
                     [popup](const QPoint& place) { popup->popup(place); });
}

// Enter and the menu keys; false for a key the table itself takes.
template <typename List>
bool take_key(List& list, QKeyEvent& event) {
    // The keypad flag is removed, so keypad Enter with no other modifier matches the same test as
    // Return.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const int key = event.key();
    // Enter with no row selected falls through to the table's own handling.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier &&
        list.selected_row() >= 0) {
        event.accept();
        emit list.row_entered();
        return true;
    }
    if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event.accept();
        emit list.menu_key_pressed(list.keyboard_menu_position());
        return true;
    }
    return false;
}

template <typename List>
void take_context_menu(List& list, QContextMenuEvent& event) {
    // The event is accepted so that it does not propagate to the parent widget.
    event.accept();
    // Some platforms turn the Menu key into a context-menu event of their own, placed at
    // the pointer; it opens where the key does.
    if (event.reason() == QContextMenuEvent::Mouse) {
        emit list.right_clicked(event.globalPos());
    } else {
        emit list.menu_key_pressed(list.keyboard_menu_position());
    }
}

}  // namespace

ReportList::ReportList(std::initializer_list<ReportColumn> columns, QWidget* parent)
    : QTableWidget(0, static_cast<int>(columns.size()), parent) {
    int index = 0;
    for (const ReportColumn& column : columns) {
        setHorizontalHeaderItem(index, new QTableWidgetItem(QString::fromUtf8(column.title)));
        setColumnWidth(index, column.width);
        ++index;
    }
    style_report(*this);
    m_repaint_due.setSingleShot(true);
    // When the timer fires, the frame clock restarts and updates are turned back on, which draws
    // every row added while they were off.
    connect(&m_repaint_due, &QTimer::timeout, this, [this] {
        m_since_repaint.start();
        viewport()->setUpdatesEnabled(true);  // repaints what changed meanwhile
    });
}

void ReportList::pace_repaint() {
    if (m_repaint_due.isActive()) return;  // the next frame shows this row too
    // The first row, or one that arrives 16 ms or more after the last repaint, is painted normally
    // and restarts the clock.
    if (!m_since_repaint.isValid() || m_since_repaint.elapsed() >= kFrameMs) {
        m_since_repaint.start();
        return;  // shown at once, as usual
    }
    viewport()->setUpdatesEnabled(false);
    // Otherwise updates wait out the rest of the frame. For example, 5 ms after the last repaint,
    // they are off for 11 ms.
    m_repaint_due.start(kFrameMs - static_cast<int>(m_since_repaint.elapsed()));
}

void ReportList::clear_rows() { setRowCount(0); }

int ReportList::add_row(const QString& first_cell) {
    // Pacing runs before the insert, so the repaint the insert triggers is the one that gets held
    // back.
    pace_repaint();
    const int row = rowCount();
    insertRow(row);
    setItem(row, 0, new QTableWidgetItem(first_cell));
    return row;
}

void ReportList::set_cell(int row, int column, const QString& text) {
    // A row or column out of range is ignored and nothing is written.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
    if (QTableWidgetItem* existing = item(row, column)) {
        existing->setText(text);
    } else {
        setItem(row, column, new QTableWidgetItem(text));
    }
}

QString ReportList::cell_text(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

int ReportList::selected_row() const {
    const QList<QTableWidgetItem*> items = selectedItems();
    // With single, whole-row selection, every selected item belongs to one row, so the first
    // item's row is the answer.
    return items.isEmpty() ? -1 : items.front()->row();
}

QPoint ReportList::keyboard_menu_position() { return menu_position(*this, selected_row()); }

void ReportList::set_popup_menu(QMenu& menu) { connect_popup(*this, menu); }

void ReportList::keyPressEvent(QKeyEvent* event) {
    if (!take_key(*this, *event)) QTableWidget::keyPressEvent(event);
}

void ReportList::contextMenuEvent(QContextMenuEvent* event) { take_context_menu(*this, *event); }

void ReportList::mouseDoubleClickEvent(QMouseEvent* event) {
    // Selects the row under the pointer first, as a double-click on a row does.
    QTableWidget::mouseDoubleClickEvent(event);
    emit double_clicked();
}

ReportView::ReportView(QAbstractItemModel& model, std::initializer_list<int> column_widths,
                       QWidget* parent)
    : QTableView(parent) {
    setModel(&model);
    int index = 0;
    for (const int width : column_widths) setColumnWidth(index++, width);
    style_report(*this);
}

// Counts only the model's top-level rows.
int ReportView::rowCount() const { return model()->rowCount(); }

QString ReportView::cell_text(int row, int column) const {
    // A missing row or column gives an invalid index, whose empty data converts to an empty
    // string.
    return model()->index(row, column).data().toString();
}

int ReportView::selected_row() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

QPoint ReportView::keyboard_menu_position() { return menu_position(*this, selected_row()); }

void ReportView::set_popup_menu(QMenu& menu) { connect_popup(*this, menu); }

void ReportView::keyPressEvent(QKeyEvent* event) {
    if (!take_key(*this, *event)) QTableView::keyPressEvent(event);
}

void ReportView::contextMenuEvent(QContextMenuEvent* event) { take_context_menu(*this, *event); }

void ReportView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    emit double_clicked();
}

}  // namespace vardelle::ui
