/*
 * Drives the whole program's search window against the sample site: the state and lone window at
 * start, the embedded skin and a program built without it, the fixed layout of buttons, list and
 * status bar, the rows and status parts a search fills, how the paging buttons and page number
 * move with each press, and the right-click menu that opens a book's details. Most tests use the
 * ProgramTest fixture, which starts a program for each test. The skinless test instead builds its
 * own Program aimed at a closed port's host.
 */
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>

#include "program_fixture.h"
#include "skin/loader/memory_module.h"
#include "tests/support/closed_port.h"

namespace vardelle::app {
namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

// The keyword box starts with text while the state's keyword is still empty, since the state only
// changes once a search runs.
TEST_F(ProgramTest, StartsWithEmptyStateAndTheSearchWindowAlone) {
    EXPECT_EQ(m_program->state().current_page(), 0);
    EXPECT_EQ(m_program->state().page_count(), 0);
    EXPECT_EQ(m_program->state().result_count(), 0u);
    EXPECT_EQ(m_program->state().search_keyword(), "");

    // Hidden top-level widgets are left out, so the count of one means the search window is the
    // only one shown.
    QWidgetList visible;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) visible.append(window);
    }
    ASSERT_EQ(visible.size(), 1);
    EXPECT_EQ(visible.front(), &search_window());
    EXPECT_EQ(search_window().windowTitle(), utf8("Vardelle小说下载阅读工具BYKobrith"));
    EXPECT_EQ(keyword_box()->text(), "Kobrith");
    EXPECT_TRUE(button("按钮_搜索")->isEnabled());
    // With no search yet there is no page to move between, so all four paging buttons start
    // disabled.
    for (const char* paging : {"按钮_首页", "按钮_下页", "按钮_上页", "按钮_尾页"}) {
        EXPECT_FALSE(button(paging)->isEnabled()) << paging;
    }
}

TEST_F(ProgramTest, StartUpDressesTheWindowsWithTheEmbeddedSkin) {
    // The skin library is mapped, and its attach routine has handed the skin back.
    EXPECT_NE(m_program->skin_module().base_address(), 0u);
    // A zero from find_export is taken as the export being absent from the mapped skin module.
    EXPECT_NE(m_program->skin_module().find_export("SkinH_AttachRes"), 0u);
    const QString style_sheet = qApp->styleSheet();
    // Only the first 200 characters of the sheet are printed on failure, to keep the message
    // short.
    EXPECT_TRUE(style_sheet.contains("QPushButton")) << style_sheet.left(200).toStdString();
    // The sheet reaches the windows: a button is drawn by the style-sheet style.
    EXPECT_EQ(QString(button("按钮_搜索")->style()->metaObject()->className()), "QStyleSheetStyle");
}

// A plain TEST, not the fixture: it needs a Program made with Skin::none, which the fixture does
// not build.
TEST(ProgramWithoutSkin, LeavesTheWindowsPlain) {
    const test::ClosedPort refusing;
    Program program({refusing.host(), "1", "http://" + refusing.host()},
                    scrape::WorkerPauses::none(), Skin::none);
    // A zero base address shows that no skin module was mapped at all.
    EXPECT_EQ(program.skin_module().base_address(), 0u);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_F(ProgramTest, SearchWindowLayout) {
    SearchWindow& window = search_window();
    EXPECT_EQ(window.size(), QSize(690, 421));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);

    struct Place {
        const char* name;
        QRect geometry;
        const char* text;
    };
    // Each place gives a button's geometry relative to its own parent, with the text it shows and
    // a 14-pixel font.
    for (const Place& place : {Place{"按钮_搜索", {254, 23, 64, 42}, "搜索"},
                               Place{"按钮_首页", {15, 28, 64, 32}, "首页"},
                               Place{"按钮_下页", {433, 32, 64, 32}, "下页"},
                               Place{"按钮_上页", {513, 32, 64, 32}, "上页"},
                               Place{"按钮_尾页", {592, 32, 64, 32}, "尾页"}}) {
        QPushButton* control = button(place.name);
        ASSERT_TRUE(control) << place.name;
        EXPECT_EQ(control->geometry(), place.geometry) << place.name;
        EXPECT_EQ(control->text(), utf8(place.text));
        EXPECT_EQ(control->font().pixelSize(), 14);
    }
    // The paging row reads 首页 下页 上页 尾页 from left to right on the window.
    const auto left = [&](const char* name) {
        // Positions are mapped to window coordinates because the buttons sit in different parents,
        // so their raw geometries cannot be compared.
        return button(name)->mapTo(&window, QPoint(0, 0)).x();
    };
    EXPECT_LT(left("按钮_首页"), left("按钮_下页"));
    EXPECT_LT(left("按钮_下页"), left("按钮_上页"));
    EXPECT_LT(left("按钮_上页"), left("按钮_尾页"));

    auto* search_box = window.findChild<QGroupBox*>(utf8("分组框1"));
    ASSERT_TRUE(search_box);
    EXPECT_EQ(search_box->title(), utf8("搜索区"));
    EXPECT_EQ(search_box->font().pixelSize(), 16);
    EXPECT_EQ(keyword_box()->geometry(), QRect(80, 24, 168, 40));
    EXPECT_EQ(window.findChild<QLabel*>(utf8("透明标签1"))->text(), utf8("关键词："));

    ui::ReportList& list = *window.result_list();
    EXPECT_EQ(list.geometry(), QRect(6, 93, 677, 283));
    // Each pair gives a column's header text and its width in pixels.
    const std::pair<const char*, int> columns[] = {
        {"序号", 50}, {"小说名称", 150}, {"小说作者", 100}, {"更新时间", 150}, {"最新章节", 200}};
    ASSERT_EQ(list.columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(list.horizontalHeaderItem(c)->text(), utf8(columns[c].first));
        EXPECT_EQ(list.columnWidth(c), columns[c].second);
    }
    EXPECT_TRUE(list.showGrid());
    EXPECT_TRUE(list.horizontalHeader()->sectionsMovable());
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(list.isSortingEnabled());

    ui::StatusBar& bar = *window.status_bar();
    ASSERT_EQ(bar.part_count(), 10);
    // Even parts hold labels and odd parts hold values, so status(3) is the page count, status(5)
    // the current page and status(7) the number of hits.
    const char* texts[] = {"状态", "",     "总页数", "",     "当前页数",
                           "",     "个数", "",       "作者", "Pellum-Kobrith"};
    for (int p = 0; p < 10; ++p) EXPECT_EQ(bar.part_text(p), utf8(texts[p])) << p;
    EXPECT_EQ(bar.geometry(), QRect(0, 401, 690, 20));
}

TEST_F(ProgramTest, SearchListsTheHitsWithTheirStatus) {
    search_for("Kobrith");
    ui::ReportList& list = *search_window().result_list();
    ASSERT_EQ(list.rowCount(), 10);
    const sample_site::Book& first = book_titled("星河书简");
    // Row numbers count from 1, not from the list index.
    EXPECT_EQ(list.cell_text(0, 0), "1");
    EXPECT_EQ(list.cell_text(0, 1), QString::fromStdString(first.title));
    EXPECT_EQ(list.cell_text(0, 2), QString::fromStdString(first.author));
    EXPECT_EQ(list.cell_text(0, 3), QString::fromStdString(first.update_time));
    EXPECT_FALSE(list.cell_text(0, 4).isEmpty());
    EXPECT_EQ(list.cell_text(9, 0), "10");

    // 25 hits: 2 pages (a page is counted only when it is full), page 1 shown.
    EXPECT_EQ(status(3), "2");
    EXPECT_EQ(status(5), "1");
    EXPECT_EQ(status(7), "25");
    EXPECT_EQ(m_program->state().page_count(), 2);
    // result_count is the number of rows on the page shown (10), while status(7) shows all 25
    // hits.
    EXPECT_EQ(m_program->state().result_count(), 10u);
    EXPECT_TRUE(button("按钮_搜索")->isEnabled());
    EXPECT_TRUE(button("按钮_下页")->isEnabled());

    // A second search replaces every row and entry.
    search_for(QString::fromUtf8("雾港"));
    // A single hit leaves exactly one row, so no row from the first search remains.
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.cell_text(0, 0), "1");
    EXPECT_EQ(list.cell_text(0, 1), QString::fromUtf8("雾港夜航"));
    EXPECT_EQ(status(7), "1");
    EXPECT_EQ(m_program->state().result_count(), 1u);
}

// One button press in a paging case, followed by the page and the button states expected after the
// run it starts.
struct PagingStep {
    const char* button;
    int page;
    bool first_previous_last;  // 首页, 上页 and 尾页 enabled
    bool next;
};

// A keyword, the page count its search must give, and the presses to make from page 1.
struct PagingCase {
    const char* name;
    const char* keyword;
    int page_count;
    std::vector<PagingStep> steps;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PagingCase& c, std::ostream* os) { *os << c.name; }

// Combines the program fixture with a PagingCase parameter, so each case starts from a fresh
// program.
class PagingTest : public ProgramTest, public testing::WithParamInterface<PagingCase> {};

TEST_P(PagingTest, ButtonsFollowThePage) {
    const PagingCase& c = GetParam();
    search_for(QString::fromUtf8(c.keyword));
    ASSERT_EQ(m_program->state().page_count(), c.page_count);
    // 下页 is enabled after a search even when the page count is 0, as in the few_hits cases.
    ASSERT_TRUE(button("按钮_下页")->isEnabled());
    for (const PagingStep& step : c.steps) {
        // The trace is set after the press, so it labels the checks for this step and not the
        // press itself.
        press_and_wait(step.button);
        SCOPED_TRACE(step.button);
        EXPECT_EQ(m_program->state().current_page(), step.page);
        EXPECT_EQ(status(5), QString::number(step.page));
        for (const char* name : {"按钮_首页", "按钮_上页", "按钮_尾页"}) {
            EXPECT_EQ(button(name)->isEnabled(), step.first_previous_last) << name;
        }
        EXPECT_EQ(button("按钮_下页")->isEnabled(), step.next);
        // Only a run on page 1 changes the page count.
        EXPECT_EQ(status(3), QString::number(c.page_count));
    }
}

// Traced: 九歌 has 9 hits, which is no full page, so the count is 0; 下页 goes to 2, 上页 goes to 1 and
// then 0, and 尾页 goes to the count, 0. For 纪事 the 123 pages allow 尾页 to reach 123, after which 下页
// is disabled. From page 1, 上页 gives 0 and then -1, and 搜索 returns to page 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PagingTest,
    testing::Values(
        // Nine hits, no whole page: next still works once, then 2 is not below 0.
        PagingCase{"few_hits",
                   "九歌",
                   0,
                   {{"按钮_下页", 2, true, false},
                    {"按钮_上页", 1, true, false},
                    {"按钮_上页", 0, true, false}}},
        PagingCase{"last_with_no_pages",
                   "九歌",
                   0,
                   {{"按钮_下页", 2, true, false}, {"按钮_尾页", 0, true, false}}},
        PagingCase{"many_pages",
                   "纪事",
                   123,
                   {{"按钮_下页", 2, true, true},
                    {"按钮_尾页", 123, true, false},
                    {"按钮_上页", 122, true, true},
                    {"按钮_首页", 1, true, true},
                    {"按钮_上页", 0, true, true},
                    {"按钮_上页", -1, true, true},
                    {"按钮_搜索", 1, true, true}}}),
    [](const testing::TestParamInfo<PagingCase>& info) { return info.param.name; });

// Row 2 is selected first because the click lands on no row, so the menu must act on the
// selection.
TEST_F(ProgramTest, RightClickAnywhereOffersTheDetails) {
    search_for("Kobrith");
    ui::ReportList& list = *search_window().result_list();
    list.selectRow(2);
    // Below the last row: the menu still comes, 3 pixels right of and below the pointer.
    const QPoint below_rows(40, list.viewport()->height() - 5);
    // A negative rowAt confirms the point lies below every row.
    ASSERT_LT(list.rowAt(below_rows.y()), 0);
    // The event is sent straight to the viewport, with its global position mapped from the
    // viewport, just as a real right-click would carry it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, below_rows,
                            list.viewport()->mapToGlobal(below_rows));
    QApplication::sendEvent(list.viewport(), &event);
    QMenu& menu = *search_window().result_menu();
    // wait_until runs the event loop until the menu is shown, instead of checking once straight
    // after the event.
    ASSERT_TRUE(wait_until([&] { return menu.isVisible(); }, kWaitMs));
    EXPECT_EQ(menu.pos(), list.viewport()->mapToGlobal(below_rows) + QPoint(3, 3));
    // "查看" first; the shelf's item comes after it.
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions().front()->text(), utf8("查看"));
    EXPECT_EQ(menu.actions().back()->text(), utf8("书架…"));
    // Triggering 查看 opens the details of the selected row, since no row lies under the pointer.
    menu.actions().front()->trigger();
    menu.close();
    ui::DetailsWindow* details = search_window().details_window();
    ASSERT_TRUE(details);
    // The book is looked up by the title shown in row 2, so the check does not depend on the order
    // of the hits.
    const sample_site::Book& third = book_titled(list.cell_text(2, 1).toUtf8().constData());
    EXPECT_TRUE(wait_until(
        [&] {
            // The title is awaited because it only matches once the details window has been filled
            // for that book.
            return details->windowTitle() ==
                   utf8("《") + QString::fromStdString(third.title) + utf8("》的详情");
        },
        kWaitMs));
    // Closed here so the details window does not outlast the test.
    details->close();
}

}  // namespace
}  // namespace vardelle::app
