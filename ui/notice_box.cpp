/*
 * Shows a warning box with no parent that does not block other windows and deletes itself when it
 * closes.
 */
#include "ui/notice_box.h"

#include <QMessageBox>

namespace vardelle::ui {

void show_notice(const QString& title, const QString& text, const QString& object_name) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text);
    box->setObjectName(object_name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

}  // namespace vardelle::ui
