#pragma once
// ShelfWindow: "书架", the books being read, the most recently read first. Each row says
// where the book comes from, the chapter last read of how many, when, and how many
// chapters its site has added since the reader last looked; the last is found by a check
// that fetches the chapter lists in the background, at most four at a time, when the window
// opens and on F5, and that stops when it closes. A top-level window of its own, not modal,
// destroyed when closed.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "scrape/book_download.h"
#include "shelf/shelf.h"
#include "worker/worker.h"

class QAction;
class QMenu;

namespace vardelle::ui {

class ChapterKeeper;
class ReportView;
class ShelfKeeper;
class StatusBar;

struct ShelfWindowContext {
    ShelfKeeper& keeper;
    // The site's address, which chapter addresses are made absolute against.
    std::string site_base_url;
    // Whether the file at a path is there (tests may answer otherwise).
    std::function<bool(const std::string& path)> file_exists;
    // The chapters kept of online books: how many each row says, and what goes with a book
    // removed. None: nothing of them is said or removed.
    ChapterKeeper* chapters = nullptr;
};

class ShelfWindow : public QWidget {
    Q_OBJECT
public:
    enum Column { title_column, author_column, origin_column, chapter_column, read_column,
                  news_column };
    static constexpr int kChecksAtOnce = 4;

    explicit ShelfWindow(ShelfWindowContext context);
    ~ShelfWindow() override;

    ReportView* book_list() const { return m_books; }
    QMenu* book_menu() const { return m_menu; }
    StatusBar* status_bar() const { return m_status; }
    // The books the rows show, in their order.
    const std::vector<shelf::ShelfBook>& books() const { return m_shown; }

    // Reads the shelf again (on the shelf's own thread) and shows it when it comes; the
    // selected book stays selected.
    void refresh();
    // Whether the books have been listed once.
    bool has_listed() const { return m_listed; }
    // F5: counts again the chapters each book's site lists.
    void check_for_new_chapters();
    bool check_running() const;

    // Enter, double-click and "继续阅读" on the selected row.
    void continue_selected(bool with_reader = true);
    void update_selected();
    void remove_selected();

signals:
    // The books read from the shelf are shown (the first time, the check starts then).
    void books_shown();
    // The book to open: an online book in its details window, a file in its book window;
    // with the reader at the place kept, or without the reader.
    void continue_requested(const vardelle::shelf::ShelfBook& book, bool with_reader);
    void update_requested(const QString& path, const QString& title, const std::string& source);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Rows;
    // The rows' texts are made as they come into view: a shelf may hold thousands of books.
    QString cell_text(int row, int column) const;
    void show_books(std::vector<shelf::ShelfBook> books);
    // The chapters the site lists that the book does not hold; kNothingToCount for an online
    // book whose whole list the reader never saw. On the check's threads.
    static int new_chapters(const std::string& path, int known_chapters,
                            const std::vector<scrape::BookChapter>& listed);
    static constexpr int kNothingToCount = -1;
    // What the check found of book `id`: its new chapters, or the error that kept it from
    // counting them.
    void show_news(std::int64_t id, int added, const std::string& error);
    void stop_check();
    const shelf::ShelfBook* selected_book() const;

    ShelfWindowContext m_context;
    Rows* m_rows;
    ReportView* m_books;
    StatusBar* m_status;
    QMenu* m_menu;
    QAction* m_update;
    std::vector<shelf::ShelfBook> m_shown;
    // Whether each row's file is where it was: asked once a row is in view (0 not yet).
    mutable std::vector<std::int8_t> m_file_there;
    // What the check found of each book, by its id; kept when the shelf is read again.
    std::unordered_map<std::int64_t, QString> m_news;
    // The chapters kept of each book, by the store's key of its book page.
    std::unordered_map<std::string, std::int64_t> m_kept;
    std::unique_ptr<worker::WindowCalls> m_calls;
    worker::Worker m_check;
    bool m_listed = false;
};

// "第 1500 / 2345 章", or "未读" before a chapter was read.
QString chapter_of_total(const shelf::Place& place);

}  // namespace vardelle::ui
