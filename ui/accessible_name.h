#pragma once
// Names that screen readers announce for the windows' controls.

class QLabel;
class QWidget;

namespace vardelle::ui {

// Makes `label` the buddy of `control` and gives `control` the label's text, without its
// closing colon, as its accessible name: "关键词：" names its edit box "关键词". Without
// it a control inside a group box would be announced by the box's title.
void name_after_label(QLabel& label, QWidget& control);

// Lets assistive technology see the program's top-level windows as windows (not as
// plain panes) and its status bars as status bars. Once per process; later calls do
// nothing.
void register_accessible_roles();

}  // namespace vardelle::ui
