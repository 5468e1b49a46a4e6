#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "program_fixture.h"

namespace vardelle::app {
namespace {

// A window closed, or the program ended, in the middle of a worker's run: no crash, no
// hang, no worker left behind, whatever step the worker had reached.
TEST_F(ProgramTest, ClosingDetailsWhileTheChapterListFills) {
    search_for(QString::fromUtf8("雾港"));
    ui::ReportList& results = *search_window().result_list();
    results.selectRow(0);
    for (int round = 0; round < 100; ++round) {
        ui::DetailsWindow* details = search_window().open_details();
        ASSERT_TRUE(details);
        // Let the worker get a varying way into the 2,345 chapters.
        QTest::qWait(round % 7);
        details->close();
        ASSERT_FALSE(search_window().details_window());
    }
    // The search window takes input again.
    search_for(QString::fromUtf8("雾港"));
    EXPECT_EQ(results.rowCount(), 1);
}

TEST_F(ProgramTest, QuittingWhileASearchIsListing) {
    m_program.reset();
    int ended_mid_run = 0;
    for (int round = 0; round < 100; ++round) {
        // With a pause per row, a run is always still listing when the program ends.
        scrape::WorkerPauses pauses = scrape::WorkerPauses::none();
        pauses.hit_row = std::chrono::milliseconds(2);
        pauses.chapter_row = std::chrono::milliseconds(1);
        auto program = std::make_unique<Program>(addresses(), pauses);
        SearchWindow& window = program->search_window();
        window.findChild<QLineEdit*>(QString::fromUtf8("编辑框_关键词"))
            ->setText(QString::fromUtf8("纪事"));
        QTest::mouseClick(window.findChild<QPushButton*>(QString::fromUtf8("按钮_搜索")),
                          Qt::LeftButton);
        if (round % 2 == 1) {
            // Also with a details window filling its list.
            ASSERT_TRUE(wait_until([&] { return window.result_list()->rowCount() > 0; }, kWaitMs));
            window.result_list()->selectRow(0);
            window.open_details();
        }
        QTest::qWait(round % 5);
        if (window.status_bar()->part_text(1) != QString::fromUtf8("搜索完成")) ++ended_mid_run;
        window.close();
        program.reset();
    }
    // The rounds really ended the program in the middle of a run (ten hits at 2 ms each).
    EXPECT_GT(ended_mid_run, 50);
}

}  // namespace
}  // namespace vardelle::app
