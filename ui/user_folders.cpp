/*
 * Picks where file dialogs start: the writable documents location when it is an existing
 * directory, otherwise the home directory.
 */
#include "ui/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vardelle::ui {

QString documents_or_home_folder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

}  // namespace vardelle::ui
