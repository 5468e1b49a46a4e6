#pragma once
// Window frames and fonts shared by the three windows.

#include <QFont>
#include <QSize>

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

}  // namespace vardelle::ui
