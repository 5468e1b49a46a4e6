/*
 * Connects the windows to shelf::ShelfService. The service's post hook queues work back onto this
 * object's thread, and its tell hook passes messages to m_tell. Each public operation hands the
 * service a lambda together with a Create policy. The lambda runs with a Shelf pointer, which it
 * treats as nothing to do when null, and returns a ShelfError when a step fails. A change that
 * succeeds is followed by changed_later, which emits changed() through post, on this object's
 * thread rather than the shelf's.
 */
#include "ui/shelf_keeper.h"

#include <QPointer>

#include "shelf/book_identity.h"
#include "ui/notice_box.h"

namespace vardelle::ui {

namespace {

// The shelf's thread waits this long for another program's lock before it tries again
// later: short, so that a program ending is not held up long by another's lock.
constexpr int kBusyTimeoutMs = 250;

}  // namespace

ShelfKeeper::ShelfKeeper(std::filesystem::path file, std::function<void(const QString&)> tell)
    : m_tell(tell ? std::move(tell) : [](const QString& text) {
          show_notice(QString::fromUtf8("书架"), text, QStringLiteral("ShelfMessage"));
      }) {
    shelf::ShelfService::Hooks hooks;
    hooks.post = [this](std::function<void()> work) { post(std::move(work)); };
    hooks.tell = [this](const std::string& message) { m_tell(QString::fromStdString(message)); };
    shelf::ShelfOptions options;
    options.busy_timeout_ms = kBusyTimeoutMs;
    m_service = std::make_unique<shelf::ShelfService>(std::move(file), std::move(hooks), options);
}

ShelfKeeper::~ShelfKeeper() {
    // First, while this object still takes posted work: the service's last posts are made
    // before it returns, and go with this object unrun.
    m_service.reset();
}

void ShelfKeeper::post(std::function<void()> work) {
    // A queued invocation puts the work on this object's event loop, so it runs on the thread this
    // object belongs to, whichever thread posted it.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void ShelfKeeper::changed_later() {
    // The signal is posted rather than emitted directly, because callers may be running on the
    // shelf's thread.
    post([this] { emit changed(); });
}

void ShelfKeeper::save_place(shelf::ShelfBook book, std::function<void(const shelf::Kept&)> done) {
    m_service->save(std::move(book), std::move(done));
}

void ShelfKeeper::set_known_chapters(shelf::BookKind kind, const std::string& identity, int count) {
    // Create::never means recording a chapter count never makes a new shelf file.
    m_service->run(
        shelf::Create::never,
        [kind, identity, count](shelf::Shelf* shelf) -> base::Expected<void, shelf::ShelfError> {
            if (shelf == nullptr) return {};
            return shelf->set_known_chapters(kind, identity, count);
        });
}

void ShelfKeeper::list_books(QObject* context,
                             std::function<void(std::vector<shelf::ShelfBook>)> answer) {
    // The QPointer turns null if context is destroyed before the answer comes back, and the posted
    // answer is then skipped.
    QPointer<QObject> asker(context);
    m_service->run(shelf::Create::never,
                   [this, asker, answer = std::move(answer)](
                       shelf::Shelf* shelf) -> base::Expected<void, shelf::ShelfError> {
                       std::vector<shelf::ShelfBook> books;
                       if (shelf != nullptr) {
                           auto listed = shelf->books();
                           // When the listing fails, the error goes back to the service and no
                           // answer is posted.
                           if (!listed) return base::unexpected(std::move(listed.error()));
                           books = std::move(*listed);
                       }
                       // With no shelf, the posted list is empty.
                       post([asker, answer, books = std::move(books)]() mutable {
                           if (asker) answer(std::move(books));
                       });
                       return {};
                   });
}

void ShelfKeeper::remove(std::int64_t id) {
    m_service->run(shelf::Create::never,
                   [this, id](shelf::Shelf* shelf) -> base::Expected<void, shelf::ShelfError> {
                       if (shelf == nullptr) return {};
                       if (auto removed = shelf->remove(id); !removed) return removed;
                       // changed() is signalled only after the removal succeeds.
                       changed_later();
                       return {};
                   });
}

void ShelfKeeper::file_seen(shelf::ShelfBook book, FileEvent event,
                            std::vector<std::string> former_identities) {
    // Both written and updated count as written: only these may create the shelf or add a book to
    // it.
    const bool written = event != FileEvent::opened;
    // The service itself, not through this object's pointer, which is already empty while
    // the service does its last jobs as this object goes.
    shelf::ShelfService* service = m_service.get();
    m_service->run(
        written ? shelf::Create::if_missing : shelf::Create::never,
        [this, service, book = std::move(book), event, written,
         former = std::move(former_identities)](
            shelf::Shelf* shelf) mutable -> base::Expected<void, shelf::ShelfError> {
            if (shelf == nullptr) return {};
            auto found = shelf->find(book.kind, book.identity);
            if (!found) return base::unexpected(std::move(found.error()));
            bool changed_any = false;
            // Adopts a row found under an earlier identity or path by renaming it to the book's
            // current identity. It then treats that row as the found one, so later steps update it
            // instead of adding a new row.
            const auto take_row = [&](const std::optional<shelf::ShelfBook>& row)
                -> base::Expected<void, shelf::ShelfError> {
                if (auto renamed = shelf->set_identity(row->id, book.kind, book.identity);
                    !renamed) {
                    return renamed;
                }
                *found = row;
                changed_any = true;
                return {};
            };
            // Former identities are tried in order, and the loop stops at the first one that
            // matches.
            for (const std::string& identity : former) {
                if (*found) break;
                auto earlier = shelf->find(book.kind, identity);
                if (!earlier) return base::unexpected(std::move(earlier.error()));
                if (*earlier) {
                    if (auto taken = take_row(*earlier); !taken) return taken;
                }
            }
            // A download from before books named their book page, which its first update
            // has made name it: the row of the file at that path, known by its content.
            if (!*found && event == FileEvent::updated && book.kind == shelf::BookKind::online) {
                auto before = shelf->find_file(book.path);
                if (!before) return base::unexpected(std::move(before.error()));
                if (*before) {
                    if (auto taken = take_row(*before); !taken) return taken;
                }
            }
            if (!*found) {
                // An opened book joins the shelf once a chapter of it is read.
                if (!written) return {};
                // A new row gets a fresh revision from the service and the current time as its
                // read time.
                book.revision = service->stamp();
                book.read_at_ms = now_ms();
                if (auto kept = shelf->keep(book); !kept)
                    return base::unexpected(std::move(kept.error()));
                changed_later();
                return {};
            }
            const shelf::ShelfBook& kept = **found;
            // The path is stored if it differs, which covers a file that has moved.
            if (kept.path != book.path) {
                if (auto set = shelf->set_path(kept.id, book.path); !set) return set;
                changed_any = true;
            }
            // Only a written file changes the chapter count; opening a file leaves it alone.
            if (written && kept.known_chapters != book.known_chapters) {
                if (auto set =
                        shelf->set_known_chapters(book.kind, book.identity, book.known_chapters);
                    !set)
                    return set;
                changed_any = true;
            }
            // However many fields were updated, a single changed() is signalled.
            if (changed_any) changed_later();
            return {};
        });
}

std::int64_t ShelfKeeper::now_ms() {
    // Milliseconds since the epoch by the system clock, so the value jumps if the system time is
    // changed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace vardelle::ui
