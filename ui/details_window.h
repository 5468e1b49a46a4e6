#pragma once
// DetailsWindow: one novel's title, author and category and its chapter list, filled by a
// catalogue worker while the window is already usable. From it chapters open in the one
// ReaderWindow, or in the system's browser.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "scrape/details_window_ops.h"
#include "scrape/site_addresses.h"
#include "scrape/worker.h"
#include "scrape/worker_pauses.h"

class QLineEdit;
class QMenu;

namespace vardelle::scrape {
class SharedState;
}  // namespace vardelle::scrape

namespace vardelle::ui {

class ReaderWindow;
class ReportList;
class StatusBar;

struct DetailsWindowContext {
    const scrape::SharedState& state;
    scrape::SiteAddresses site;
    scrape::WorkerPauses pauses;
    // The selected row of the search window's result list, -1 for none; asked on the
    // window thread.
    std::function<int()> selected_hit_row;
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
    void read_online();
    void open_in_browser();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Ops;
    void about_to_be_destroyed();

    DetailsWindowContext m_context;
    QLineEdit* m_title;
    QLineEdit* m_author;
    QLineEdit* m_genre;
    ReportList* m_chapters;
    StatusBar* m_status;
    QMenu* m_menu;
    QPointer<ReaderWindow> m_reader;
    std::unique_ptr<Ops> m_ops;
    // Declared last: it is stopped and joined before anything it uses goes.
    scrape::Worker m_worker;
    bool m_destroying = false;
};

}  // namespace vardelle::ui
