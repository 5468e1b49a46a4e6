#include "ui/status_bar.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vardelle::ui {

StatusBar::StatusBar(std::initializer_list<StatusPart> parts, QWidget* parent) : QFrame(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    int index = 0;
    for (const StatusPart& part : parts) {
        auto* label = new QLabel(QString::fromUtf8(part.text), this);
        // Parts carry texts from the site (a chapter's name): shown as written, never
        // guessed to be rich text.
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QStringLiteral("part%1").arg(index));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setIndent(1);
        const bool last = index + 1 == static_cast<int>(parts.size());
        if (last) {
            // The last part takes what the others leave, which can be just enough for its
            // text: no indent, and the skin drops its divider at the bar's edge.
            label->setIndent(0);
            label->setProperty("lastPart", true);
            label->setMinimumWidth(0);
            layout->addWidget(label, 1);
        } else {
            label->setFixedWidth(part.width);
            layout->addWidget(label);
        }
        m_parts.append(label);
        ++index;
    }
}

void StatusBar::set_part_text(int part, const QString& text) {
    if (part < 0 || part >= m_parts.size()) return;
    m_parts[part]->setText(text);
}

QString StatusBar::part_text(int part) const {
    return part < 0 || part >= m_parts.size() ? QString() : m_parts[part]->text();
}

}  // namespace vardelle::ui
