#pragma once
// A list in report view: column headers that can be dragged to reorder them, grid lines,
// whole-row selection of at most one row, no sorting and no editing. Double-clicks and
// right-clicks are reported wherever they fall, also below the last row. From the
// keyboard, Enter on a selected row stands for a double-click, and the Menu key or
// Shift+F10 asks for the pop-up menu at the selected row.
//
// ReportList holds its cells; ReportView shows a model of the caller's, which makes the
// texts of the rows in view only (a list of tens of thousands of rows).

#include <QElapsedTimer>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

class QAbstractItemModel;
class QMenu;

namespace vardelle::ui {

struct ReportColumn {
    const char* title;
    int width;
};

class ReportList : public QTableWidget {
    Q_OBJECT
public:
    ReportList(std::initializer_list<ReportColumn> columns, QWidget* parent);

    void clear_rows();
    // Appends a row whose first cell holds `first_cell`; returns its index from 0.
    int add_row(const QString& first_cell);
    void set_cell(int row, int column, const QString& text);
    // Empty for a cell of a missing row or column.
    QString cell_text(int row, int column) const;
    // -1 when no row is selected.
    int selected_row() const;

    // Where a menu asked for from the keyboard opens, in screen coordinates: below the
    // selected row, scrolled into view first; the list's top-left corner with none.
    QPoint keyboard_menu_position();
    // Makes `menu` the list's pop-up: at the mouse pointer, 3 pixels to the right and 3
    // down, on a right-click; at keyboard_menu_position() for the Menu key.
    void set_popup_menu(QMenu& menu);

signals:
    void double_clicked();
    // `global_position` is where the pointer was.
    void right_clicked(const QPoint& global_position);
    // Return or keypad Enter while a row is selected.
    void row_entered();
    // The Menu key or Shift+F10; `global_position` is keyboard_menu_position().
    void menu_key_pressed(const QPoint& global_position);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void pace_repaint();

    // Rows can arrive faster than a screen shows them (a catalogue listed without its
    // pauses): repainting the rows takes about 2 ms, so after each row it would cost ten
    // times what adding the row does. The rows are repainted at most once a frame.
    static constexpr int kFrameMs = 16;
    QElapsedTimer m_since_repaint;
    QTimer m_repaint_due;
};

class ReportView : public QTableView {
    Q_OBJECT
public:
    // `model` gives the headers and the cells' texts (Qt::DisplayRole).
    ReportView(QAbstractItemModel& model, std::initializer_list<int> column_widths,
               QWidget* parent);

    int rowCount() const;
    // Empty for a cell of a missing row or column.
    QString cell_text(int row, int column) const;
    // -1 when no row is selected.
    int selected_row() const;
    QPoint keyboard_menu_position();
    void set_popup_menu(QMenu& menu);

signals:
    void double_clicked();
    void right_clicked(const QPoint& global_position);
    void row_entered();
    void menu_key_pressed(const QPoint& global_position);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace vardelle::ui
