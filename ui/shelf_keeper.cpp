#include "ui/shelf_keeper.h"

#include <QMessageBox>
#include <chrono>

namespace vardelle::ui {

namespace {

void show_message(const QString& text) {
    // Not modal, and no parent: the message must not hold up the reader it concerns.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8("书架"), text);
    box->setObjectName(QStringLiteral("ShelfMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

}  // namespace

ShelfKeeper::ShelfKeeper(std::filesystem::path file, std::function<void(const QString&)> tell)
    : m_file(std::move(file)), m_tell(tell ? std::move(tell) : show_message) {}

ShelfKeeper::~ShelfKeeper() = default;

shelf::Shelf* ShelfKeeper::shelf(bool make) {
    if (m_shelf || m_failed) return m_shelf.get();
    shelf::ShelfOptions options;
    options.create = make ? shelf::Create::if_missing : shelf::Create::never;
    auto opened = shelf::Shelf::open(m_file, options);
    if (!opened) {
        if (opened.error().kind != shelf::ShelfError::Kind::missing) give_up(opened.error());
        return nullptr;
    }
    m_shelf = std::move(*opened);
    if (m_shelf->notice()) m_tell(QString::fromStdString(*m_shelf->notice()));
    return m_shelf.get();
}

void ShelfKeeper::file_seen(shelf::ShelfBook book, FileEvent event) {
    const bool written = event == FileEvent::written;
    shelf::Shelf* shelf = this->shelf(written);
    if (shelf == nullptr) return;
    auto found = shelf->find(book.kind, book.identity);
    if (!found) return give_up(found.error());
    if (!*found) {
        // An opened book joins the shelf once a chapter of it is read.
        if (!written) return;
        book.read_at_ms = now_ms();
        if (auto kept = shelf->keep(book); !kept) return give_up(kept.error());
        emit changed();
        return;
    }
    const shelf::ShelfBook& kept = **found;
    bool changed_any = false;
    if (kept.path != book.path) {
        if (auto set = shelf->set_path(kept.id, book.path); !set) return give_up(set.error());
        changed_any = true;
    }
    if (written && kept.known_chapters != book.known_chapters) {
        if (auto set = shelf->set_known_chapters(kept.id, book.known_chapters); !set)
            return give_up(set.error());
        changed_any = true;
    }
    if (changed_any) emit changed();
}

void ShelfKeeper::give_up(const shelf::ShelfError& error) {
    if (m_failed) return;
    m_failed = true;
    m_shelf.reset();
    m_tell(QString::fromStdString(error.message()));
}

std::int64_t ShelfKeeper::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace vardelle::ui
