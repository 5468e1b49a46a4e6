#pragma once
// ShelfKeeper: the program's one shelf, opened when it is first needed and made only when
// there is something to keep, so that an account that never reads a book gets no file.
// A shelf that cannot be opened or written is told once, in one message, and then left
// alone for the rest of the run: reading goes on, nothing is kept.

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "shelf/shelf.h"

namespace vardelle::ui {

class ShelfKeeper : public QObject {
    Q_OBJECT
public:
    // `tell` shows one message to the user; a message box by default.
    explicit ShelfKeeper(std::filesystem::path file,
                         std::function<void(const QString&)> tell = {});
    ~ShelfKeeper() override;

    const std::filesystem::path& file() const { return m_file; }
    // The shelf, or null: when there is none yet and `make` is false, or it failed.
    shelf::Shelf* shelf(bool make);
    // A book file opened, or written by a download or an update, at the path `book` names.
    // A book on the shelf takes that path (the file may have moved) and, once written, the
    // file's chapter count, keeping its place; a written book not on the shelf joins it
    // unread, the most recent.
    enum class FileEvent { opened, written };
    void file_seen(shelf::ShelfBook book, FileEvent event);
    // After a write failed: says so once and keeps nothing more this run.
    void give_up(const shelf::ShelfError& error);
    // Milliseconds since the epoch, as places are stamped.
    static std::int64_t now_ms();

signals:
    // A book was kept, moved or forgotten: an open shelf window shows it.
    void changed();

private:
    std::filesystem::path m_file;
    std::function<void(const QString&)> m_tell;
    std::unique_ptr<shelf::Shelf> m_shelf;
    bool m_failed = false;
};

}  // namespace vardelle::ui
