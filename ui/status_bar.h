#pragma once
// A status bar of fixed-width parts along the bottom edge of a window; the last part
// takes the rest of the bar.

#include <QFrame>
#include <QList>

class QLabel;

namespace vardelle::ui {

struct StatusPart {
    int width;  // the last part's width is ignored: it takes the rest
    const char* text;
};

class StatusBar : public QFrame {
    Q_OBJECT
public:
    StatusBar(std::initializer_list<StatusPart> parts, QWidget* parent);

    // An index outside the bar does nothing.
    void set_part_text(int part, const QString& text);
    QString part_text(int part) const;
    int part_count() const { return static_cast<int>(m_parts.size()); }

private:
    QList<QLabel*> m_parts;
};

}  // namespace vardelle::ui
