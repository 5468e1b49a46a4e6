#include "ui/report_list.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

namespace vardelle::ui {

ReportList::ReportList(std::initializer_list<ReportColumn> columns, QWidget* parent)
    : QTableWidget(0, static_cast<int>(columns.size()), parent) {
    int index = 0;
    for (const ReportColumn& column : columns) {
        setHorizontalHeaderItem(index, new QTableWidgetItem(QString::fromUtf8(column.title)));
        setColumnWidth(index, column.width);
        ++index;
    }
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    // Tab leaves the list for the next control instead of walking its cells.
    setTabKeyNavigation(false);
    m_repaint_due.setSingleShot(true);
    connect(&m_repaint_due, &QTimer::timeout, this, [this] {
        m_since_repaint.start();
        viewport()->setUpdatesEnabled(true);  // repaints what changed meanwhile
    });
}

void ReportList::pace_repaint() {
    if (m_repaint_due.isActive()) return;  // the next frame shows this row too
    if (!m_since_repaint.isValid() || m_since_repaint.elapsed() >= kFrameMs) {
        m_since_repaint.start();
        return;  // shown at once, as usual
    }
    viewport()->setUpdatesEnabled(false);
    m_repaint_due.start(kFrameMs - static_cast<int>(m_since_repaint.elapsed()));
}

void ReportList::clear_rows() { setRowCount(0); }

int ReportList::add_row(const QString& first_cell) {
    pace_repaint();
    const int row = rowCount();
    insertRow(row);
    setItem(row, 0, new QTableWidgetItem(first_cell));
    return row;
}

void ReportList::set_cell(int row, int column, const QString& text) {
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
    return items.isEmpty() ? -1 : items.front()->row();
}

QPoint ReportList::keyboard_menu_position() {
    const int row = selected_row();
    if (row < 0) return mapToGlobal(QPoint(0, 0));
    // The leftmost column as shown: the headers can be dragged into another order.
    const QModelIndex index = model()->index(row, horizontalHeader()->logicalIndex(0));
    scrollTo(index);
    const QRect place = visualRect(index);
    return viewport()->mapToGlobal(QPoint(std::max(place.left(), 0), place.bottom() + 1));
}

void ReportList::set_popup_menu(QMenu& menu) {
    QMenu* popup = &menu;
    connect(this, &ReportList::right_clicked, popup,
            [popup](const QPoint& pointer) { popup->popup(pointer + QPoint(3, 3)); });
    connect(this, &ReportList::menu_key_pressed, popup,
            [popup](const QPoint& place) { popup->popup(place); });
}

void ReportList::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier &&
        selected_row() >= 0) {
        event->accept();
        emit row_entered();
        return;
    }
    if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event->accept();
        emit menu_key_pressed(keyboard_menu_position());
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void ReportList::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // Some platforms turn the Menu key into a context-menu event of their own, placed at
    // the pointer; it opens where the key does.
    if (event->reason() == QContextMenuEvent::Mouse) {
        emit right_clicked(event->globalPos());
    } else {
        emit menu_key_pressed(keyboard_menu_position());
    }
}

void ReportList::mouseDoubleClickEvent(QMouseEvent* event) {
    // Selects the row under the pointer first, as a double-click on a row does.
    QTableWidget::mouseDoubleClickEvent(event);
    emit double_clicked();
}

}  // namespace vardelle::ui
