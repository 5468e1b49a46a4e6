#pragma once
// A colour picker: a button showing its colour; clicking it opens a palette of colours,
// and choosing one there makes it the picker's colour and raises colour_chosen.

#include <QColor>
#include <QFrame>
#include <QToolButton>

namespace vardelle::ui {

class ColourPalette;

class ColourPicker : public QToolButton {
    Q_OBJECT
public:
    explicit ColourPicker(QWidget* parent);

    QColor colour() const { return m_colour; }
    // The palette while it is open, else null.
    ColourPalette* open_palette() const { return m_palette; }

signals:
    void colour_chosen(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void show_palette();
    void choose(const QColor& colour);

    QColor m_colour = Qt::black;
    ColourPalette* m_palette = nullptr;
};

// The pop-up grid of colours, with a last entry for any other colour.
class ColourPalette : public QFrame {
    Q_OBJECT
public:
    explicit ColourPalette(QWidget* parent);

    static const QList<QColor>& colours();

signals:
    void chosen(const QColor& colour);
    void other_requested();
};

}  // namespace vardelle::ui
