#pragma once
// BookWindow: a book file read offline. Its title and author, every chapter in a list the
// moment it opens (nothing is fetched), and a status bar with the chapter count and the
// file's name. A chapter opens in the book's own ReaderWindow, with the reader's colour,
// font size and chapter keys, as a chapter of the details window does. A top-level window
// of its own, not modal, destroyed when closed; several may be open at once.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "book/reader/book_source.h"
#include "scrape/online_book.h"

class QAction;
class QLineEdit;
class QMenu;
class QMessageBox;

#include "shelf/shelf.h"

namespace vardelle::ui {

class FindWindow;
class ChapterKeeper;
class PlaceRecorder;
class ReaderWindow;
class ShelfKeeper;
class ReportList;
class StatusBar;
enum class ChapterStep;

// Qt's own open dialog, for one or more book files ("电子书 (*.txt *.epub)", all files),
// starting in the documents folder. Nothing when the user cancels.
QStringList ask_for_book_files(QWidget& parent);

// The one message for a file that could not be read as a book: the error's message, in a
// message box over `parent` (modal to it alone), which closes and goes when answered.
QMessageBox* show_open_error(QWidget& parent, const book::OpenError& error);

// An online book on the shelf, as its book window reads it.
struct OnlineBookContext {
    ChapterKeeper& chapters;
    std::string site_base_url;
    shelf::ShelfBook book;  // the shelf's row: its identity, texts, source and file
    // When the list shown was fetched from the site (ms since the epoch); 0 for none kept.
    std::int64_t list_fetched_at_ms = 0;
};

class BookWindow : public QWidget {
    Q_OBJECT
public:
    // `path` is the file as the user named it; `site_base_url` the site's address, which
    // the book's recorded source must be a page of for "更新…" to be offered.
    BookWindow(std::unique_ptr<book::BookSource> book, const QString& path,
               std::string site_base_url);
    // An online book on the shelf: its kept list at once (none when none is kept), fetched
    // again from the site behind it; each chapter from the book file downloaded from it or
    // the chapter store where they hold it, else fetched, and the chapters after the one
    // shown read ahead. The status bar says how old the list is.
    BookWindow(std::unique_ptr<scrape::OnlineBookSource> book, OnlineBookContext context);
    // Closes the reader with it.
    ~BookWindow() override;

    ReportList* chapter_list() const { return m_chapters; }
    QMenu* chapter_menu() const { return m_menu; }
    const QString& path() const { return m_path; }
    // The book page's address the file names; empty when it names none.
    std::string source() const;
    QString title() const;
    // Whether "更新…" is offered: the book is one of ours and names its source, a page of
    // the site.
    bool can_update() const;
    // Reads the file again (after an update put a new one in place) and shows its chapters,
    // the selected one still selected.
    void reload();
    StatusBar* status_bar() const { return m_status; }
    ReaderWindow* reader_window() const;

    // Double-click, Enter and "阅读": shows the selected chapter in the reader, opening it
    // first when it is not open. Nothing with no row selected; a chapter that can no
    // longer be read (the file changed) shows why and opens nothing.
    void open_selected_chapter();
    // The reader's chapter keys: the row after or before the selected one, shown as
    // choosing it does. Nothing at either end of the list or with no reader open.
    void step_chapter(ChapterStep step);

    // Keeps the places read on `keeper`'s shelf; a book the shelf knows from another path
    // (the file moved or renamed) is known by this one from now on.
    void keep_places(ShelfKeeper& keeper);
    // Selects the chapter `place` points at and opens the reader there, scrolled to it (an
    // online book whose list has not come yet: once it has).
    void continue_at(const shelf::Place& place);
    // An online book: "重新获取本章" (the list's menu) and F5 in its reader: the chapter shown
    // is fetched again and replaces what was kept.
    void fetch_shown_again();
    bool is_online() const { return m_online != nullptr; }
    // The book as the shelf keeps it, without its place.
    shelf::ShelfBook shelf_book() const;

    // Ctrl+F, "查找…": the book's find window, opened first when it is not open.
    FindWindow* open_find();
    FindWindow* find_window() const;

signals:
    // "更新…" (Ctrl+U): the user asks to bring the book file at `path` up to date.
    void update_requested(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Online;
    void build(const QString& caption, const QString& file_part);
    void show_chapters();
    // Puts `book` in place of the one shown (read again, or its list changed), the chapters
    // shown and selected staying so wherever they are in it now.
    void replace_book(std::unique_ptr<book::BookSource> book);
    // Shows chapter `row`'s text in the reader, opening it first when it is not open.
    void show_text(int row, const QString& text);
    // A chapter of an online book that is not at hand: asked for, the reader saying so.
    void await(int row, bool again);
    void chapter_came(int row, const QString& text);
    void chapter_failed(int row, const QString& reason);
    ReaderWindow& reader();
    // Chapter `row` as a place names it; nothing for a row that is none.
    std::optional<shelf::Place> chapter_at(int row) const;
    // The row of the chapter `place` names (the same key, nearest its number), -1 for none.
    int row_of(const shelf::Place& place) const;

    std::unique_ptr<book::BookSource> m_book;
    QString m_path;
    std::string m_site_base_url;
    QLineEdit* m_title;
    QLineEdit* m_author;
    ReportList* m_chapters;
    StatusBar* m_status;
    QMenu* m_menu;
    QAction* m_update;
    QPointer<ReaderWindow> m_reader;
    ShelfKeeper* m_shelf = nullptr;
    QPointer<PlaceRecorder> m_places;
    int m_shown_row = -1;  // the chapter the reader shows
    QPointer<FindWindow> m_find;
    std::unique_ptr<Online> m_online;
    QAction* m_fetch_again = nullptr;
    int m_awaited_row = -1;  // an online chapter asked for, whose text has not come
    // Where to scroll the awaited chapter to once it comes (a book continued there).
    std::optional<std::int64_t> m_awaited_offset;
    // A place to continue at once the list has come (none was kept).
    std::optional<shelf::Place> m_continue_once_listed;
};

}  // namespace vardelle::ui
