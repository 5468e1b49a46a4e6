#include "ui/place_recorder.h"

#include "ui/reader_window.h"
#include "ui/shelf_keeper.h"

namespace vardelle::ui {

namespace {

bool same_place(const shelf::Place& a, const shelf::Place& b) {
    return a.chapter_key == b.chapter_key && a.chapter_number == b.chapter_number &&
           a.offset == b.offset && a.chapter_count == b.chapter_count;
}

}  // namespace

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
    connect(&reader, &ReaderWindow::place_moved, this, &PlaceRecorder::moved);
    connect(&reader, &ReaderWindow::closing, this, &PlaceRecorder::save);
    // The shelf's latest revision is learnt before the first place is stamped.
    m_keeper.prepare();
}

void PlaceRecorder::moved() {
    m_moved = true;
    // A burst of scrolling is kept once, when the timer runs out, not on every step.
    if (!m_timer.isActive()) m_timer.start();
}

void PlaceRecorder::set_known_chapters(int count) {
    m_book.known_chapters = count;
    m_keeper.set_known_chapters(m_book.kind, m_book.identity, count);
}

void PlaceRecorder::set_book(shelf::ShelfBook book) { m_book = std::move(book); }

void PlaceRecorder::save() {
    m_timer.stop();
    if (!m_moved) return;
    m_moved = false;
    shelf::Place place = m_chapter();
    if (place.chapter_number <= 0) return;
    place.offset = m_reader.place_offset();
    if (m_last_kept && same_place(*m_last_kept, place)) return;
    m_last_kept = place;
    // The whole book each time: one statement, and a book removed from the shelf while it
    // is read comes back, as any book read joins it.
    shelf::ShelfBook book = m_book;
    book.place = std::move(place);
    book.revision = m_keeper.stamp();
    book.read_at_ms = ShelfKeeper::now_ms();
    if (m_joined) {
        m_keeper.save_place(std::move(book));
        return;
    }
    m_joined = true;
    m_keeper.save_place(std::move(book),
                        [keeper = &m_keeper](const shelf::Kept&) { emit keeper->changed(); });
}

}  // namespace vardelle::ui
