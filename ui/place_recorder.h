#pragma once
// PlaceRecorder: keeps where the reader is in one book on the shelf. The book joins the
// shelf with the first chapter shown; then the place is kept whenever it moves (the
// reader scrolls, by key, wheel or bar, or turns to another chapter), at most half a second
// behind, and once more as the reader closes when it moved since. A reader left alone
// keeps nothing, so an idle window never puts back a place read elsewhere. Every write
// goes to the shelf's own thread. Lives as long as its reader window.

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

#include "shelf/shelf.h"

namespace vardelle::ui {

class ReaderWindow;
class ShelfKeeper;

class PlaceRecorder : public QObject {
    Q_OBJECT
public:
    // `book`: the book as the shelf keeps it, without its place; known_chapters of
    // shelf::kUnknownCount while its whole list is not known. `chapter`: the chapter shown
    // (its key, name, number and the book's chapter count as far as known), or a chapter
    // number of 0 while none is.
    PlaceRecorder(ReaderWindow& reader, ShelfKeeper& keeper, shelf::ShelfBook book,
                  std::function<shelf::Place()> chapter);

    // The book as kept, for the next save (its texts, path or identity changed).
    void set_book(shelf::ShelfBook book);
    // The chapters the book is now known to have (an online book's list, once complete):
    // kept at once, the place as it is.
    void set_known_chapters(int count);
    // Keeps the place now, when it moved since it was last kept.
    void save();

    static constexpr int kDelayMs = 500;

private:
    void moved();

    ReaderWindow& m_reader;
    ShelfKeeper& m_keeper;
    shelf::ShelfBook m_book;
    std::function<shelf::Place()> m_chapter;
    QTimer m_timer;
    bool m_moved = false;
    bool m_joined = false;  // a place of this window has been kept
    std::optional<shelf::Place> m_last_kept;
};

}  // namespace vardelle::ui
