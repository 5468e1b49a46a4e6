#pragma once
// Window frames, fonts and labels shared by the three windows.

#include <QFont>
#include <QRect>
#include <QSize>

class QLabel;
class QWidget;

namespace vardelle::ui {

// The default face for simplified Chinese at `pixel_height` pixels, normal weight.
QFont chinese_font(int pixel_height);

// `font` in the face the system shows simplified Chinese in, for its Latin letters and
// digits too, as a program written for the Chinese character set draws them. Unchanged
// when there is no such face.
QFont in_chinese_face(QFont font);

// A fixed frame of the given outer size (frame and title bar included) with a minimise
// button and no maximise button, centred on the screen. The frame is taken as 3 pixels on
// each side and 25 pixels of title bar, so the client area keeps the room its controls
// were laid out in.
void fix_window_frame(QWidget& window, QSize outer_size);

// A label named `name` (UTF-8) at `place` in `parent`. Its text is always plain: texts
// from the site are shown as written, so "<b>" or "&lt;" stay as they are.
QLabel* add_label(QWidget* parent, const char* name, const char* text, QRect place);

}  // namespace vardelle::ui
