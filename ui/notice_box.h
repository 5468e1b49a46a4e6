#pragma once
// One message for the user about the program's own files (the shelf, the chapter store):
// a box of its own, not modal and with no parent, so that it never holds up the reading it
// concerns. It goes when answered.

#include <QString>

namespace vardelle::ui {

void show_notice(const QString& title, const QString& text, const QString& object_name);

}  // namespace vardelle::ui
