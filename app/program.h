#pragma once
// The program from start-up to shutdown: the shared state, the embedded skin, the search
// window and every worker, torn down in the one safe order.

#include <QStringList>
#include <filesystem>
#include <memory>

#include "scrape/shared_state.h"
#include "scrape/site_addresses.h"
#include "scrape/worker_pauses.h"

namespace vardelle::skin {
class EmulatedHost;
class MemoryModule;
}  // namespace vardelle::skin

namespace vardelle::app {

class SearchWindow;

// Whether start-up dresses the windows with the embedded skin.
enum class Skin { embedded, none };

class Program {
public:
    // Needs the QApplication. Prepares the shared state, loads the skin library, and
    // opens the search window, whose created event applies the skin.
    Program(scrape::SiteAddresses site, scrape::WorkerPauses pauses, Skin skin = Skin::embedded);
    // Shutdown, in this order: the search window, with the details window and the
    // reader; that stops and joins every worker, whatever windows are still open. Then
    // the skin, and last the shared state, which no worker can touch any more.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    SearchWindow& search_window() { return *m_search_window; }
    // Opens each of `paths` as a book file, in a window of its own, in this order; the
    // search window is shown by then.
    void open_book_files(const QStringList& paths);
    skin::MemoryModule& skin_module() { return *m_skin_module; }
    scrape::SharedState& state() { return m_state; }

private:
    scrape::SharedState m_state;
    // The emulated machine the skin library runs on, and the library mapped into it.
    std::unique_ptr<skin::EmulatedHost> m_skin_host;
    std::unique_ptr<skin::MemoryModule> m_skin_module;
    std::unique_ptr<SearchWindow> m_search_window;
};

// The entry routine: runs the program until its last window has closed. What Qt leaves of
// the command line once it has taken its own options names book files to open; without
// any, the program starts as it always has. `shelf_file` and `chapter_store_file`, when
// given, are the shelf and the chapter store kept in place of the account's own (the demo
// keeps its own).
int start_up(int& argc, char** argv, const scrape::SiteAddresses& site,
             const scrape::WorkerPauses& pauses = {}, const std::filesystem::path& shelf_file = {},
             const std::filesystem::path& chapter_store_file = {});

}  // namespace vardelle::app
