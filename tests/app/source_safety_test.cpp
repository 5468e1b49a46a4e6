// Book files name where they came from, and anyone can write a file: a source that is no
// page of the site sends no request anywhere, from the shelf's check or from its update.

#include <QFile>
#include <QTemporaryDir>

#include "program_fixture.h"
#include "tests/book/test_files.h"
#include "tests/support/loopback_server.h"
#include "ui/book_window.h"
#include "ui/download_window.h"
#include "ui/shelf_window.h"

namespace vardelle::app {
namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

class SourceSafetyTest : public ProgramTest {
protected:
    // Another host as far as the program may know, though on loopback as the site is:
    // it lists chapters, so that a check that reached it would count them.
    void SetUp() override {
        ProgramTest::SetUp();
        m_other.fallback([](const test::RecordedRequest&) {
            return test::Reply::with_status(
                200,
                "<dl><dd><a href=\"/1.html\">1</a></dd><dd><a href=\"/2.html\">2</a></dd></dl>");
        });
    }

    // A book of ours that names `source`, read once so that it joins the shelf.
    void shelve(const QString& path, book::BookFormat format, const std::string& source) {
        using Chapter = book::test_support::WrittenChapter;
        ASSERT_EQ(
            book::test_support::write_book_file(QFile::encodeName(path).toStdString(), format,
                                                {"远方来信", "某人", "杂记", source},
                                                std::vector<Chapter>{{"第1章", "    正文\r\n"}}),
            "");
        ui::BookWindow* window = search_window().open_book(path);
        ASSERT_NE(window, nullptr);
        // A source that is no page of the site is none: nothing to bring up to date from.
        EXPECT_FALSE(window->can_update());
        window->chapter_list()->selectRow(0);
        window->open_selected_chapter();
        window->close();
    }

    test::LoopbackServer m_other;
    QTemporaryDir m_folder;
};

TEST_F(SourceSafetyTest, TheShelfAsksNoOtherHostForTheChaptersOfABook) {
    // Appended to the site's address, "@host:port/…" makes the site's host the user part
    // of an address on another host.
    const std::string other = "@127.0.0.1:" + std::to_string(m_other.port());
    shelve(m_folder.filePath("a.txt"), book::BookFormat::txt_utf8, other + "/txt");
    shelve(m_folder.filePath("a.epub"), book::BookFormat::epub, other + "/epub");
    shelve(m_folder.filePath("b.txt"), book::BookFormat::txt_gbk,
           "http://localhost:" + std::to_string(m_other.port()) + "/book/1/");

    QApplication::setActiveWindow(&search_window());
    QTest::keyClick(&search_window(), Qt::Key_B, Qt::ControlModifier);
    ui::ShelfWindow* shelf = search_window().shelf_window();
    ASSERT_NE(shelf, nullptr);
    ASSERT_TRUE(wait_until([&] { return shelf->has_listed(); }));
    ASSERT_EQ(shelf->book_list()->rowCount(), 3);
    // The check, which starts with the list, has nothing of theirs to ask for: their rows
    // say nothing of new chapters, as for a file that names no source.
    ASSERT_TRUE(wait_until([&] { return !shelf->check_running(); }));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(shelf->book_list()->cell_text(row, ui::ShelfWindow::news_column), QString());
    }
    EXPECT_TRUE(m_other.requests().empty());

    // Nor does bringing one up to date from the shelf.
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const std::string path = shelf->books()[static_cast<std::size_t>(row)].path;
        const std::string before = book::test_support::read_file(path);
        shelf->book_list()->selectRow(row);
        const auto windows = search_window().download_windows().size();
        shelf->update_selected();
        const auto opened = search_window().download_windows();
        ASSERT_EQ(opened.size(), windows + 1);
        ui::DownloadWindow* update = opened.back();
        ASSERT_TRUE(
            wait_until([&] { return !update->running() && !update->summary_text().isEmpty(); }));
        EXPECT_TRUE(update->summary_text().contains(utf8("不是本站的网址")))
            << update->summary_text().toStdString();
        EXPECT_EQ(book::test_support::read_file(path), before);
        update->close();
    }
    EXPECT_TRUE(m_other.requests().empty());
}

}  // namespace
}  // namespace vardelle::app
