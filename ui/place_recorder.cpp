#include "ui/place_recorder.h"

#include "ui/reader_window.h"
#include "ui/shelf_keeper.h"

namespace vardelle::ui {

PlaceRecorder::PlaceRecorder(ReaderWindow& reader, ShelfKeeper& keeper, shelf::ShelfBook book,
                             std::function<shelf::Place()> chapter)
    : QObject(&reader),
      m_reader(reader),
      m_keeper(keeper),
      m_book(std::move(book)),
      m_chapter(std::move(chapter)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &PlaceRecorder::save);
    // A burst of scrolling is kept once, when the timer runs out, not on every step.
    connect(&reader, &ReaderWindow::place_moved, this, [this] {
        if (!m_timer.isActive()) m_timer.start();
    });
    connect(&reader, &ReaderWindow::closing, this, &PlaceRecorder::save);
    if (m_book.known_chapters >= 0) return;
    // Until the count is known, the one kept before holds.
    if (shelf::Shelf* shelf = m_keeper.shelf(false)) {
        auto found = shelf->find(m_book.kind, m_book.identity);
        if (found && *found) m_book.known_chapters = (*found)->known_chapters;
    }
}

void PlaceRecorder::set_known_chapters(int count) {
    m_book.known_chapters = count;
    if (m_book.id != 0) save();
}

void PlaceRecorder::set_book(shelf::ShelfBook book) {
    const std::int64_t id = m_book.id;
    m_book = std::move(book);
    m_book.id = id;
}

void PlaceRecorder::save() {
    m_timer.stop();
    shelf::Place place = m_chapter();
    if (place.chapter_number <= 0) return;
    place.offset = m_reader.first_visible_offset();
    shelf::Shelf* shelf = m_keeper.shelf(true);
    if (shelf == nullptr) return;
    // The whole book each time: one statement, and a book removed from the shelf while it
    // is read comes back, as any book read joins it.
    shelf::ShelfBook book = m_book;
    book.place = std::move(place);
    book.read_at_ms = ShelfKeeper::now_ms();
    if (book.known_chapters < 0) book.known_chapters = book.place.chapter_count;
    auto kept = shelf->keep(book);
    if (!kept) return m_keeper.give_up(kept.error());
    const bool joined = m_book.id != *kept;
    m_book.id = *kept;
    if (joined) emit m_keeper.changed();
}

}  // namespace vardelle::ui
