#pragma once
// The part of a book window that reads an online book on the shelf (book_window.h): its
// chapters fetched and read ahead (scrape::ChapterSupply), its list fetched again from the
// site behind the kept one, the chapters it shows kept, and the status bar saying how old
// the list is. Only book_window.cpp and book_window_online.cpp use it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scrape/chapter_supply.h"
#include "scrape/online_book.h"
#include "ui/book_window.h"
#include "worker/worker.h"

namespace vardelle::ui {

class BookWindow::Online : public QObject, public scrape::ChapterSupply::Listener {
public:
    Online(BookWindow& window, OnlineBookContext context);
    ~Online() override;

    scrape::OnlineBookSource& book() const;
    const OnlineBookContext& context() const { return m_context; }
    // The book was made anew (its list changed): the supply starts over on it.
    void book_changed();

    // The reader wants chapter `row` and it is not at hand.
    void ask(int row, bool again);
    // The reader shows chapter `row` (its text at hand): read ahead behind it.
    void shown(int row, const QString& text);
    // Asks the site for the book's list, behind the one shown.
    void refresh_list();
    // The same once the chapter the reader continues at has come or failed: the list can
    // keep the site and this machine busy with thousands of rows. At once when no list is
    // kept, or when no chapter is asked for as the window opens.
    void refresh_list_behind_the_reader();

    // The supply's news, on its thread: handed to the window.
    void chapter_came(std::size_t index, const std::string& text) override;
    void chapter_failed(std::size_t index, const scrape::FetchFailure& why) override;

private:
    void list_came(std::vector<store::CatalogueChapter> chapters);
    void list_failed(const scrape::FetchFailure& why);
    void say_list_age(const QString& then);
    void refresh_list_if_owed();

    BookWindow& m_window;
    OnlineBookContext m_context;
    // Each thread its own calls, closed before it is joined: a join from the window thread
    // never waits for a call that waits for the window thread.
    std::unique_ptr<worker::WindowCalls> m_supply_calls;
    std::unique_ptr<scrape::ChapterSupply> m_supply;
    std::unique_ptr<worker::WindowCalls> m_list_calls;
    worker::Worker m_list_fetch;
    bool m_list_unreachable = false;  // the list's own fetch found no site
    bool m_list_owed = false;         // asked for behind the first chapter, not yet begun
};

}  // namespace vardelle::ui
