#pragma once
// DetailsWindow: one novel's title, author and category and its chapter list, filled by a
// catalogue worker while the window is already usable. From it chapters open in the one
// ReaderWindow, or in the system's browser.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "book/common/book_format.h"
#include "scrape/details_window_ops.h"
#include "scrape/shared_state.h"
#include "scrape/site_addresses.h"
#include "scrape/worker_pauses.h"
#include "worker/worker.h"

class QAction;
class QLineEdit;
class QMenu;

namespace vardelle::shelf {
struct Place;
}  // namespace vardelle::shelf

namespace vardelle::ui {

class DownloadWindow;
class ChapterKeeper;
class PlaceRecorder;
class ReaderWindow;
class ShelfKeeper;
enum class ChapterStep;
class ReportList;
class StatusBar;

// Where a whole-book download goes, as the user chose it.
struct DownloadChoice {
    QString path;
    book::BookFormat format = book::BookFormat::txt_utf8;
    // whole: the book downloaded whole, in place of any file there; update: the file there,
    // one of our own books, is brought up to date instead (its own format kept).
    enum class Mode { whole, update } mode = Mode::whole;
};

// The book a download from a details window is of, as a file of it records it: the book
// page's address and the title.
struct BookToDownload {
    std::string address;
    QString title;
};

// Qt's own save dialog: the proposed file (in the documents folder, or the home folder
// when there is none), the three types, and a question before a file is overwritten; when
// the file is one of our own books, the question offers to fetch only what it lacks. When
// `parent` is the details window the download comes from, a file of ours that is another
// book's download (scrape::is_download_of) is never offered that: the question says whose
// it is and offers only to replace it. Nothing when the user cancels.
std::optional<DownloadChoice> ask_for_download_target(QWidget& parent, const QString& proposed);

struct DetailsWindowContext {
    const scrape::SharedState& state;
    scrape::SiteAddresses site;
    scrape::WorkerPauses pauses;
    // The selected row of the search window's result list, -1 for none; asked on the
    // window thread.
    std::function<int()> selected_hit_row;
    // Asks where a download goes; tests answer in place of the dialog.
    std::function<std::optional<DownloadChoice>(QWidget&, const QString& proposed)>
        choose_download_target = ask_for_download_target;
    // Takes a download window that has just opened, so that it can be closed, and its
    // job stopped, before the program ends.
    std::function<void(DownloadWindow*)> keep_download;
    // The shelf the chapters read are kept on; none keeps nothing.
    ShelfKeeper* shelf = nullptr;
    // Where the chapters shown and the whole list are kept, for the book window the shelf
    // opens; none keeps nothing.
    ChapterKeeper* chapters = nullptr;
};

class DetailsWindow : public QWidget {
    Q_OBJECT
public:
    // Modal to `search_window` only; destroyed when closed.
    DetailsWindow(DetailsWindowContext context, QWidget* search_window);
    ~DetailsWindow() override;

    // The created event: starts the catalogue worker. Runs before the window is shown.
    void created();
    // Whether the catalogue worker is still at work; never once the window has closed.
    bool catalogue_running() const;

    scrape::DetailsWindowOps& ops();
    ReaderWindow* reader_window() const;
    ReportList* chapter_list() const { return m_chapters; }
    QMenu* chapter_menu() const { return m_menu; }

    // Double-click and "在线阅读": shows the selected chapter in the reader, opening it
    // first when it is not open.
    void open_selected_chapter();
    // The reader's chapter keys: selects the row after or before the selected one and
    // shows it as a double-click on it does. Nothing at either end of the list, with no
    // row selected, or with no reader open.
    void step_chapter(ChapterStep step);
    void read_online();
    void open_in_browser();
    // "下载全本…" and Ctrl+S: once the chapter list is complete and not empty, asks where
    // to and opens a download window for the whole book. Answers it, or null.
    DownloadWindow* download_book();
    QAction* download_action() const { return m_download; }
    // What download_book() would download.
    BookToDownload book_to_download() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Ops;
    void about_to_be_destroyed();
    void catalogue_ended();
    // The book the window lists: the selected hit.
    std::optional<scrape::ResultEntry> listed_book() const;
    void record_places();
    // The chapter the reader shows just now (its text as the site's page gave it), kept; the
    // whole list once it is.
    void keep_shown_chapter(int row, const std::string& text_gbk);
    void keep_list();

    DetailsWindowContext m_context;
    QLineEdit* m_title;
    QLineEdit* m_author;
    QLineEdit* m_genre;
    ReportList* m_chapters;
    StatusBar* m_status;
    QMenu* m_menu;
    QAction* m_download;
    QPointer<ReaderWindow> m_reader;
    QPointer<PlaceRecorder> m_places;
    int m_shown_row = -1;  // the chapter the reader shows
    bool m_listed_whole = false;  // the catalogue worker has listed the whole book
    bool m_list_kept = false;     // and the list has been kept
    std::unique_ptr<Ops> m_ops;
    // The catalogue worker: about_to_be_destroyed() stops and joins it before anything it
    // uses goes.
    worker::Worker m_worker;
    bool m_destroying = false;
};

}  // namespace vardelle::ui
