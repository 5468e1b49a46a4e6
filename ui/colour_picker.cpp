/*
 * Implements a tool button that paints its current colour as a swatch and opens a pop-up grid of
 * preset colours below itself when clicked. The picker holds at most one pop-up at a time, deletes
 * it on close and clears its pointer when it is destroyed. The pop-up sends `chosen` for a swatch,
 * or `other_requested`, which makes the picker close it and open the standard colour dialog. Both
 * paths end in choose, which ignores invalid colours, repaints and emits colour_chosen.
 */
#include "ui/colour_picker.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace vardelle::ui {

ColourPicker::ColourPicker(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QToolButton::clicked, this, &ColourPicker::show_palette);
}

void ColourPicker::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    // The swatch is inset 4 px on each side so the button frame stays visible around it. The
    // outline is drawn one pixel smaller so it stays inside the rectangle.
    const QRect swatch = rect().adjusted(4, 4, -4, -4);
    painter.fillRect(swatch, m_colour);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

void ColourPicker::show_palette() {
    // A second click while the pop-up is open does not open another.
    if (m_palette) return;
    m_palette = new ColourPalette(this);
    m_palette->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_palette, &ColourPalette::chosen, this, &ColourPicker::choose);
    connect(m_palette, &ColourPalette::other_requested, this, [this] {
        // The pop-up goes first: a dialog would take its focus and close it anyway.
        if (m_palette) m_palette->close();
        choose(QColorDialog::getColor(m_colour, this));
    });
    // The pointer is cleared when the pop-up is deleted, since WA_DeleteOnClose frees it on any
    // close.
    connect(m_palette, &QObject::destroyed, this, [this] { m_palette = nullptr; });
    m_palette->move(mapToGlobal(QPoint(0, height())));
    m_palette->show();
}

void ColourPicker::choose(const QColor& colour) {
    if (m_palette) m_palette->close();
    // A cancelled colour dialog returns an invalid colour, which leaves the picker as it was.
    if (!colour.isValid()) return;
    m_colour = colour;
    update();
    emit colour_chosen(colour);
}

const QList<QColor>& ColourPalette::colours() {
    // Eight hues in five shades, then greys: the common choices for a reading background.
    static const QList<QColor> palette = [] {
        QList<QColor> list;
        const int hues[] = {0, 30, 60, 120, 180, 210, 270, 320};
        const std::pair<int, int> shades[] = {
            {60, 255}, {120, 255}, {200, 230}, {255, 160}, {255, 96}};
        for (const auto& [saturation, value] : shades) {
            for (int hue : hues) list.append(QColor::fromHsv(hue, saturation, value));
        }
        for (int grey : {255, 224, 192, 160, 128, 96, 64, 0}) list.append(QColor(grey, grey, grey));
        list.append(QColor(128, 160, 128));  // the reader's own soft green
        return list;
    }();
    return palette;
}

ColourPalette::ColourPalette(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(2);
    constexpr int kColumns = 8;
    int index = 0;
    for (const QColor& colour : colours()) {
        auto* swatch = new QPushButton(this);
        swatch->setObjectName(QStringLiteral("swatch%1").arg(index));
        swatch->setFixedSize(18, 18);
        swatch->setFlat(true);
        swatch->setToolTip(colour.name());
        swatch->setStyleSheet(
            QStringLiteral("QPushButton { background-color: %1; border: 1px solid gray; }")
                .arg(colour.name()));
        connect(swatch, &QPushButton::clicked, this, [this, colour] { emit chosen(colour); });
        grid->addWidget(swatch, index / kColumns, index % kColumns);
        ++index;
    }
    auto* other = new QPushButton(QString::fromUtf8("其他颜色..."), this);
    other->setObjectName(QStringLiteral("otherColour"));
    connect(other, &QPushButton::clicked, this, &ColourPalette::other_requested);
    // (index + 7) / 8 is the first row not used by swatches. With 49 swatches the last is in row
    // 6, so the button goes in row 7. With 48 it would go in row 6.
    grid->addWidget(other, (index + kColumns - 1) / kColumns, 0, 1, kColumns);
}

}  // namespace vardelle::ui
