// What assistive technology reads from the windows (names from labels, the status parts),
// the tab order, focus that shows under the skin, and a status part that shows its text
// whole.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "program_fixture.h"
#include "ui/shelf_window.h"

namespace vardelle::app {
namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

QAccessibleInterface* accessible(QObject* object) {
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

QString accessible_name(QObject* object) {
    QAccessibleInterface* interface = accessible(object);
    return interface ? interface->text(QAccessible::Name) : QStringLiteral("<none>");
}

bool activate(QWidget& window) {
    window.activateWindow();
    return wait_until([&] { return QApplication::activeWindow() == &window; }, kWaitMs);
}

struct Named {
    const char* object;
    const char* name;
    QAccessible::Role role;
};

void expect_names(QWidget& window, std::initializer_list<Named> controls) {
    for (const Named& control : controls) {
        SCOPED_TRACE(control.object);
        auto* widget = window.findChild<QWidget*>(utf8(control.object));
        ASSERT_TRUE(widget);
        QAccessibleInterface* interface = accessible(widget);
        ASSERT_TRUE(interface);
        EXPECT_EQ(interface->text(QAccessible::Name), utf8(control.name));
        EXPECT_EQ(interface->role(), control.role);
    }
}

// The label that names `control` is also reported as its label.
void expect_labelled_by(QWidget& window, const char* control, const char* label) {
    QAccessibleInterface* controlled = accessible(window.findChild<QWidget*>(utf8(control)));
    QAccessibleInterface* labelling = accessible(window.findChild<QLabel*>(utf8(label)));
    ASSERT_TRUE(controlled && labelling) << control;
    bool found = false;
    for (const auto& [other, relation] : controlled->relations(QAccessible::Label)) {
        found = found || other->object() == labelling->object();
    }
    EXPECT_TRUE(found) << control << " labelled by " << label;
}

// Each part of a status bar is a child of the bar that reads as its text.
void expect_parts_readable(ui::StatusBar& bar) {
    QAccessibleInterface* interface = accessible(&bar);
    ASSERT_TRUE(interface);
    EXPECT_EQ(interface->role(), QAccessible::StatusBar);
    EXPECT_EQ(interface->text(QAccessible::Name), utf8("状态栏"));
    ASSERT_EQ(interface->childCount(), bar.part_count());
    for (int part = 0; part < bar.part_count(); ++part) {
        QAccessibleInterface* child = interface->child(part);
        ASSERT_TRUE(child) << part;
        EXPECT_EQ(child->role(), QAccessible::StaticText) << part;
        EXPECT_EQ(child->text(QAccessible::Name), bar.part_text(part)) << part;
    }
}

TEST_F(ProgramTest, SearchWindowControlsAreNamedAfterTheirLabels) {
    search_for("Kobrith");
    expect_names(search_window(), {
                                      {"编辑框_关键词", "关键词", QAccessible::EditableText},
                                      {"按钮_搜索", "搜索", QAccessible::Button},
                                      {"按钮_首页", "首页", QAccessible::Button},
                                      {"按钮_下页", "下页", QAccessible::Button},
                                      {"按钮_上页", "上页", QAccessible::Button},
                                      {"按钮_尾页", "尾页", QAccessible::Button},
                                      {"超级列表框1", "搜索结果", QAccessible::Table},
                                  });
    expect_labelled_by(search_window(), "编辑框_关键词", "透明标签1");
    // The keyword itself is the box's value.
    EXPECT_EQ(accessible(keyword_box())->text(QAccessible::Value), "Kobrith");

    // A row's cells read as their texts.
    QAccessibleTableInterface* table = accessible(search_window().result_list())->tableInterface();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 10);
    QAccessibleInterface* cell = table->cellAt(0, 1);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->text(QAccessible::Name), search_window().result_list()->cell_text(0, 1));

    // The window is a window, named by its caption.
    QAccessibleInterface* window = accessible(&search_window());
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), search_window().windowTitle());

    ui::StatusBar& bar = *search_window().status_bar();
    EXPECT_EQ(bar.part_text(1), utf8("搜索完成"));
    expect_parts_readable(bar);
}

TEST_F(ProgramTest, DetailsAndReaderControlsAreNamedAfterTheirLabels) {
    search_for(QString::fromUtf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_TRUE(details);
    expect_names(*details, {
                               {"编辑框_小说名称", "小说名称", QAccessible::EditableText},
                               {"编辑框_小说作者", "小说作者", QAccessible::EditableText},
                               {"编辑框_小说类型", "小说类型", QAccessible::EditableText},
                               {"超级列表框1", "章节列表", QAccessible::Table},
                           });
    expect_labelled_by(*details, "编辑框_小说名称", "透明标签1");
    expect_labelled_by(*details, "编辑框_小说作者", "透明标签2");
    expect_labelled_by(*details, "编辑框_小说类型", "透明标签3");
    EXPECT_EQ(accessible(details)->role(), QAccessible::Window);
    ui::StatusBar& bar = *details->findChild<ui::StatusBar*>();
    EXPECT_EQ(bar.part_text(1), utf8("章节获取完成"));
    expect_parts_readable(bar);

    open_chapter(*details, 0);
    ui::ReaderWindow* reader = details->reader_window();
    ASSERT_TRUE(reader);
    EXPECT_EQ(accessible(reader)->role(), QAccessible::Window);
    expect_names(*reader, {
                              {"编辑框_文本", "正文", QAccessible::EditableText},
                              {"组合框1", "字体", QAccessible::ComboBox},
                          });
    EXPECT_EQ(accessible_name(reader->findChild<QWidget*>(utf8("颜色选择器1"))), utf8("颜色"));
    expect_labelled_by(*reader, "组合框1", "透明标签4");
    // The text area's value is the chapter.
    auto* text = reader->findChild<QPlainTextEdit*>(utf8("编辑框_文本"));
    EXPECT_EQ(accessible(text)->textInterface()->text(0, 20), text->toPlainText().left(20));
    details->close();
}

TEST_F(ProgramTest, TheShelfReadsAsATableOfBooks) {
    search_for(QString::fromUtf8("雾港"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_TRUE(details);
    // The whole list seen, so that the shelf knows the book's count.
    ASSERT_TRUE(wait_until([&] { return details->download_action()->isEnabled(); }));
    open_chapter(*details, 2);
    ASSERT_TRUE(details->reader_window());
    details->close();
    ui::ShelfWindow* shelf = search_window().open_shelf();
    ASSERT_TRUE(shelf);
    ASSERT_TRUE(wait_until([&] { return shelf->has_listed(); }));
    EXPECT_EQ(accessible(shelf)->role(), QAccessible::Window);
    EXPECT_EQ(accessible_name(shelf), utf8("书架"));
    expect_names(*shelf, {{"书架列表", "书架", QAccessible::Table}});

    // Each column says what it holds, and the row's cells read as the list shows them.
    // (Not through a cell's columnHeaderCells(): Qt makes those anew and never frees them.)
    QAccessibleTableInterface* table = accessible(shelf->book_list())->tableInterface();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 1);
    ASSERT_EQ(table->columnCount(), 6);
    const char* const headers[] = {"书名", "作者", "来源", "读到", "上次阅读", "新章节"};
    for (int column = 0; column < 6; ++column) {
        QAccessibleInterface* cell = table->cellAt(0, column);
        ASSERT_TRUE(cell) << column;
        EXPECT_EQ(cell->text(QAccessible::Name), shelf->book_list()->cell_text(0, column));
        EXPECT_EQ(table->columnDescription(column), utf8(headers[column]));
    }
    EXPECT_EQ(table->cellAt(0, ui::ShelfWindow::title_column)->text(QAccessible::Name),
              utf8("雾港夜航"));
    EXPECT_EQ(table->cellAt(0, ui::ShelfWindow::chapter_column)->text(QAccessible::Name),
              utf8("第 3 / 2345 章"));
    expect_parts_readable(*shelf->status_bar());
}

class TabOrderTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // Every paging button enabled the way a user gets there: a search with many
        // pages, then the next page.
        search_for(QString::fromUtf8("纪事"));
        press_and_wait("按钮_下页");
        ASSERT_TRUE(activate(search_window()));
    }
    // Presses `key` where the focus is, and answers where it went.
    QString press(Qt::Key key) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return QStringLiteral("<no focus>");
        QTest::keyClick(focus, key);
        focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QStringLiteral("<no focus>");
    }
};

const char* const kTabStops[] = {"编辑框_关键词", "按钮_搜索", "按钮_首页",  "按钮_下页",
                                 "按钮_上页",     "按钮_尾页", "超级列表框1"};

TEST_F(TabOrderTest, TabVisitsTheEditBoxTheFiveButtonsAndTheListAndComesRound) {
    for (const char* name : {"按钮_首页", "按钮_下页", "按钮_上页", "按钮_尾页"}) {
        ASSERT_TRUE(button(name)->isEnabled()) << name;
    }
    keyword_box()->setFocus(Qt::OtherFocusReason);
    const int stops = static_cast<int>(std::size(kTabStops));
    for (int i = 1; i <= stops; ++i) {
        EXPECT_EQ(press(Qt::Key_Tab), utf8(kTabStops[i % stops])) << i;
    }
    for (int i = stops - 1; i >= 0; --i) {
        EXPECT_EQ(press(Qt::Key_Backtab), utf8(kTabStops[i])) << i;
    }
}

TEST_F(TabOrderTest, TabLeavesTheListFromAnyRow) {
    search_window().result_list()->selectRow(4);
    search_window().result_list()->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(press(Qt::Key_Tab), utf8("编辑框_关键词"));
}

// Under the skin a focused control looks different from the same control unfocused.
TEST_F(TabOrderTest, TheFocusedControlShowsItUnderTheSkin) {
    ASSERT_FALSE(qApp->styleSheet().isEmpty());
    for (const char* name : kTabStops) {
        SCOPED_TRACE(name);
        auto* control = search_window().findChild<QWidget*>(utf8(name));
        ASSERT_TRUE(control);
        // The focus elsewhere first: on the control before it, or after it for the first.
        QWidget* other =
            control == keyword_box() ? static_cast<QWidget*>(button("按钮_搜索")) : keyword_box();
        other->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(wait_until([&] { return other->hasFocus(); }, kWaitMs));
        const QImage unfocused = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(wait_until([&] { return control->hasFocus(); }, kWaitMs));
        const QImage focused = control->grab().toImage();
        EXPECT_NE(focused, unfocused);
    }
}

// "Pellum-Kobrith" in the last part of the search window's bar, at 16 pixels in the 110
// pixels the other parts leave it, with and without the skin.
class AuthorPartTest : public testing::TestWithParam<Skin> {};

TEST_P(AuthorPartTest, ShowsTheNameWhole) {
    Program program({"127.0.0.1:9", "1", "http://127.0.0.1:9"}, scrape::WorkerPauses::none(),
                    GetParam());
    ui::StatusBar& bar = *program.search_window().status_bar();
    auto* part = bar.findChild<QLabel*>(QStringLiteral("part9"));
    ASSERT_TRUE(part);
    ASSERT_TRUE(wait_until([&] { return part->width() == 110; }, kWaitMs)) << part->width();
    EXPECT_EQ(part->text(), "Pellum-Kobrith");
    EXPECT_EQ(part->font().pixelSize(), 16);
    EXPECT_EQ(part->x() + part->width(), bar.width());

    // Where QLabel starts a left-aligned line, and where this one ends.
    const QRect contents = part->contentsRect();
    const int text_left = contents.left() + part->margin() + std::max(part->indent(), 0);
    const int text_width = part->fontMetrics().horizontalAdvance(part->text());
    EXPECT_LE(text_left + text_width, contents.right() + 1 - part->margin())
        << "text from " << text_left << ", " << text_width << " wide, in contents "
        << contents.left() << ".." << contents.right();
    // The other parts keep their widths.
    const int widths[] = {50, 100, 80, 50, 100, 50, 50, 50, 50};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(bar.findChild<QLabel*>(QStringLiteral("part%1").arg(i))->width(), widths[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, AuthorPartTest, testing::Values(Skin::embedded, Skin::none),
                         [](const testing::TestParamInfo<Skin>& info) {
                             return info.param == Skin::embedded ? "skinned" : "plain";
                         });

}  // namespace
}  // namespace vardelle::app
