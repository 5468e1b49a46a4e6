/*
 * Stands between the windows and the single chapter store service, which does its work on a thread
 * of its own. The constructor gives the service two hooks. One posts work back onto this object's
 * thread through a queued call, and the other shows store messages to the user. Writes (chapters,
 * catalogues) are passed on with their book and chapter addresses reduced to keys. Reads take a
 * context object, and their answers are dropped once that object is gone. read_book chains a
 * catalogue read and a kept-chapter read, and skips the second when no catalogue is stored.
 */
#include "ui/chapter_keeper.h"

#include <QPointer>

#include "ui/notice_box.h"

namespace vardelle::ui {

ChapterKeeper::ChapterKeeper(std::filesystem::path file,
                             const scrape::OnlineReadingSettings& settings,
                             std::function<void(const QString&)> tell)
    : m_settings(settings), m_tell(tell ? std::move(tell) : [](const QString& text) {
          show_notice(QString::fromUtf8("章节缓存"), text, QStringLiteral("ChapterStoreMessage"));
      }) {
    store::ChapterStoreService::Hooks hooks;
    // Every answer from the service comes back through this hook, which is why answers land on
    // this object's thread.
    hooks.post = [this](std::function<void()> work) { post(std::move(work)); };
    hooks.tell = [this](const std::string& message) { m_tell(QString::fromStdString(message)); };
    store::ChapterStoreService::Settings store_settings;
    store_settings.size_limit = settings.store_limit_bytes;
    m_service = std::make_unique<store::ChapterStoreService>(std::move(file), std::move(hooks),
                                                             store_settings);
}

ChapterKeeper::~ChapterKeeper() {
    // First, while this object still takes posted work: the service's last posts are made
    // before it returns, and go with this object unrun.
    m_service.reset();
}

// Queued even when called from this object's own thread, so posted work never runs inside the call
// that posted it.
void ChapterKeeper::post(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void ChapterKeeper::keep_chapter(const std::string& book, const std::string& chapter,
                                 std::string text) {
    const std::string chapter_key = store::address_key(chapter);
    // An address that yields no key is not stored at all.
    if (chapter_key.empty()) return;
    m_service->keep_chapter(store::address_key(book), chapter_key, std::move(text));
}

void ChapterKeeper::keep_catalogue(const std::string& book,
                                   std::vector<store::CatalogueChapter> chapters) {
    store::Catalogue catalogue;
    catalogue.chapters = std::move(chapters);
    // Stamped with the wall clock in milliseconds since the epoch, the same scale as
    // QDateTime::currentMSecsSinceEpoch.
    catalogue.fetched_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    m_service->put_catalogue(store::address_key(book), std::move(catalogue));
}

void ChapterKeeper::read_book(const std::string& book, QObject* context,
                              std::function<void(KeptBook)> answer) {
    const std::string key = store::address_key(book);
    // Tracks the asker, so an answer that arrives after it is deleted is silently dropped.
    QPointer<QObject> asker(context);
    // Both reads are answered in turn on this thread: the second after the first.
    m_service->read_catalogue(
        key, [this, key, asker, answer = std::move(answer)](
                 store::ChapterStoreService::CatalogueAnswer catalogue) mutable {
            if (!asker) return;
            KeptBook kept;
            // Both the read and the catalogue must be present. A failed read and a missing
            // catalogue both give an empty KeptBook.
            if (catalogue && *catalogue) kept.catalogue = std::move(**catalogue);
            if (!kept.catalogue) {
                answer(std::move(kept));
                return;
            }
            m_service->read_kept(key, [asker, answer = std::move(answer), kept = std::move(kept)](
                                          store::ChapterStoreService::KeptAnswer keys) mutable {
                if (!asker) return;
                // Padded with false to the catalogue's length. Example: for 5 chapters and a
                // failed kept read, `kept` is five times false.
                if (keys) kept.kept = keys->in_order_of(kept.catalogue->chapters);
                kept.kept.resize(kept.catalogue->chapters.size(), false);
                answer(std::move(kept));
            });
        });
}

void ChapterKeeper::read_counts(
    QObject* context,
    std::function<void(std::vector<std::pair<std::string, std::int64_t>>)> answer) {
    QPointer<QObject> asker(context);
    m_service->read_books(
        [asker, answer = std::move(answer)](store::ChapterStoreService::BooksAnswer books) {
            if (!asker) return;
            std::vector<std::pair<std::string, std::int64_t>> counts;
            // A failed read answers with an empty list rather than not at all.
            if (books) {
                for (const store::StoredBook& book : *books)
                    counts.emplace_back(book.key, book.chapters);
            }
            answer(std::move(counts));
        });
}

}  // namespace vardelle::ui
