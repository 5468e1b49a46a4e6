#pragma once
// SearchWindow: the start window. A keyword, a search button, four paging buttons, the
// list of hits and a status bar; every search and paging press starts a search run.
// Book files open from here too, each in a window of its own: Ctrl+O asks for them, and
// files dropped on the window open.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "scrape/site_addresses.h"
#include "scrape/worker_pauses.h"
#include "shelf/shelf.h"
#include "ui/book_window.h"
#include "ui/chapter_keeper.h"
#include "ui/details_window.h"
#include "ui/shelf_keeper.h"
#include "ui/shelf_window.h"

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLineEdit;
class QMenu;
class QPushButton;

namespace vardelle::scrape {
class SearchRunner;
class SharedState;
}  // namespace vardelle::scrape

namespace vardelle::ui {
class DownloadWindow;
class ReportList;
class StatusBar;
}  // namespace vardelle::ui

namespace vardelle::app {

class SearchWindow : public QWidget {
    Q_OBJECT
public:
    // `created_event` runs once the controls exist, before the window is first shown.
    SearchWindow(scrape::SharedState& state, scrape::SiteAddresses site,
                 scrape::WorkerPauses pauses, const std::function<void()>& created_event = {});
    // Closes the download windows, the book windows and a details window still open and
    // stops the search runs, joining every worker of this window and of the windows it
    // opened.
    ~SearchWindow() override;

    // Opens DetailsWindow for the selected hit; it closes itself.
    ui::DetailsWindow* open_details();
    ui::DetailsWindow* details_window() const;
    // Answers the details windows' question of where a download goes (the save dialog
    // unless set otherwise).
    void set_download_target_chooser(
        decltype(ui::DetailsWindowContext::choose_download_target) choose);
    // The download windows still open.
    std::vector<ui::DownloadWindow*> download_windows() const;

    // Opens the book file `path` in a book window of its own. A file that cannot be read
    // as a book shows why in one message, and nothing else happens. Answers the window,
    // or null.
    ui::BookWindow* open_book(const QString& path);
    // Ctrl+O: asks for book files (Qt's open dialog unless set otherwise) and opens each.
    void choose_book_files();
    void set_book_file_chooser(std::function<QStringList(QWidget&)> choose);
    // The book windows still open, in the order they opened.
    std::vector<ui::BookWindow*> book_windows() const;
    // A book window's "更新…": brings the book file at `path` up to date in a download
    // window of its own, from the chapter list of the book page the file names. Answers
    // the window.
    ui::DownloadWindow* update_book(const QString& path, const QString& title,
                                    const std::string& source = {});

    // The shelf the books read are kept on: the account's own unless set otherwise before
    // any book is read (the demo keeps one of its own).
    ui::ShelfKeeper& shelf_keeper() { return *m_shelf; }
    void use_shelf_file(const std::filesystem::path& file,
                        std::function<void(const QString&)> tell = {});
    // The chapters kept of the shelf's online books: the account's store unless set
    // otherwise before any is kept.
    ui::ChapterKeeper& chapter_keeper() { return *m_chapters; }
    void use_chapter_store_file(const std::filesystem::path& file,
                                std::function<void(const QString&)> tell = {},
                                std::optional<scrape::OnlineReadingSettings> settings = {});
    // Ctrl+B and "书架…": the shelf window, opened or brought to the front.
    ui::ShelfWindow* open_shelf();
    ui::ShelfWindow* shelf_window() const { return m_shelf_window; }
    // Opens a book of the shelf as its row's Enter does, in a book window: a file as it is
    // read from disk; an online book from its kept list and chapters (and the book file
    // downloaded from it where it holds them), the site asked behind it; with the reader at
    // the place kept when `with_reader`. A file no longer where it was (and not from the
    // site) shows one message naming the path.
    void continue_book(const shelf::ShelfBook& book, bool with_reader);

    ui::ReportList* result_list() const { return m_results; }
    ui::StatusBar* status_bar() const { return m_status; }
    QMenu* result_menu() const { return m_menu; }

protected:
    // The program ends with this window: the books read beside it close with it (a
    // download runs on until it ends or its window is closed).
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Files dropped on the keyword box open as well, rather than becoming its text.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Ops;
    enum class Paging { first, previous, next, last };

    void search();
    void page(Paging paging);
    // Accepts a drag that carries files, and opens them when it is the drop; false for
    // one that carries none.
    bool take_dragged_files(QDropEvent& event);
    // Keeps a download window to close with the program; the book windows of the file it
    // writes show the new book once it is in place.
    void keep_download(ui::DownloadWindow* download);
    // An online book of the shelf, in a book window: once its kept list has been read.
    void continue_online_book(const shelf::ShelfBook& book,
                              std::shared_ptr<const shelf::Place> place);

    scrape::SharedState& m_state;
    const scrape::SiteAddresses m_site;
    const scrape::WorkerPauses m_pauses;

    QLineEdit* m_keyword;
    QPushButton* m_search;
    QPushButton* m_first;
    QPushButton* m_next;
    QPushButton* m_previous;
    QPushButton* m_last;
    ui::ReportList* m_results;
    ui::StatusBar* m_status;
    QMenu* m_menu;

    std::unique_ptr<ui::ShelfKeeper> m_shelf;
    std::unique_ptr<ui::ChapterKeeper> m_chapters;
    QPointer<ui::ShelfWindow> m_shelf_window;
    QPointer<ui::DetailsWindow> m_details;
    decltype(ui::DetailsWindowContext::choose_download_target) m_choose_download_target =
        ui::ask_for_download_target;
    std::vector<QPointer<ui::DownloadWindow>> m_downloads;
    std::function<QStringList(QWidget&)> m_choose_book_files = ui::ask_for_book_files;
    std::vector<QPointer<ui::BookWindow>> m_books;
    std::unique_ptr<Ops> m_ops;
    std::unique_ptr<scrape::SearchRunner> m_runner;
};

}  // namespace vardelle::app
