#pragma once
// Where the file dialogs start.

#include <QString>

namespace vardelle::ui {

// The documents folder, or the home folder on an account that has none: a dialog given a
// folder that does not exist opens elsewhere, and one proposing a file there saves to a
// path that cannot be written.
QString documents_or_home_folder();

}  // namespace vardelle::ui
