#pragma once
// FindWindow: "查找" in one book, opened by Ctrl+F in its book window. A box for the words
// and a list of the hits, each with its chapter and the line around it, the hit marked.
// Every keystroke starts a new search through the whole book and stops the one before at
// once; the hits come in book order while the search runs, at most kListedHits of them
// (the rest counted). The status bar says how many hits in how many chapters, and how many
// chapters were not searched and why. Enter on a hit opens the book window's reader at its
// chapter with the hit selected in view; F3 and Shift+F3 there go to the next and the
// previous hit. A top-level window of its own, destroyed when closed; closing stops the
// search.

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "book/reader/book_source.h"
#include "find/book_search.h"
#include "worker/worker.h"

class QLineEdit;

namespace vardelle::ui {

class ReaderWindow;
class ReportView;
class StatusBar;

enum class HitStep { previous, next };

// F3 and Shift+F3 on `reader`: `step` asked for the next or the previous hit. Only the
// readers a book window opens have them.
void add_hit_keys(ReaderWindow& reader, std::function<void(HitStep)> step);

class FindWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kListedHits = 10000;
    enum Column { chapter_column, line_column };

    // Opens chapter `index` in the book window's reader as choosing it in its list does;
    // the reader, or null when the chapter could not be shown.
    using OpenChapter = std::function<ReaderWindow*(std::size_t index)>;

    // `book` stays the book window's and outlives this window (set_book names another).
    FindWindow(book::BookSource& book, const QString& title, OpenChapter open_chapter);
    // Stops the search.
    ~FindWindow() override;

    QLineEdit* words_box() const { return m_words; }
    ReportView* hit_list() const { return m_list; }
    StatusBar* status_bar() const { return m_status; }
    const std::vector<find::Hit>& hits() const { return m_hits; }
    bool search_running() const { return m_search.running(); }

    // In front, the words selected for typing anew (Ctrl+F once more).
    void come_forward();
    // Enter and double-click: the selected hit in the reader.
    void open_selected_hit();
    // F3, Shift+F3: the hit after or before the one last shown, selected here and shown in
    // the reader; the first hit when none was shown. Nothing past either end.
    void step_hit(HitStep step);
    // The book was read again (brought up to date): the words are searched for in it.
    void set_book(book::BookSource& book);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class HitRows;
    class Report;
    void search();
    void stop_search();
    void add_hits(std::vector<find::Hit> hits, const find::SearchCounts& counts);
    void show_counts(const find::SearchCounts& counts, bool finished);
    void show_hit(int row);

    book::BookSource* m_book;
    OpenChapter m_open_chapter;
    QLineEdit* m_words;
    HitRows* m_rows;
    ReportView* m_list;
    StatusBar* m_status;
    std::vector<find::Hit> m_hits;
    int m_shown_hit = -1;  // the row last shown in the reader
    // Declared last: closed and joined before what the search reports into goes.
    std::unique_ptr<worker::WindowCalls> m_calls;
    worker::Worker m_search;
};

}  // namespace vardelle::ui
