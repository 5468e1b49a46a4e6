#pragma once
// A list in report view: column headers that can be dragged to reorder them, grid lines,
// whole-row selection of at most one row, no sorting and no editing. Double-clicks and
// right-clicks are reported wherever they fall, also below the last row.

#include <QTableWidget>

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

signals:
    void double_clicked();
    // `global_position` is where the pointer was.
    void right_clicked(const QPoint& global_position);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace vardelle::ui
