/*
 * Builds the reader window and keeps track of the reader's place in the chapter text, with free
 * helpers that step through or reopen a chapter list. Two routes set the same title, label and
 * text fields: the nested Ops class converts GBK strings for the chapter reader, and show_chapter
 * takes QStrings that are already converted. m_placed records where scroll_to_offset put the text
 * and stays valid only while the scroll bar keeps the value it left. notice_scrolling and the
 * textChanged handler compare the bar's value with m_shown_scroll, so place_moved is emitted once
 * per real move rather than on every repaint.
 */
#include "ui/reader_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <algorithm>
#include <cstdlib>

#include "ui/accessible_name.h"
#include "ui/colour_picker.h"
#include "ui/qt_text.h"
#include "ui/report_list.h"
#include "ui/window_style.h"

namespace vardelle::ui {

// The chapter reader runs on the window thread, so these calls are carried out at once.
class ReaderWindow::Ops : public scrape::ReaderWindowOps {
public:
    // m_calls comes from window_calls_for, and each override below hands its work to m_calls->run,
    // with the GBK text converted by to_qstring.
    explicit Ops(ReaderWindow& window) : m_window(window), m_calls(window_calls_for(window)) {}
    void close() { m_calls->close(); }

    void set_caption(const std::string& text) override {
        m_calls->run([&] { m_window.setWindowTitle(to_qstring(text)); });
    }
    void set_title_label(const std::string& text) override {
        m_calls->run([&] { m_window.m_title_label->setText(to_qstring(text)); });
    }
    void set_text(const std::string& text) override {
        m_calls->run([&] { m_window.m_text->setPlainText(to_qstring(text)); });
    }
    void set_text_font_size(int points) override {
        m_calls->run([&] { m_window.set_text_font_size(points); });
    }
    void set_length_label(const std::string& text) override {
        m_calls->run([&] { m_window.m_length_label->setText(to_qstring(text)); });
    }

private:
    ReaderWindow& m_window;
    std::unique_ptr<worker::WindowCalls> m_calls;
};

// The child widgets are placed at fixed pixel positions inside the frame that fix_window_frame
// sets.
ReaderWindow::ReaderWindow() : QWidget(nullptr), m_ops(std::make_unique<Ops>(*this)) {
    setObjectName(QStringLiteral("ReaderWindow"));
    fix_window_frame(*this, QSize(775, 444));

    auto* info_box = new QGroupBox(QString::fromUtf8("信息区"), this);
    info_box->setObjectName(QString::fromUtf8("分组框2"));
    info_box->setGeometry(4, 0, 396, 48);
    auto* settings_box = new QGroupBox(QString::fromUtf8("配置区"), this);
    settings_box->setObjectName(QString::fromUtf8("分组框1"));
    settings_box->setGeometry(410, 0, 345, 48);

    m_title_label = add_label(this, "透明标签1", "信息", QRect(8, 12, 264, 32));
    m_length_label = add_label(this, "透明标签5", "信息", QRect(304, 11, 96, 32));
    QLabel* colour_label = add_label(this, "透明标签2", "颜色：", QRect(440, 12, 48, 32));
    m_colour_picker = new ColourPicker(this);
    m_colour_picker->setObjectName(QString::fromUtf8("颜色选择器1"));
    m_colour_picker->setGeometry(496, 16, 48, 24);
    name_after_label(*colour_label, *m_colour_picker);
    add_label(this, "透明标签3", "[背景]", QRect(550, 12, 48, 32));
    QLabel* size_label = add_label(this, "透明标签4", "字体：", QRect(627, 12, 48, 32));

    m_font_sizes = new QComboBox(this);
    m_font_sizes->setObjectName(QString::fromUtf8("组合框1"));
    m_font_sizes->setGeometry(672, 15, 64, 20);
    m_font_sizes->setEditable(false);
    // Each entry pairs a label with the point size stored as item data; apply_font_choice reads it
    // back, so "3号" gives 30 points.
    const std::pair<const char*, int> sizes[] = {
        {"1号", 50}, {"2号", 40}, {"3号", 30}, {"4号", 20}, {"5号", 10}};
    for (const auto& [text, points] : sizes) m_font_sizes->addItem(QString::fromUtf8(text), points);
    // No entry starts selected, because the text opens at kInitialFontPixels rather than at any
    // size in the list.
    m_font_sizes->setCurrentIndex(-1);
    name_after_label(*size_label, *m_font_sizes);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QString::fromUtf8("编辑框_文本"));
    m_text->setGeometry(0, 56, 768, 360);
    m_text->setFrameStyle(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setFont(chinese_font(kInitialFontPixels));
    m_text->setAccessibleName(QString::fromUtf8("正文"));
    apply_text_style();

    // Keys that the text area, an editor, leaves unused: its arrows and page keys keep
    // moving the cursor.
    const auto add_step_keys = [this](ChapterStep step, QList<QKeySequence> keys) {
        // Qt::WindowShortcut lets the keys work while focus is inside the text area, which is
        // where it usually is.
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this,
                [this, step] { emit chapter_step_requested(step); });
    };
    add_step_keys(ChapterStep::next, {QKeySequence(Qt::CTRL | Qt::Key_PageDown),
                                      QKeySequence(Qt::ALT | Qt::Key_Right)});
    add_step_keys(ChapterStep::previous,
                  {QKeySequence(Qt::CTRL | Qt::Key_PageUp), QKeySequence(Qt::ALT | Qt::Key_Left)});

    // The text area scrolls its own way for the keys (page keys, arrows past the edge) and
    // does so with its scroll bar's signals blocked; what it always tells is the repaint
    // it asks for, so the bar's value is looked at then too.
    connect(m_text->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ReaderWindow::notice_scrolling);
    connect(m_text, &QPlainTextEdit::updateRequest, this, &ReaderWindow::notice_scrolling);
    // A new text makes the stored place meaningless, so it is dropped. The bar's current value is
    // recorded so that the repaint which follows does not emit place_moved a second time.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        m_placed.reset();
        m_shown_scroll = m_text->verticalScrollBar()->value();
        emit place_moved();
    });
    connect(m_font_sizes, &QComboBox::activated, this, &ReaderWindow::apply_font_choice);
    connect(m_font_sizes, &QComboBox::editTextChanged, this, &ReaderWindow::apply_font_choice);
    connect(m_colour_picker, &ColourPicker::colour_chosen, this,
            &ReaderWindow::set_text_background);
}

ReaderWindow::~ReaderWindow() {
    // A window deleted without being closed (its book window went first) closes here.
    if (!m_closing_told) emit closing();
    // The text area goes after this part of the window and still repaints as it goes.
    m_text->disconnect(this);
    // Both the editor and its scroll bar are disconnected, since either can still signal
    // notice_scrolling while the child widgets are being destroyed.
    m_text->verticalScrollBar()->disconnect(this);
    m_ops->close();
}

scrape::ReaderWindowOps& ReaderWindow::ops() { return *m_ops; }

// Sets the same four fields as the Ops overrides. setPlainText fires textChanged, which clears the
// stored place.
void ReaderWindow::show_chapter(const QString& caption, const QString& title, const QString& text,
                                const QString& length) {
    setWindowTitle(caption);
    m_title_label->setText(title);
    m_text->setPlainText(text);
    m_length_label->setText(length);
}

QString ReaderWindow::text() const { return m_text->toPlainText(); }

int ReaderWindow::first_visible_offset() const {
    // The text area's top-left corner, a little inside its margin.
    return m_text->cursorForPosition(QPoint(1, 1)).position();
}

int ReaderWindow::place_offset() const {
    // A stored place counts only while the bar still has the value scroll_to_offset left. For
    // example, after scroll_to_offset(500) leaves the bar at 37, the answer is 500 until the bar
    // moves; after that it is the first visible character.
    if (m_placed && m_placed->scroll == m_text->verticalScrollBar()->value()) {
        return m_placed->offset;
    }
    return first_visible_offset();
}

void ReaderWindow::scroll_to_offset(int offset) {
    QTextCursor cursor(m_text->document());
    // characterCount includes the document's final paragraph separator, so a 10-character text
    // gives 11 and positions clamp to 0..10, where 10 is the end.
    cursor.setPosition(std::clamp(offset, 0, m_text->document()->characterCount() - 1));
    // From the end, making the line visible brings it to the top.
    QScrollBar& bar = *m_text->verticalScrollBar();
    bar.setValue(bar.maximum());
    m_text->setTextCursor(cursor);
    m_text->ensureCursorVisible();
    // The clamped position is stored, not the requested one, together with the bar value that
    // place_offset and notice_scrolling compare against.
    m_placed = Placed{cursor.position(), bar.value()};
}

void ReaderWindow::notice_scrolling() {
    const int value = m_text->verticalScrollBar()->value();
    // updateRequest fires on every repaint, so an unchanged bar value returns here without
    // emitting anything.
    if (value == m_shown_scroll) return;
    // A different bar value means the reader has scrolled away from the stored place.
    if (m_placed && m_placed->scroll != value) m_placed.reset();
    m_shown_scroll = value;
    emit place_moved();
}

void ReaderWindow::select_text(int position, int length) {
    // Both ends are clamped separately. For a 20-character text, position 5 with length 100
    // selects 5..20.
    const int last = m_text->document()->characterCount() - 1;
    QTextCursor cursor(m_text->document());
    cursor.setPosition(std::clamp(position, 0, last));
    cursor.setPosition(std::clamp(position + length, 0, last), QTextCursor::KeepAnchor);
    m_text->setTextCursor(cursor);
    m_text->centerCursor();
}

void ReaderWindow::closeEvent(QCloseEvent* event) {
    m_closing_told = true;
    emit closing();
    QWidget::closeEvent(event);
}

void ReaderWindow::apply_font_choice() {
    const int index = m_font_sizes->currentIndex();
    const int points =
        index >= 0 && index < m_font_sizes->count() ? m_font_sizes->itemData(index).toInt() : -1;
    set_text_font_size(points);
}

void ReaderWindow::set_text_font_size(int points) {
    // A size counts by its magnitude; face and weight stay.
    QFont font = m_text->font();
    // For example, -12 gives 12 points and 0 gives 1, so the font size is never zero or negative.
    font.setPointSize(std::max(1, std::abs(points)));
    m_text->setFont(font);
    // A new size rewraps the lines, so the bar value saved with the place no longer shows the same
    // line.
    m_placed.reset();
}

void ReaderWindow::set_text_background(const QColor& colour) {
    m_background = colour;
    apply_text_style();
}

void ReaderWindow::apply_text_style() {
    // The text area's own style sheet, so that no window skin can override the reader's
    // chosen background; the text stays black.
    m_text->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: black; }")
                              .arg(m_background.name()));
}

// Row 0 with ChapterStep::previous gives a neighbour of -1, so nothing changes and the function
// returns false.
bool select_chapter_step(ReportList& chapters, ChapterStep step) {
    const int row = chapters.selected_row();
    if (row < 0) return false;
    const int neighbour = step == ChapterStep::next ? row + 1 : row - 1;
    if (neighbour < 0 || neighbour >= chapters.rowCount()) return false;
    chapters.selectRow(neighbour);
    return true;
}

void continue_reading(ReportList& chapters, int row, const std::function<ReaderWindow*()>& open,
                      std::int64_t offset) {
    // The row is selected before open is called, because open opens whichever chapter is selected.
    chapters.selectRow(row);
    chapters.scrollTo(chapters.model()->index(row, 0), QAbstractItemView::PositionAtCenter);
    ReaderWindow* reader = open();
    // If open gives no window, the chapter stays selected and centred in the list, but nothing is
    // scrolled or raised.
    if (reader == nullptr) return;
    // The 64-bit offset is narrowed to int; scroll_to_offset then clamps it to the text's length.
    reader->scroll_to_offset(static_cast<int>(offset));
    reader->raise();
    reader->activateWindow();
}

}  // namespace vardelle::ui
