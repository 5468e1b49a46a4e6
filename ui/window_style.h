#pragma once
// Window frames and fonts shared by the three windows.

#include <QFont>
#include <QSize>

class QWidget;

namespace vardelle::ui {

// The default face for simplified Chinese at `pixel_height` pixels, normal weight.
QFont chinese_font(int pixel_height);

// A fixed frame of the given outer size (frame and title bar included) with a minimise
// button and no maximise button, centred on the screen. The frame is taken as 3 pixels on
// each side and 25 pixels of title bar, so the client area keeps the room its controls
// were laid out in.
void fix_window_frame(QWidget& window, QSize outer_size);

}  // namespace vardelle::ui
