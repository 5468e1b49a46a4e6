// Finding words in a book, in the real windows: Ctrl+F in a book window, hits listed in book
// order while the search runs, Enter on a hit and F3 in the reader, a search stopped by
// typing again or by closing, a book read again, and the chapters a search could not read
// (failed downloads, an online book's chapters not kept here) told in the status bar.
#include "ui/find_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <atomic>
#include <set>

#include "program_fixture.h"
#include "tests/book/test_files.h"
#include "ui/book_window.h"

namespace vardelle::app {
namespace {

namespace fs = std::filesystem;
using book::BookFormat;
using ui::FindWindow;

QString utf8(const char* text) { return QString::fromUtf8(text); }

QPlainTextEdit& reader_text(ui::ReaderWindow& reader) {
    return *reader.findChild<QPlainTextEdit*>(utf8("编辑框_文本"));
}

using Chapter = book::test_support::WrittenChapter;

// A hundred chapters with the word planted in four: the first, one across a paragraph's
// line break after a long run of text (the reader must scroll to it), one in full-width
// letters, and the last.
std::vector<Chapter> planted_chapters() {
    std::vector<Chapter> chapters;
    for (int i = 1; i <= 100; ++i) {
        chapters.push_back(
            {"第" + std::to_string(i) + "章", "    天色将明未明，镇口的老槐树下聚了几个人。\r\n"});
    }
    chapters[0].text += "    船到了雾港。\r\n";
    for (int line = 0; line < 200; ++line) chapters[40].text += "    山路很长，走到日头偏西。\r\n";
    chapters[40].text += "    海上起了雾\r\n    港口的灯亮了。\r\n";
    for (int line = 0; line < 50; ++line) chapters[40].text += "    夜深了。\r\n";
    chapters[57].text += "    箱子上写着ＶＡＲＤＥＬＬＥ两个字。\r\n";
    chapters[99].text += "    最后一夜，雾港无风。\r\n";
    return chapters;
}

// A book held by the test, as an online book will be: some chapters not kept here. Every
// read is counted, and a read of a chapter not at hand would be a request to the site.
class MemoryBook : public book::BookSource {
public:
    MemoryBook(std::vector<std::string> texts, std::set<std::size_t> not_at_hand = {})
        : m_texts(std::move(texts)), m_not_at_hand(std::move(not_at_hand)) {
        m_info.title = "在线书";
        for (std::size_t i = 0; i < m_texts.size(); ++i) {
            m_info.chapters.push_back({"第" + std::to_string(i + 1) + "章", ""});
        }
    }
    const book::BookInfo& info() const override { return m_info; }
    base::Expected<std::string, book::OpenError> chapter_text(std::size_t index) override {
        ++reads;
        if (m_not_at_hand.contains(index)) ++requests;
        return m_texts.at(index);
    }
    bool chapter_at_hand(std::size_t index) override { return !m_not_at_hand.contains(index); }

    std::atomic<int> reads{0};
    std::atomic<int> requests{0};

private:
    book::BookInfo m_info;
    std::vector<std::string> m_texts;
    std::set<std::size_t> m_not_at_hand;
};

class FindTest : public testing::Test {
protected:
    void TearDown() override {
        for (QPointer<ui::BookWindow>& window : m_windows) delete window.data();
    }

    ui::BookWindow& open_window(std::unique_ptr<book::BookSource> source, const QString& path) {
        auto* window = new ui::BookWindow(std::move(source), path, {});
        m_windows.emplace_back(window);
        window->show();
        return *window;
    }
    ui::BookWindow& open_file(const fs::path& path) {
        auto source = book::open_book_file(path);
        if (!source) throw std::runtime_error(source.error().message());
        return open_window(std::move(*source), QString::fromStdString(path.string()));
    }
    fs::path write(BookFormat format, const std::vector<Chapter>& chapters,
                   const std::string& name = "book") {
        const fs::path path = m_folder / (name + (format == BookFormat::epub ? ".epub" : ".txt"));
        const std::string failure = book::test_support::write_book_file(
            path, format, {"雾港纪事", "林晚", "玄幻", {}}, chapters);
        if (!failure.empty()) throw std::runtime_error(failure);
        return path;
    }

    // Makes `window` the active window, as a click on it does: its keys work from then on.
    static void activate(QWidget& window) {
        window.activateWindow();
        ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == &window; }));
    }

    // Ctrl+F in `book`, then `words` typed into the find window; waits for the search's end.
    static FindWindow& find_in(ui::BookWindow& book, const char* words) {
        activate(book);
        QTest::keyClick(book.chapter_list(), Qt::Key_F, Qt::ControlModifier);
        FindWindow* find = book.find_window();
        if (find == nullptr) throw std::runtime_error("Ctrl+F opened no find window");
        find->words_box()->setText(utf8(words));
        EXPECT_TRUE(wait_until([&] { return !find->search_running(); }));
        return *find;
    }

    static std::vector<QString> rows(FindWindow& find, int column) {
        std::vector<QString> cells;
        ui::ReportView& list = *find.hit_list();
        for (int row = 0; row < list.rowCount(); ++row)
            cells.push_back(list.cell_text(row, column));
        return cells;
    }

    static QString status(FindWindow& find, int part) { return find.status_bar()->part_text(part); }

    book::test_support::TempFolder m_folder;
    std::vector<QPointer<ui::BookWindow>> m_windows;
};

TEST_F(FindTest, CtrlFOpensTheFindWindowAndTypingListsTheHitsInBookOrder) {
    ui::BookWindow& book = open_file(write(BookFormat::txt_gbk, planted_chapters()));
    activate(book);
    QTest::keyClick(book.chapter_list(), Qt::Key_F, Qt::ControlModifier);
    QPointer<FindWindow> find = book.find_window();
    ASSERT_TRUE(find);
    EXPECT_TRUE(find->isVisible());
    EXPECT_TRUE(find->isWindow());
    EXPECT_EQ(find->windowTitle(), utf8("查找 - 《雾港纪事》"));
    EXPECT_EQ(find->words_box()->accessibleName(), utf8("查找"));
    EXPECT_EQ(find->hit_list()->accessibleName(), utf8("查找结果"));
    // "查找…" after the menu's own items, with its key.
    const QList<QAction*> items = book.chapter_menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2]->text(), utf8("查找…"));
    EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));

    // Typed as an input method commits Chinese, a character at a time.
    find->words_box()->insert(utf8("雾"));
    find->words_box()->insert(utf8("港"));
    ASSERT_TRUE(wait_until([&] { return !find->search_running(); }));
    EXPECT_EQ(rows(*find, FindWindow::chapter_column),
              (std::vector<QString>{utf8("第1章"), utf8("第41章"), utf8("第100章")}));
    EXPECT_EQ(rows(*find, FindWindow::line_column),
              (std::vector<QString>{utf8("船到了雾港。"), utf8("海上起了雾 港口的灯亮了。"),
                                    utf8("最后一夜，雾港无风。")}));
    EXPECT_EQ(status(*find, 0), utf8("找到 3 处，在 3 章中"));
    EXPECT_EQ(status(*find, 1), utf8("已查完全书 100 章"));

    // Half-width letters find full-width ones; a word that is nowhere finds nothing.
    find->words_box()->setText(utf8("vardelle"));
    ASSERT_TRUE(wait_until([&] { return !find->search_running(); }));
    EXPECT_EQ(rows(*find, FindWindow::line_column),
              std::vector<QString>{utf8("箱子上写着ＶＡＲＤＥＬＬＥ两个字。")});
    find->words_box()->setText(utf8("灯塔"));
    ASSERT_TRUE(wait_until([&] { return !find->search_running(); }));
    EXPECT_EQ(find->hit_list()->rowCount(), 0);
    EXPECT_EQ(status(*find, 0), utf8("没有找到"));

    // Ctrl+F again brings the same window forward.
    activate(book);
    QTest::keyClick(book.chapter_list(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(book.find_window(), find);
}

TEST_F(FindTest, EnterOnAHitOpensTheReaderAtItSelectedAndInView) {
    ui::BookWindow& book = open_file(write(BookFormat::epub, planted_chapters()));
    FindWindow& find = find_in(book, "雾港");
    ASSERT_EQ(find.hit_list()->rowCount(), 3);
    find.hit_list()->setFocus();
    find.hit_list()->selectRow(1);
    QTest::keyClick(find.hit_list(), Qt::Key_Return);

    QPointer<ui::ReaderWindow> reader = book.reader_window();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->isVisible());
    EXPECT_EQ(reader->windowTitle(), utf8("《第41章》 - 雾港纪事"));
    EXPECT_EQ(book.chapter_list()->selected_row(), 40);
    QPlainTextEdit& text = reader_text(*reader);
    // The hit across the line break, selected: the reader shows each line break as a
    // paragraph separator.
    EXPECT_EQ(text.textCursor().selectedText(), utf8("雾\u2029    港"));
    // Scrolled down to it, and in view.
    EXPECT_GT(text.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(text.viewport()->rect().contains(text.cursorRect().center()));
}

TEST_F(FindTest, F3AndShiftF3InTheReaderGoToTheNextAndPreviousHitAcrossChapters) {
    ui::BookWindow& book = open_file(write(BookFormat::txt_utf8, planted_chapters()));
    FindWindow& find = find_in(book, "雾港");
    find.hit_list()->selectRow(0);
    find.open_selected_hit();
    QPointer<ui::ReaderWindow> reader = book.reader_window();
    ASSERT_TRUE(reader);
    QPlainTextEdit& text = reader_text(*reader);
    activate(*reader);
    text.setFocus();
    const struct {
        Qt::KeyboardModifiers modifiers;
        const char* title;
        const char* selected;
        int row;
    } steps[] = {
        {Qt::NoModifier, "《第41章》 - 雾港纪事", "雾\u2029    港", 1},
        {Qt::NoModifier, "《第100章》 - 雾港纪事", "雾港", 2},
        {Qt::NoModifier, "《第100章》 - 雾港纪事", "雾港", 2},  // the last: nothing further
        {Qt::ShiftModifier, "《第41章》 - 雾港纪事", "雾\u2029    港", 1},
        {Qt::ShiftModifier, "《第1章》 - 雾港纪事", "雾港", 0},
        {Qt::ShiftModifier, "《第1章》 - 雾港纪事", "雾港", 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.row);
        QTest::keyClick(&text, Qt::Key_F3, step.modifiers);
        EXPECT_EQ(book.reader_window(), reader);
        EXPECT_EQ(reader->windowTitle(), utf8(step.title));
        EXPECT_EQ(text.textCursor().selectedText(), utf8(step.selected));
        EXPECT_EQ(find.hit_list()->selected_row(), step.row);
    }
}

TEST_F(FindTest, OnlyTheReadersABookWindowOpensHaveTheHitKeys) {
    const auto has_f3 = [](QWidget& window) {
        for (const QShortcut* shortcut : window.findChildren<QShortcut*>()) {
            if (shortcut->keys().contains(QKeySequence(Qt::Key_F3))) return true;
        }
        return false;
    };
    // The details window's reader is this class made as the details window makes it.
    ui::ReaderWindow online;
    EXPECT_FALSE(has_f3(online));

    ui::BookWindow& book = open_file(write(BookFormat::txt_utf8, planted_chapters()));
    book.chapter_list()->selectRow(0);
    book.open_selected_chapter();
    ASSERT_TRUE(book.reader_window());
    EXPECT_TRUE(has_f3(*book.reader_window()));
    // With no search yet, F3 opens the find window.
    activate(*book.reader_window());
    QTest::keyClick(&reader_text(*book.reader_window()), Qt::Key_F3);
    EXPECT_TRUE(book.find_window());
}

TEST_F(FindTest, TypingAgainStopsTheSearchRunningAndListsOnlyTheNewWordsHits) {
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) texts.push_back(i % 2 == 0 ? "    雾港\r\n" : "    灯塔\r\n");
    auto source = std::make_unique<MemoryBook>(texts);
    MemoryBook& memory = *source;
    ui::BookWindow& book = open_window(std::move(source), utf8("在线书"));
    FindWindow& find = find_in(book, "");
    // Two searches through all 20,000 chapters, the first stopped as the second begins.
    find.words_box()->setText(utf8("雾港"));
    find.words_box()->setText(utf8("灯塔"));
    ASSERT_TRUE(wait_until([&] { return !find.search_running(); }));
    EXPECT_LT(memory.reads, 20000 + 5000);
    EXPECT_EQ(status(find, 0), utf8("找到 10000 处，在 10000 章中"));
    ASSERT_EQ(find.hits().size(), FindWindow::kListedHits);
    for (const find::Hit& hit : find.hits()) ASSERT_EQ(hit.chapter % 2, 1u) << hit.chapter;
}

TEST_F(FindTest, ClosingTheFindWindowOrItsBookStopsTheSearch) {
    auto source = std::make_unique<MemoryBook>(std::vector<std::string>(200000, "    雾港\r\n"));
    MemoryBook& memory = *source;
    QPointer<ui::BookWindow> book = &open_window(std::move(source), utf8("在线书"));
    QPointer<FindWindow> find = &find_in(*book, "");
    find->words_box()->setText(utf8("雾港"));
    find->close();
    // Closed, it has stopped reading: nothing more is read while events run.
    const int reads = memory.reads;
    wait_until([&] { return find.isNull(); });
    EXPECT_TRUE(find.isNull());
    EXPECT_EQ(memory.reads, reads);
    EXPECT_LT(reads, 200000);

    // The book window closing takes its find window with it, search and all.
    find = &find_in(*book, "");
    find->words_box()->setText(utf8("雾港"));
    book->close();
    EXPECT_TRUE(wait_until([&] { return find.isNull() && book.isNull(); }));
}

TEST_F(FindTest, TheStatusBarTellsTheChaptersThatWereNotSearched) {
    // An online book whose chapters are not all kept here.
    std::set<std::size_t> not_kept;
    for (std::size_t i = 0; i < 60; i += 3) not_kept.insert(i);
    auto source =
        std::make_unique<MemoryBook>(std::vector<std::string>(60, "    雾港\r\n"), not_kept);
    MemoryBook& memory = *source;
    ui::BookWindow& online = open_window(std::move(source), utf8("在线书"));
    FindWindow& in_online = find_in(online, "雾港");
    EXPECT_EQ(status(in_online, 0), utf8("找到 40 处，在 40 章中"));
    EXPECT_EQ(status(in_online, 1), utf8("20 章未保存在本地，未查找"));
    EXPECT_EQ(memory.requests, 0);

    // A download whose chapters failed.
    std::vector<Chapter> chapters = planted_chapters();
    for (const std::size_t failed : {3u, 40u, 99u})
        chapters[failed] = {chapters[failed].name, "", false};
    ui::BookWindow& file = open_file(write(BookFormat::epub, chapters, "failed"));
    FindWindow& in_file = find_in(file, "雾港");
    EXPECT_EQ(rows(in_file, FindWindow::chapter_column), std::vector<QString>{utf8("第1章")});
    EXPECT_EQ(status(in_file, 1), utf8("3 章下载失败，未查找"));
}

TEST_F(FindTest, ABookReadAgainIsSearchedAgain) {
    std::vector<Chapter> chapters = planted_chapters();
    const fs::path path = write(BookFormat::txt_utf8, chapters);
    ui::BookWindow& book = open_file(path);
    FindWindow& find = find_in(book, "雾港");
    ASSERT_EQ(find.hits().size(), 3u);
    // An update puts a new file in place, with one more chapter holding the word.
    chapters.push_back({"第101章", "    又回到雾港。\r\n"});
    write(BookFormat::txt_utf8, chapters);
    book.reload();
    ASSERT_TRUE(wait_until([&] { return !find.search_running(); }));
    EXPECT_EQ(rows(find, FindWindow::chapter_column).back(), utf8("第101章"));
    EXPECT_EQ(status(find, 0), utf8("找到 4 处，在 4 章中"));
}

}  // namespace
}  // namespace vardelle::app
