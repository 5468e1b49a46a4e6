#pragma once
// ReaderWindow: one chapter's text, with a background colour and a font size the reader
// chooses. Parentless and not modal, so the details window stays usable beside it.
// Ctrl+PageDown or Alt+Right asks for the next chapter, Ctrl+PageUp or Alt+Left for the
// previous one; the details window, which holds the chapter list, answers.

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "scrape/reader_window_ops.h"
#include "ui/gui_thread.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace vardelle::ui {

class ColourPicker;

enum class ChapterStep { previous, next };

class ReportList;

// The reader's chapter keys on a chapter list: selects the row after or before the
// selected one; false, selecting nothing, at either end of the list or with no row
// selected.
bool select_chapter_step(ReportList& chapters, ChapterStep step);

class ReaderWindow;

// A book continued where the reader was: selects chapter `row` of `chapters`, in the middle
// of the list, opens it with `open` (the window's own way of opening the selected chapter,
// answering its reader) and shows the reader scrolled to `offset`, in front.
void continue_reading(ReportList& chapters, int row, const std::function<ReaderWindow*()>& open,
                      std::int64_t offset);

class ReaderWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QColor kInitialBackground{128, 160, 128};
    static constexpr int kInitialFontPixels = 16;

    ReaderWindow();
    ~ReaderWindow() override;

    // The window as the chapter reader sees it.
    scrape::ReaderWindowOps& ops();
    // A chapter whose texts are Qt's already (one of a book file, read offline): the
    // caption, the title label, the text and the length label, as the chapter reader
    // sets them.
    void show_chapter(const QString& caption, const QString& title, const QString& text,
                      const QString& length);

    // The text shown.
    QString text() const;
    // Where the reader is in the text: the first visible character, as an offset into the
    // text (it outlives a change of font size or window width); 0 for an empty text.
    int first_visible_offset() const;
    // The place to keep: the offset a place put the text at while the reader has not
    // scrolled or changed the type since (wrapped otherwise, its line may start before
    // it), else the first visible character.
    int place_offset() const;
    // Scrolls so that the line holding the character at `offset` is the first visible one
    // (as far as the text goes on below it).
    void scroll_to_offset(int offset);
    // Selects `length` characters of the text from `position`, scrolled into the middle of
    // the view (as far as the text allows).
    void select_text(int position, int length);

    void set_text_font_size(int points);
    void set_text_background(const QColor& colour);
    QColor text_background() const { return m_background; }

signals:
    void chapter_step_requested(vardelle::ui::ChapterStep step);
    // The text scrolled or changed: the first visible character may be another one.
    void place_moved();
    // The window is about to close, its text still there.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Ops;
    void notice_scrolling();
    void apply_font_choice();
    void apply_text_style();

    QLabel* m_title_label;
    QLabel* m_length_label;
    ColourPicker* m_colour_picker;
    QComboBox* m_font_sizes;
    QPlainTextEdit* m_text;
    QColor m_background = kInitialBackground;
    bool m_closing_told = false;
    int m_shown_scroll = 0;  // the scroll bar's value when the place was last told moved
    struct Placed {
        int offset;
        int scroll;  // the scroll bar's value it left
    };
    std::optional<Placed> m_placed;  // what scroll_to_offset did, until the reader moves on
    std::unique_ptr<Ops> m_ops;
};

}  // namespace vardelle::ui
