/*
 * Presents an online book as a BookSource, listing its chapters either from the catalogue alone
 * or, with a downloaded file, merged with the file's chapters through plan_update. Each chapter's
 * text comes from the file when m_file_chapter maps it to one of the file's chapters. Otherwise it
 * comes from the chapter store, and only while that chapter's atomic kept flag is set. Other
 * threads may set these flags through mark_kept, and a read that finds the text gone clears them.
 * The store is opened on the first read that needs it, under m_store_mutex.
 */
#include "scrape/online_book.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "scrape/book_update.h"
#include "text/codepage.h"

namespace vardelle::scrape {

namespace {

// A whole number from the environment, when `name` holds one.
std::optional<std::int64_t> environment_number(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Only a whole, non-negative number passes: "12MB" stops early and "-3" is refused. An empty
    // value fails in from_chars, so the default stays.
    if (error != std::errc() || end != text.data() + text.size() || number < 0) return std::nullopt;
    return number;
}

book::OpenError not_kept(const std::string& name) {
    return {book::OpenError::Kind::read_failed, {}, "chapter " + name + " is not kept here"};
}

}  // namespace

OnlineReadingSettings OnlineReadingSettings::from_environment() {
    OnlineReadingSettings settings;
    if (const auto chapters = environment_number("VARDELLE_READ_AHEAD")) {
        // Capped at 1000 before narrowing to int, so a huge value cannot overflow the cast.
        settings.read_ahead = static_cast<int>(std::min<std::int64_t>(*chapters, 1000));
    }
    if (const auto mebibytes = environment_number("VARDELLE_CHAPTER_STORE_MB")) {
        // Capping at 2^24 MiB keeps the shift in range: the largest result is 2^44 bytes. For
        // example, "64" gives 64 << 20 = 67108864 bytes.
        settings.store_limit_bytes = std::min<std::int64_t>(*mebibytes, std::int64_t{1} << 24)
                                     << 20;
    }
    return settings;
}

OnlineBookSource::OnlineBookSource(OnlineBookInfo book, std::filesystem::path store_file)
    : m_book(std::move(book)),
      m_book_key(store::address_key(m_book.source)),
      m_store_file(std::move(store_file)) {
    m_info.title = m_book.title;
    m_info.author = m_book.author;
    m_info.genre = m_book.genre;
    m_info.source = m_book.source;
}

OnlineBookSource::OnlineBookSource(OnlineBookInfo book,
                                   std::vector<store::CatalogueChapter> chapters,
                                   const std::vector<bool>& kept, std::filesystem::path store_file)
    : OnlineBookSource(std::move(book), std::move(store_file)) {
    std::vector<book::ChapterInfo> listed;
    listed.reserve(chapters.size());
    for (store::CatalogueChapter& chapter : chapters) {
        listed.push_back({std::move(chapter.name), std::move(chapter.address)});
    }
    // This constructor has no file, so every chapter maps to -1 and is read from the store.
    m_file_chapter.assign(listed.size(), -1);
    list(std::move(listed), kept);
}

std::unique_ptr<OnlineBookSource> OnlineBookSource::with_file(
    OnlineBookInfo book, const std::vector<store::CatalogueChapter>& chapters,
    const std::vector<bool>& kept, std::filesystem::path store_file,
    std::unique_ptr<book::BookSource> file) {
    std::unique_ptr<OnlineBookSource> source(
        new OnlineBookSource(std::move(book), std::move(store_file)));
    const SavedBook saved = saved_book(*file);
    std::vector<BookChapter> site;
    site.reserve(chapters.size());
    for (const store::CatalogueChapter& chapter : chapters) {
        // Site names go in as CP936, the form plan.chapters' names come back in; the merge below
        // turns them back to UTF-8.
        site.push_back({text::utf8_to_cp936(chapter.name), chapter.address, -1});
    }
    const UpdatePlan plan = plan_update(saved.chapters, site, saved.key);

    std::vector<book::ChapterInfo> listed;
    std::vector<bool> kept_listed;
    const std::vector<book::ChapterInfo>& in_file = file->info().chapters;
    // With no catalogue, kept_listed stays empty, so list() marks no chapter kept and every text
    // comes from the file.
    if (chapters.empty()) {
        // No list of the site's yet: the file's, as it stands.
        for (std::size_t i = 0; i < in_file.size(); ++i) {
            listed.push_back(in_file[i]);
            source->m_file_chapter.push_back(static_cast<int>(i));
        }
    } else if (!plan.changes && chapters.size() == in_file.size()) {
        // The file is the site's list as it stands: each chapter from the file.
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            listed.push_back({chapters[i].name, chapters[i].address});
            source->m_file_chapter.push_back(static_cast<int>(i));
        }
        // Here catalogue index i is file chapter i, so the kept flags line up unchanged.
        kept_listed = kept;
    } else {
        // The plan's order can differ from the catalogue's, so kept flags are matched by address
        // key. Where two chapters share a key, the later one's flag wins.
        std::unordered_map<std::string, bool> kept_by_key;
        for (std::size_t i = 0; i < chapters.size() && i < kept.size(); ++i) {
            kept_by_key[store::address_key(chapters[i].address)] = kept[i];
        }
        for (const BookChapter& chapter : plan.chapters) {
            // A chapter the file holds is read from it, but for one that failed there.
            const bool in_the_file = chapter.kept >= 0;
            // The file's own UTF-8 name is kept when it converts to the same CP936 name as the
            // plan's; otherwise the plan's name is converted back.
            const std::string name =
                in_the_file &&
                        text::utf8_to_cp936(in_file[static_cast<std::size_t>(chapter.kept)].name) ==
                            chapter.name
                    ? in_file[static_cast<std::size_t>(chapter.kept)].name
                    : text::cp936_to_utf8(chapter.name);
            listed.push_back({name, chapter.address});
            source->m_file_chapter.push_back(in_the_file ? chapter.kept : -1);
            const auto found = kept_by_key.find(store::address_key(chapter.address));
            // A chapter whose address is not in the catalogue, such as one only the file holds,
            // starts not kept.
            kept_listed.push_back(found != kept_by_key.end() && found->second);
        }
    }
    source->m_file = std::move(file);
    source->list(std::move(listed), kept_listed);
    return source;
}

OnlineBookSource::~OnlineBookSource() = default;

void OnlineBookSource::list(std::vector<book::ChapterInfo> chapters,
                            const std::vector<bool>& kept) {
    m_info.chapters = std::move(chapters);
    // One flag per listed chapter. When `kept` is shorter than the list, the remaining chapters
    // start not kept.
    m_kept = std::make_unique<std::atomic<bool>[]>(m_info.chapters.size());
    for (std::size_t i = 0; i < m_info.chapters.size(); ++i) {
        m_kept[i] = i < kept.size() && kept[i];
    }
}

std::string OnlineBookSource::chapter_key(std::size_t index) const {
    if (index >= m_info.chapters.size()) return {};
    return store::address_key(m_info.chapters[index].address);
}

bool OnlineBookSource::from_file(std::size_t index) const {
    return index < m_file_chapter.size() && m_file_chapter[index] >= 0;
}

bool OnlineBookSource::chapter_at_hand(std::size_t index) {
    // The bounds test comes before m_kept is indexed, since m_kept holds exactly one flag per
    // listed chapter.
    return from_file(index) || (index < m_info.chapters.size() && m_kept[index].load());
}

void OnlineBookSource::mark_kept(std::size_t index) {
    if (index < m_info.chapters.size()) m_kept[index] = true;
}

std::vector<store::CatalogueChapter> OnlineBookSource::catalogue() const {
    std::vector<store::CatalogueChapter> chapters;
    chapters.reserve(m_info.chapters.size());
    for (const book::ChapterInfo& chapter : m_info.chapters) {
        // Chapters the site no longer lists belong to the file, not to the site's list.
        if (!chapter.address.empty()) chapters.push_back({chapter.name, chapter.address});
    }
    return chapters;
}

base::Expected<std::string, book::OpenError> OnlineBookSource::chapter_text(std::size_t index) {
    if (index >= m_info.chapters.size()) {
        return base::unexpected(book::OpenError{
            book::OpenError::Kind::read_failed, {}, "no chapter " + std::to_string(index + 1)});
    }
    // A chapter from the file skips both the kept flag and the store.
    if (from_file(index))
        return m_file->chapter_text(static_cast<std::size_t>(m_file_chapter[index]));
    const std::string& name = m_info.chapters[index].name;
    if (!m_kept[index].load()) return base::unexpected(not_kept(name));
    // The lock spans both opening and reading, because m_store is shared by every reader of this
    // source.
    const std::lock_guard lock(m_store_mutex);
    if (!m_store) {
        store::StoreOptions options;
        // A missing store file is not created here; the open fails and the chapter answers not
        // kept.
        options.create = store::Create::never;
        // A store another program holds is not waited for: the chapter is fetched instead.
        options.busy_timeout_ms = 0;
        auto opened = store::ChapterStore::open(m_store_file, options);
        if (!opened) return base::unexpected(not_kept(name));
        m_store = std::move(*opened);
    }
    auto text = m_store->chapter(m_book_key, chapter_key(index));
    // A store that fails to answer leaves the flag set, so a later call tries again; only a
    // missing text clears it, below.
    if (!text) return base::unexpected(not_kept(name));
    if (!*text) {
        // Trimmed away, or no longer whole: not kept any more.
        m_kept[index] = false;
        return base::unexpected(not_kept(name));
    }
    return std::move(**text);
}

}  // namespace vardelle::scrape
