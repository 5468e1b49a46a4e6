#include "ui/accessible_name.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <mutex>

#include "ui/status_bar.h"

namespace vardelle::ui {

void name_after_label(QLabel& label, QWidget& control) {
    label.setBuddy(&control);
    QString name = label.text().trimmed();
    while (name.endsWith(QChar(0xFF1A)) || name.endsWith(QLatin1Char(':'))) name.chop(1);
    control.setAccessibleName(name);
}

namespace {

QAccessibleInterface* accessible_with_role(const QString& class_name, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (qobject_cast<StatusBar*>(widget)) {
        return new QAccessibleWidget(widget, QAccessible::StatusBar);
    }
    // Asked for each class from the most derived one on: only our own window classes,
    // whose nearest Qt class is a plain QWidget.
    if (widget->isWindow() && class_name == QLatin1String(widget->metaObject()->className()) &&
        class_name.startsWith(QLatin1String("vardelle::")) &&
        widget->metaObject()->superClass() == &QWidget::staticMetaObject) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    return nullptr;
}

}  // namespace

void register_accessible_roles() {
    static std::once_flag registered;
    std::call_once(registered, [] { QAccessible::installFactory(accessible_with_role); });
}

}  // namespace vardelle::ui
