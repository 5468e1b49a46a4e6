#pragma once
// ChapterKeeper: the windows' side of the program's one chapter store
// (store::ChapterStoreService): the chapters of shelf books the program shows, and their
// catalogues, kept on the store's own thread; answers come back on the window thread.
// The store file is made only when a chapter or catalogue is first kept. Trouble with it is
// told once; reading goes on from the site.

#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scrape/online_book.h"
#include "store/chapter_store_service.h"

namespace vardelle::ui {

class ChapterKeeper : public QObject {
    Q_OBJECT
public:
    // `tell` shows one message to the user; a message box by default.
    ChapterKeeper(std::filesystem::path file, const scrape::OnlineReadingSettings& settings,
                  std::function<void(const QString&)> tell = {});
    ~ChapterKeeper() override;

    store::ChapterStoreService& service() { return *m_service; }
    const std::filesystem::path& file() const { return m_service->file(); }
    const scrape::OnlineReadingSettings& settings() const { return m_settings; }

    // A chapter of a shelf book shown, its text UTF-8, `book` and `chapter` its pages'
    // addresses (any host).
    void keep_chapter(const std::string& book, const std::string& chapter, std::string text);
    // The whole list of a shelf book, as the site gave it just now.
    void keep_catalogue(const std::string& book, std::vector<store::CatalogueChapter> chapters);
    // The catalogue kept of `book` and which of its chapters are kept, to `answer` on the
    // window thread while `context` lives; no catalogue when none is kept or the store
    // cannot be read.
    struct KeptBook {
        std::optional<store::Catalogue> catalogue;
        std::vector<bool> kept;  // in the catalogue's order
    };
    void read_book(const std::string& book, QObject* context, std::function<void(KeptBook)> answer);
    // Every book's count of kept chapters, by its key.
    void read_counts(QObject* context,
                     std::function<void(std::vector<std::pair<std::string, std::int64_t>>)> answer);

    bool flush(std::chrono::milliseconds longest) { return m_service->flush(longest); }

private:
    void post(std::function<void()> work);

    scrape::OnlineReadingSettings m_settings;
    std::function<void(const QString&)> m_tell;
    std::unique_ptr<store::ChapterStoreService> m_service;
};

}  // namespace vardelle::ui
