#pragma once
// ShelfKeeper: the windows' side of the program's one shelf (shelf::ShelfService). Every
// call hands its work to the shelf's own thread and returns at once; answers come back on
// the window thread. The shelf is opened when first needed and made only when there is
// something to keep, so that an account that never reads a book gets no file. Trouble
// with it (a full disk, a folder that cannot be written, a newer program's shelf) is told
// once, in one message, and reading goes on.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shelf/shelf_service.h"

namespace vardelle::ui {

class ShelfKeeper : public QObject {
    Q_OBJECT
public:
    // `tell` shows one message to the user; a message box by default.
    explicit ShelfKeeper(std::filesystem::path file,
                         std::function<void(const QString&)> tell = {});
    // Writes what is owed (for a few seconds at most) before it goes.
    ~ShelfKeeper() override;

    const std::filesystem::path& file() const { return m_service->file(); }

    // Opens the shelf behind the windows, when there is one, so that the places kept from
    // now on are ordered after those it holds.
    void prepare() { m_service->prepare(); }
    // A revision for a place that moves now.
    std::int64_t stamp() { return m_service->stamp(); }
    // Keeps `book` and its place (stamped by stamp()); `done` gets what the write did.
    void save_place(shelf::ShelfBook book, std::function<void(const shelf::Kept&)> done = {});
    // The book's chapters, now that its whole list is known; its place stays as it is.
    void set_known_chapters(shelf::BookKind kind, const std::string& identity, int count);
    // Every book, the most recently read first, to `answer` on the window thread while
    // `context` lives; none when there is no shelf.
    void list_books(QObject* context, std::function<void(std::vector<shelf::ShelfBook>)> answer);
    // Forgets the book; changed() follows.
    void remove(std::int64_t id);

    // A book file opened, or written by a download or an update, at the path `book` names.
    // A book on the shelf (under its identity, or one it was known by before) takes that
    // path (the file may have moved) and, once written, the file's chapter count, keeping
    // its place; a written book not on the shelf joins it unread, the most recent. A book
    // that names its book page is the online book's row. A book an update wrote takes the
    // row of the book that was at its path before, when that one named no book page (a
    // download from before books named it).
    enum class FileEvent { opened, written, updated };
    void file_seen(shelf::ShelfBook book, FileEvent event,
                   std::vector<std::string> former_identities = {});

    // Waits until everything handed to the shelf so far has been done (tests, benchmarks).
    bool flush(std::chrono::milliseconds longest) { return m_service->flush(longest); }
    // Milliseconds since the epoch, as places are timed.
    static std::int64_t now_ms();

signals:
    // A book was kept, moved or forgotten: an open shelf window shows it.
    void changed();

private:
    void post(std::function<void()> work);
    void changed_later();

    std::function<void(const QString&)> m_tell;
    std::unique_ptr<shelf::ShelfService> m_service;
};

}  // namespace vardelle::ui
