#pragma once
// PlaceRecorder: keeps where the reader is in one book on the shelf. The book joins the
// shelf with the first chapter read; then the place is kept as the reader scrolls or
// turns chapters, at most half a second behind, and once more as the reader closes.
// Lives as long as its reader window.

#include <QObject>
#include <QTimer>
#include <functional>

#include "shelf/shelf.h"

namespace vardelle::ui {

class ReaderWindow;
class ShelfKeeper;

class PlaceRecorder : public QObject {
    Q_OBJECT
public:
    // `book`: the book as the shelf keeps it, without its place; a known_chapters below 0
    // for one whose count is not known yet. `chapter`: the chapter
    // shown (its key, name, number and the book's chapter count), or a chapter number of 0
    // while none is.
    PlaceRecorder(ReaderWindow& reader, ShelfKeeper& keeper, shelf::ShelfBook book,
                  std::function<shelf::Place()> chapter);

    // The book as kept, for the next save (its texts, path or chapter count changed).
    void set_book(shelf::ShelfBook book);
    // The chapters the book is now known to have (an online book's list, once complete);
    // until then an online book keeps the count the shelf has, or the chapters listed.
    void set_known_chapters(int count);
    // Keeps the place now.
    void save();

    static constexpr int kDelayMs = 500;

private:
    ReaderWindow& m_reader;
    ShelfKeeper& m_keeper;
    shelf::ShelfBook m_book;
    std::function<shelf::Place()> m_chapter;
    QTimer m_timer;
};

}  // namespace vardelle::ui
