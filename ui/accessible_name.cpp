#include "ui/accessible_name.h"

#include <QLabel>

namespace vardelle::ui {

void name_after_label(QLabel& label, QWidget& control) {
    label.setBuddy(&control);
    QString name = label.text().trimmed();
    while (name.endsWith(QChar(0xFF1A)) || name.endsWith(QLatin1Char(':'))) name.chop(1);
    control.setAccessibleName(name);
}

}  // namespace vardelle::ui
