// The windows from the keyboard: Enter in the keyword box, Enter and the menu keys on
// the lists, and the reader's keys for the next and the previous chapter, pressed in the
// real windows.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include "program_fixture.h"

namespace vardelle::app {
namespace {

// Two overloads so that both string literals and the sample library's std::string names become
// QStrings; QString::fromStdString also reads its bytes as UTF-8, so both decode the same way.
QString utf8(const char* text) { return QString::fromUtf8(text); }
QString utf8(const std::string& text) { return QString::fromStdString(text); }

// Makes `window` the active window, as a click on it would; keys go to active windows
// only.
bool activate(QWidget& window) {
    window.activateWindow();
    // Returns false on a timeout instead of asserting, so helpers that must return a value, such
    // as details_with_focused_chapters, can report a failure to their caller.
    return wait_until([&] { return QApplication::activeWindow() == &window; }, kWaitMs);
}

// One parameter of the keyed tests: name labels the test instance and its printouts, and key with
// modifiers is what QTest::keyClick sends.
struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// GoogleTest finds this overload by argument-dependent lookup in this namespace and uses it to
// print a Key parameter in failure messages, instead of dumping its bytes.
void PrintTo(const Key& key, std::ostream* os) { *os << key.name; }

// The keypad's Enter carries KeypadModifier, as a real press on the keypad does, so both the main
// Return key and the keypad key are covered.
const Key kEnterKeys[] = {{"return", Qt::Key_Return, Qt::NoModifier},
                          {"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier}};
// The context-menu key and Shift+F10, the two keyboard ways to ask for a context menu; every test
// fed from this table expects both to act alike.
const Key kMenuKeys[] = {{"menu_key", Qt::Key_Menu, Qt::NoModifier},
                         {"shift_f10", Qt::Key_F10, Qt::ShiftModifier}};

// Name generator for INSTANTIATE_TEST_SUITE_P; GoogleTest accepts only letters, digits and
// underscores here, which is why the names are written as return, keypad_enter and so on.
std::string key_name(const testing::TestParamInfo<Key>& info) { return info.param.name; }

// The menu opened from the keyboard lies just below the selected row, within the list.
void expect_menu_at_row(QMenu& menu, ui::ReportList& list, int row) {
    ASSERT_TRUE(wait_until([&] { return menu.isVisible(); }, kWaitMs));
    const QRect row_place = list.visualRect(list.model()->index(row, 0));
    // The row is in viewport coordinates; this fails when the key opened the menu without first
    // scrolling the selected row into view.
    ASSERT_TRUE(list.viewport()->rect().intersects(row_place)) << "row scrolled into view";
    const QPoint below_row = list.viewport()->mapToGlobal(row_place.bottomLeft());
    // QRect::bottomLeft gives the last pixel row inside the rectangle, so one more is the first
    // pixel below it: a row at y 40 with height 20 has bottom 59, and the menu must start at 60.
    EXPECT_EQ(menu.pos().y(), below_row.y() + 1);
    // The viewport's rectangle in screen coordinates; the menu's top-left corner must fall inside
    // it, which keeps the menu from sitting outside the list.
    const QRect list_on_screen(list.viewport()->mapToGlobal(QPoint(0, 0)), list.viewport()->size());
    EXPECT_TRUE(list_on_screen.contains(menu.pos())) << menu.pos().x() << "," << menu.pos().y();
    // Closed here so that no open popup takes the keys meant for the checks that follow.
    menu.close();
}

class EnterInKeywordBox : public ProgramTest, public testing::WithParamInterface<Key> {};

TEST_P(EnterInKeywordBox, PressesTheSearchButton) {
    ASSERT_TRUE(activate(search_window()));
    QLineEdit& keyword = *keyword_box();
    keyword.setFocus();
    keyword.setText(utf8("雾港"));
    QTest::keyClick(&keyword, GetParam().key, GetParam().modifiers);
    // The button's own steps, at once: page 1, next page enabled.
    EXPECT_EQ(m_program->state().current_page(), 1);
    EXPECT_TRUE(button("按钮_下页")->isEnabled());
    // Results arrive later, so the test waits for all three signs together: the finished status,
    // the search button enabled again, and one result row.
    ASSERT_TRUE(wait_until(
        [&] {
            return status(1) == utf8("搜索完成") && button("按钮_搜索")->isEnabled() &&
                   search_window().result_list()->rowCount() == 1;
        },
        kWaitMs));
    EXPECT_EQ(search_window().result_list()->cell_text(0, 1), utf8("雾港夜航"));
    // Pressing Enter must leave the typed keyword in the box.
    EXPECT_EQ(keyword.text(), utf8("雾港"));
}

TEST_P(EnterInKeywordBox, DoesNothingWhileTheSearchButtonIsDisabled) {
    ASSERT_TRUE(activate(search_window()));
    // As a run in progress leaves it.
    button("按钮_搜索")->setEnabled(false);
    keyword_box()->setFocus();
    QTest::keyClick(keyword_box(), GetParam().key, GetParam().modifiers);
    // Page 0 shows that no search was started.
    EXPECT_EQ(m_program->state().current_page(), 0);
    EXPECT_FALSE(button("按钮_下页")->isEnabled());
    // Enabled again, the same key searches.
    button("按钮_搜索")->setEnabled(true);
    QTest::keyClick(keyword_box(), GetParam().key, GetParam().modifiers);
    EXPECT_EQ(m_program->state().current_page(), 1);
    EXPECT_TRUE(wait_until([&] { return status(1) == utf8("搜索完成"); }, kWaitMs));
}

// Each test in EnterInKeywordBox runs once for each Enter key, with the key's name appended to the
// test name.
INSTANTIATE_TEST_SUITE_P(Keys, EnterInKeywordBox, testing::ValuesIn(kEnterKeys), key_name);

// A key on one of the lists, run once for each key that should do the same.
class ListKeyTest : public ProgramTest, public testing::WithParamInterface<Key> {
protected:
    // The details window opened, for the hit in `row` of the search results; closes it.
    void expect_details_of_row(ui::ReportList& list, int row) {
        ui::DetailsWindow* details = search_window().details_window();
        ASSERT_TRUE(details);
        // The title is read from column 1 of the row before the wait, because the details window
        // sets its title only after it has loaded.
        const QString title = list.cell_text(row, 1);
        EXPECT_TRUE(wait_until(
            [&] { return details->windowTitle() == utf8("《") + title + utf8("》的详情"); },
            kWaitMs));
        // Closed so that the next opening is checked on a fresh window.
        details->close();
    }

    // The details window of 雾港夜航 with its chapter list focused; null when it did not
    // open or could not be made active.
    ui::DetailsWindow* details_with_focused_chapters() {
        search_for(utf8("雾港"));
        ui::DetailsWindow* details = open_details(0);
        // Returns null instead of asserting, because ASSERT_* only returns from a function that
        // returns void; callers ASSERT_TRUE on the result.
        if (!details || !activate(*details)) return nullptr;
        details->chapter_list()->setFocus();
        return details;
    }
};

class EnterOnAList : public ListKeyTest {};

TEST_P(EnterOnAList, OnAHitOpensItsDetails) {
    search_for("Kobrith");
    ASSERT_TRUE(activate(search_window()));
    ui::ReportList& list = *search_window().result_list();
    list.setFocus();
    // No row selected: nothing opens.
    QTest::keyClick(&list, GetParam().key, GetParam().modifiers);
    // Enter with no selected row opens no details window.
    EXPECT_FALSE(search_window().details_window());

    list.selectRow(3);
    QTest::keyClick(&list, GetParam().key, GetParam().modifiers);
    expect_details_of_row(list, 3);
}

TEST_P(EnterOnAList, OnAChapterOpensItInTheReader) {
    ui::DetailsWindow* details = details_with_focused_chapters();
    ASSERT_TRUE(details);
    ui::ReportList& chapters = *details->chapter_list();
    chapters.selectRow(4);
    // Requests are counted from here, so only the fetches made by this key press are compared.
    const std::size_t fetched = site().chapter_requests().size();
    QTest::keyClick(&chapters, GetParam().key, GetParam().modifiers);
    ui::ReaderWindow* reader = details->reader_window();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->windowTitle(), utf8("《") + chapters.cell_text(4, 1) + utf8("》在线阅读"));
    // As a double-click: the first opening shows the chapter twice.
    EXPECT_EQ(site().chapter_requests().size(), fetched + 2);

    // Once the reader is open, the next chapter replaces it there.
    ASSERT_TRUE(activate(*details));
    chapters.selectRow(9);
    QTest::keyClick(&chapters, GetParam().key, GetParam().modifiers);
    // The same reader object shows the new chapter, and that opening costs one fetch, not two.
    EXPECT_EQ(details->reader_window(), reader);
    EXPECT_EQ(reader->windowTitle(), utf8("《") + chapters.cell_text(9, 1) + utf8("》在线阅读"));
    EXPECT_EQ(site().chapter_requests().size(), fetched + 3);
    details->close();
}

INSTANTIATE_TEST_SUITE_P(Keys, EnterOnAList, testing::ValuesIn(kEnterKeys), key_name);

class MenuKeyOnAList : public ListKeyTest {};

TEST_P(MenuKeyOnAList, OpensTheHitMenuAtTheSelectedRow) {
    search_for("Kobrith");
    ASSERT_TRUE(activate(search_window()));
    ui::ReportList& list = *search_window().result_list();
    list.setFocus();
    list.selectRow(6);
    // The menu object exists before it is shown, so it is taken before the key press and then
    // checked for visibility.
    QMenu& menu = *search_window().result_menu();
    QTest::keyClick(&list, GetParam().key, GetParam().modifiers);
    expect_menu_at_row(menu, list, 6);
    // Its item does what it does from the mouse.
    menu.actions().front()->trigger();
    expect_details_of_row(list, 6);
}

TEST_P(MenuKeyOnAList, OpensTheChapterMenuAtARowScrolledOutOfView) {
    ui::DetailsWindow* details = details_with_focused_chapters();
    ASSERT_TRUE(details);
    ui::ReportList& chapters = *details->chapter_list();
    chapters.selectRow(1500);
    // Scrolling to the top after selecting row 1500 puts the selected row out of view; the
    // ASSERT_FALSE below confirms this precondition, so expect_menu_at_row proves that the key
    // scrolled the row back into view.
    chapters.scrollToTop();
    ASSERT_FALSE(chapters.viewport()->rect().intersects(
        chapters.visualRect(chapters.model()->index(1500, 0))));
    QTest::keyClick(&chapters, GetParam().key, GetParam().modifiers);
    expect_menu_at_row(*details->chapter_menu(), chapters, 1500);
    details->close();
}

TEST_P(MenuKeyOnAList, WithNoRowSelectedOpensAtTheListsCorner) {
    search_for("Kobrith");
    ASSERT_TRUE(activate(search_window()));
    ui::ReportList& list = *search_window().result_list();
    list.setFocus();
    list.clearSelection();
    QMenu& menu = *search_window().result_menu();
    QTest::keyClick(&list, GetParam().key, GetParam().modifiers);
    ASSERT_TRUE(wait_until([&] { return menu.isVisible(); }, kWaitMs));
    // With nothing selected, the corner is the list widget's own top-left, not its viewport's, so
    // any frame or header offset is part of the expected position.
    EXPECT_EQ(menu.pos(), list.mapToGlobal(QPoint(0, 0)));
    menu.close();
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuKeyOnAList, testing::ValuesIn(kMenuKeys), key_name);

TEST_F(ProgramTest, MenuKeyOnTheKeywordBoxLeavesTheListMenuClosed) {
    search_for("Kobrith");
    ASSERT_TRUE(activate(search_window()));
    search_window().result_list()->selectRow(0);
    keyword_box()->setFocus();
    // A result row is selected, yet both menu keys pressed in the keyword box leave the list's
    // menu closed: the keys open it only when the list has the focus.
    for (const Key& key : kMenuKeys) QTest::keyClick(keyword_box(), key.key, key.modifiers);
    EXPECT_FALSE(search_window().result_menu()->isVisible());
}

// The reader's keys for the next and the previous chapter of the details window's list.
class ChapterKeysTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        search_for(utf8("雾港"));
        // An ASSERT in SetUp ends the test before its body, so the tests can rely on m_details
        // being set.
        m_details = open_details(0);
        ASSERT_TRUE(m_details);
    }
    void TearDown() override {
        // m_details is a QPointer, so a window already destroyed reads as null and close is
        // skipped.
        if (m_details) m_details->close();
        ProgramTest::TearDown();
    }

    // Opens chapter row `row` by a double-click and makes the reader the active window,
    // with the focus in its text.
    void open_reader_at(int row) {
        open_chapter(*m_details, row);
        m_reader = m_details->reader_window();
        ASSERT_TRUE(m_reader);
        ASSERT_TRUE(activate(*m_reader));
        // The focus goes to the text so that the chapter keys reach the reader as the user would
        // send them.
        text_area().setFocus();
    }
    QPlainTextEdit& text_area() {
        return *m_reader->findChild<QPlainTextEdit*>(utf8("编辑框_文本"));
    }
    const sample_site::Book& book() const { return book_titled("雾港夜航"); }
    // Rows count from 0 and chapters from 1: row 10 shows chapter 11's name.
    QString chapter_caption(int row) const {
        return utf8("《") + utf8(site().library().chapter_name(book(), row + 1)) +
               utf8("》在线阅读");
    }
    // For a book with id N, row 10 gives /book/N/11.html, the request expected when that chapter
    // is fetched.
    std::string chapter_path(int row) const {
        return "/book/" + std::to_string(book().id) + "/" + std::to_string(row + 1) + ".html";
    }
    int selected_chapter() const { return m_details->chapter_list()->selected_row(); }

    QPointer<ui::DetailsWindow> m_details;
    QPointer<ui::ReaderWindow> m_reader;
};

struct ChapterKey {
    Key key;
    int step;  // +1: next chapter, -1: previous
};

// The order matters: from row 10 the loop visits 11, 12, 11 and back to 10, and
// NothingHappensPastEitherEnd takes entries 2 and 3 as the backward keys and 0 and 1 as the
// forward keys.
const ChapterKey kChapterKeys[] = {
    {{"ctrl_page_down", Qt::Key_PageDown, Qt::ControlModifier}, +1},
    {{"alt_right", Qt::Key_Right, Qt::AltModifier}, +1},
    {{"ctrl_page_up", Qt::Key_PageUp, Qt::ControlModifier}, -1},
    {{"alt_left", Qt::Key_Left, Qt::AltModifier}, -1},
};

TEST_F(ChapterKeysTest, EachKeyShowsTheNeighbouringChapterWithOneFetch) {
    open_reader_at(10);
    // Choices made in the reader stay, as when a row is chosen in the details window.
    m_reader->set_text_font_size(40);
    const QColor chosen(200, 180, 120);
    // The font size and background are set once, before any key is pressed, and every step then
    // checks that they survive the chapter change.
    m_reader->set_text_background(chosen);
    int row = 10;
    for (const ChapterKey& key : kChapterKeys) {
        SCOPED_TRACE(key.key.name);
        const std::size_t fetched = site().chapter_requests().size();
        QTest::keyClick(&text_area(), key.key.key, key.key.modifiers);
        row += key.step;
        EXPECT_EQ(selected_chapter(), row);
        EXPECT_EQ(m_reader->windowTitle(), chapter_caption(row));
        EXPECT_EQ(m_reader->findChild<QLabel*>(utf8("透明标签1"))->text(), chapter_caption(row));
        const std::vector<std::string> requests = site().chapter_requests();
        // Exactly one fetch for each key press, unlike the double-click opening, which fetches
        // twice.
        ASSERT_EQ(requests.size(), fetched + 1);
        EXPECT_EQ(requests.back(), chapter_path(row));
        const std::vector<std::string> paragraphs =
            site().library().chapter_paragraphs(book(), row + 1);
        // Only the first paragraph is checked, which is enough to tell the new chapter's text from
        // the previous one's.
        EXPECT_TRUE(text_area().toPlainText().contains(utf8(paragraphs.front())));
        EXPECT_EQ(text_area().font().pointSize(), 40);
        EXPECT_EQ(m_reader->text_background(), chosen);
        EXPECT_EQ(m_details->reader_window(), m_reader);
    }
}

TEST_F(ChapterKeysTest, NothingHappensPastEitherEnd) {
    const int last = m_details->chapter_list()->rowCount() - 1;
    struct End {
        int row;
        std::vector<ChapterKey> keys;
    };
    for (const End& end : {End{0, {kChapterKeys[2], kChapterKeys[3]}},
                           End{last, {kChapterKeys[0], kChapterKeys[1]}}}) {
        // Opening the reader again at the second end reuses the same details window, and possibly
        // the same reader.
        open_reader_at(end.row);
        const QString text = text_area().toPlainText();
        for (const ChapterKey& key : end.keys) {
            SCOPED_TRACE(key.key.name);
            const std::size_t fetched = site().chapter_requests().size();
            QTest::keyClick(&text_area(), key.key.key, key.key.modifiers);
            EXPECT_EQ(selected_chapter(), end.row);
            EXPECT_EQ(m_reader->windowTitle(), chapter_caption(end.row));
            // Unchanged text, together with an unchanged request count, shows that no chapter was
            // loaded.
            EXPECT_EQ(text_area().toPlainText(), text);
            EXPECT_EQ(site().chapter_requests().size(), fetched);
        }
    }
}

TEST_F(ChapterKeysTest, TheTextsOwnKeysStillMoveTheCursor) {
    open_reader_at(20);
    const std::size_t fetched = site().chapter_requests().size();
    QTextCursor start = text_area().textCursor();
    // Starting at the very beginning means each movement key can only move the cursor forward, so
    // a greater position proves the text handled the key.
    start.movePosition(QTextCursor::Start);
    text_area().setTextCursor(start);
    struct Move {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Move& move :
         {Move{Qt::Key_Right, Qt::NoModifier}, Move{Qt::Key_PageDown, Qt::NoModifier},
          Move{Qt::Key_End, Qt::ControlModifier}}) {
        const int before = text_area().textCursor().position();
        QTest::keyClick(&text_area(), move.key, move.modifiers);
        EXPECT_GT(text_area().textCursor().position(), before) << move.key;
    }
    EXPECT_EQ(selected_chapter(), 20);
    // Plain Right and PageDown and Ctrl+End must stay with the text: the selected chapter is
    // unchanged and nothing was fetched.
    EXPECT_EQ(site().chapter_requests().size(), fetched);
}

TEST_F(ChapterKeysTest, WorkWhileTheFontDropDownHasTheFocus) {
    open_reader_at(5);
    auto* sizes = m_reader->findChild<QWidget*>(utf8("组合框1"));
    ASSERT_TRUE(sizes);
    sizes->setFocus();
    // A drop-down could keep Ctrl+PageDown for itself; the chapter key must still move from row 5
    // to row 6.
    QTest::keyClick(sizes, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(selected_chapter(), 6);
    EXPECT_EQ(m_reader->windowTitle(), chapter_caption(6));
}

}  // namespace
}  // namespace vardelle::app
