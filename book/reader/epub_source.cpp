/*
 * Opens an EPUB through a ZipReader as a BookSource. open() builds the source and runs load(),
 * which reads the container and package documents, then the table of contents from the navigation
 * document or else the NCX. It then lists one chapter per usable spine document, keeping its name
 * in m_info.chapters and its archive index in m_entries, two vectors that stay parallel. For our
 * own books m_failed is filled alongside them as well. Chapter text is read later by index:
 * archive reads happen under m_archive_mutex, while inflating and text extraction happen outside
 * it, so several threads can work at once.
 */
#include "book/reader/epub_source.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "book/common/book_text.h"
#include "book/reader/markup_handler.h"
#include "book/reader/xhtml_text.h"

namespace vardelle::book {
namespace {

using Kind = OpenError::Kind;

constexpr std::string_view kContainerName = "META-INF/container.xml";

// Landmarks and guide references for pages that are not chapters.
bool marks_no_chapter(std::string_view type) {
    // The type is read as a token list, so "cover" is found inside "cover other".
    for (const std::string_view page : {"titlepage", "title-page", "cover", "toc"}) {
        if (has_markup_token(type, page)) return true;
    }
    return false;
}

// What a book says of where it came from counts only in ours: another writer's dc:source
// may be anything (a printed book's ISBN, a web page of its own).
bool is_ours(const EpubPackage& package) { return package.generator == kGeneratorName; }

// Example: "Text/ch01.xhtml" gives "ch01"; when the stem comes out empty, the whole entry name is
// used.
std::string file_stem(std::string_view entry) {
    const std::string stem = std::filesystem::path(entry).stem().string();
    return stem.empty() ? std::string(entry) : stem;
}

}  // namespace

EpubSource::EpubSource(ZipReader archive, const EpubLimits& limits)
    : m_archive(std::move(archive)), m_limits(limits) {}

// Every error carries the archive's file name.
OpenError EpubSource::error(Kind kind, std::string detail) const {
    return OpenError{kind, m_archive.file(), std::move(detail)};
}

base::Expected<std::unique_ptr<BookSource>, OpenError> EpubSource::open(ZipReader archive,
                                                                        const EpubLimits& limits) {
    std::unique_ptr<EpubSource> source(new EpubSource(std::move(archive), limits));
    // A failed load discards the half-built source and returns its error.
    if (auto loaded = source->load(); !loaded) return base::unexpected(std::move(loaded.error()));
    return std::unique_ptr<BookSource>(std::move(source));
}

base::Expected<void, OpenError> EpubSource::load() {
    auto package = read_package_document();
    if (!package) return base::unexpected(std::move(package.error()));
    // Set before list_chapters, which reads m_ours to decide whether to gather recorded addresses
    // and failures.
    m_ours = is_ours(*package);
    EpubNavigation navigation = read_table_of_contents(*package);
    if (auto listed = list_chapters(*package, navigation); !listed) return listed;
    // When the package gives no title, book_title is handed an empty string along with the
    // archive's file name.
    m_info.title_from_file_name = package->title.empty();
    m_info.title = book_title(std::move(package->title), m_archive.file());
    m_info.author = std::move(package->author);
    m_info.genre = std::move(package->genre);
    m_info.identifier = std::move(package->identifier);
    // dc:source is kept only for our own books, for the reason given at is_ours.
    if (m_ours) m_info.source = std::move(package->source);
    return {};
}

base::Expected<EpubPackage, OpenError> EpubSource::read_package_document() {
    const auto failure = [&](Kind kind, std::string detail) {
        return base::unexpected(error(kind, std::move(detail)));
    };
    const std::optional<zip_uint64_t> container = m_archive.find(kContainerName);
    if (!container) {
        // Only a missing container makes the file "not a book"; every later failure counts as a
        // damaged or too large book.
        return failure(Kind::not_a_book, "a ZIP archive without META-INF/container.xml");
    }
    // Reads are capped at document_bytes; the reader's own error is passed up as it is.
    auto container_document = m_archive.read(*container, m_limits.document_bytes);
    if (!container_document) return base::unexpected(std::move(container_document.error()));
    const std::optional<std::string> package_entry = package_path(*container_document);
    if (!package_entry) {
        return failure(Kind::damaged_archive, "the container names no package document");
    }
    const std::optional<zip_uint64_t> package_index = m_archive.find(*package_entry);
    if (!package_index) {
        return failure(Kind::damaged_archive,
                       "the package document " + *package_entry + " is missing");
    }
    auto package_document = m_archive.read(*package_index, m_limits.document_bytes);
    if (!package_document) return base::unexpected(std::move(package_document.error()));
    auto package = read_package(*package_document, *package_entry);
    // read_package fails only when entities expand too far, hence too_large.
    if (!package) return failure(Kind::too_large, "the package document's " + package.error());
    // A spine with no items leaves nothing to read.
    if (package->spine.empty()) {
        return failure(Kind::damaged_archive, "the package's spine lists no documents");
    }
    return std::move(*package);
}

EpubNavigation EpubSource::read_table_of_contents(const EpubPackage& package) {
    // A navigation document or NCX that cannot be read only leaves the chapters to be
    // named otherwise.
    const auto read_with = [&](const std::string& entry, auto read) {
        // Each failure here (no entry name, a missing entry, a failed read or parse) yields
        // nothing rather than an error.
        std::optional<EpubNavigation> navigation;
        const std::optional<zip_uint64_t> index =
            entry.empty() ? std::nullopt : m_archive.find(entry);
        if (!index) return navigation;
        auto document = m_archive.read(*index, m_limits.document_bytes);
        if (!document) return navigation;
        if (auto read_navigation = read(*document, entry)) navigation = std::move(*read_navigation);
        return navigation;
    };
    EpubNavigation navigation =
        read_with(package.navigation_path, read_navigation_document).value_or(EpubNavigation{});
    // The NCX is consulted only when the navigation document gives no table of contents. Landmarks
    // still come from the navigation document.
    if (navigation.toc.empty()) {
        if (std::optional<EpubNavigation> ncx = read_with(package.ncx_path, read_ncx)) {
            navigation.toc = std::move(ncx->toc);
        }
    }
    return navigation;
}

base::Expected<void, OpenError> EpubSource::list_chapters(const EpubPackage& package,
                                                          const EpubNavigation& navigation) {
    std::unordered_set<std::string> no_chapter;
    // The navigation document itself is never listed as a chapter, even when the spine includes
    // it.
    if (!package.navigation_path.empty()) no_chapter.insert(package.navigation_path);
    for (const auto* marks : {&navigation.landmarks, &package.guide}) {
        for (const Landmark& landmark : *marks) {
            if (marks_no_chapter(landmark.type)) no_chapter.insert(landmark.path);
        }
    }
    // The keys are views into navigation.toc, which outlives this map.
    std::unordered_map<std::string_view, std::string> names = document_names(navigation.toc);
    // Our books name each chapter's page on its entry, and mark the ones that failed.
    struct Recorded {
        std::string_view address;
        bool failed = false;
    };
    std::unordered_map<std::string_view, Recorded> recorded;
    if (m_ours) {
        recorded.reserve(navigation.toc.size());
        // Example: two entries lead to ch1.xhtml, the first marked failed with no source and the
        // second with a source. The record takes the second's address and stays failed, since
        // address is filled by the first non-empty source and failed is ORed.
        for (const NavigationEntry& entry : navigation.toc) {
            if (entry.source.empty() && !entry.failed) continue;
            Recorded& of_document = recorded[entry.path];
            if (of_document.address.empty()) of_document.address = entry.source;
            of_document.failed = of_document.failed || entry.failed;
        }
    }

    // A document the spine lists twice becomes one chapter, at its first position.
    std::unordered_set<std::string_view> taken;
    taken.reserve(package.spine.size());
    m_info.chapters.reserve(package.spine.size());
    m_entries.reserve(package.spine.size());
    // Counts spine items with no manifest item, a path leading out of the book, or no archive
    // entry. Items skipped on purpose (non-linear, not text, not a chapter, repeated) are not
    // counted.
    std::size_t missing = 0;
    for (const SpineItem& item : package.spine) {
        const auto found = package.manifest.find(item.idref);
        if (found == package.manifest.end() || found->second.path.empty()) {
            ++missing;
            continue;
        }
        const ManifestItem& document = found->second;
        if (!item.linear || !document.holds_text || no_chapter.contains(document.path) ||
            !taken.insert(document.path).second) {
            continue;
        }
        const std::optional<zip_uint64_t> index = m_archive.find(document.path);
        if (!index) {
            ++missing;
            continue;
        }
        std::string name;
        if (const auto named = names.find(document.path); named != names.end()) {
            // Moving the name out is allowed because taken keeps each path from coming here twice.
            name = std::move(named->second);
        } else if (auto start =
                       m_archive.read(*index, m_limits.heading_bytes, ZipReader::Overflow::cut)) {
            name = first_heading(*start, kMaxNameBytes);
        }
        if (name.empty()) name = file_stem(document.path);
        const auto found_recorded = m_ours ? recorded.find(document.path) : recorded.end();
        const Recorded at =
            found_recorded == recorded.end() ? Recorded{} : found_recorded->second;
        m_info.chapters.push_back({std::move(name), std::string(at.address)});
        m_entries.push_back(*index);
        if (m_ours) m_failed.push_back(at.failed);
    }
    // Fails only when nothing was listed and something was missing. A spine whose documents were
    // all skipped, for example only a cover, opens with no chapters.
    if (m_entries.empty() && missing > 0) {
        return base::unexpected(error(Kind::damaged_archive,
                                      "none of the documents the spine lists is in the archive"));
    }
    return {};
}

base::Expected<std::string, OpenError> EpubSource::chapter_text(std::size_t index) {
    // The message counts chapters from 1.
    if (index >= m_entries.size()) {
        return base::unexpected(
            error(Kind::read_failed, "the book has no chapter " + std::to_string(index + 1)));
    }
    std::optional<CopiedChapter> deflated;
    {
        std::lock_guard lock(m_archive_mutex);
        // Only the raw copy is taken under the lock; inflating happens in text_of outside it.
        deflated = take_deflated(index);
    }
    return text_of(index, std::move(deflated));
}

void EpubSource::chapter_texts(std::span<const std::size_t> chapters, const TakeChapter& take) {
    // A few chapters' deflated bytes under one lock: a lock taken per chapter by threads
    // reading at once costs more than the reading.
    constexpr std::size_t kTakenTogether = 16;
    constexpr std::size_t kTakenBytes = 1024 * 1024;
    std::vector<std::optional<CopiedChapter>> taken;
    // Each pass takes up to 16 chapters under one lock, stopping early once 1 MiB has been copied.
    // The byte check runs before each copy, so a pass can go past 1 MiB by its last chapter: with
    // 600 KB chapters, a pass takes two.
    for (std::size_t next = 0; next < chapters.size();) {
        taken.clear();
        {
            std::lock_guard lock(m_archive_mutex);
            std::size_t bytes = 0;
            while (next + taken.size() < chapters.size() && taken.size() < kTakenTogether &&
                   bytes < kTakenBytes) {
                const std::size_t index = chapters[next + taken.size()];
                // An index out of range keeps its slot with nothing in it, so taken stays aligned
                // with chapters; chapter_text then reports the error for it.
                taken.push_back(index < m_entries.size() ? take_deflated(index) : std::nullopt);
                if (taken.back()) bytes += taken.back()->bytes.size();
            }
        }
        for (std::optional<CopiedChapter>& deflated : taken) {
            const std::size_t index = chapters[next++];
            if (!take(index, index < m_entries.size() ? text_of(index, std::move(deflated))
                                                      : chapter_text(index))) {
                return;
            }
        }
    }
}

// Called with m_archive_mutex held. An entry larger than document_bytes gives nothing, so text_of
// falls back to read(), which reports the size.
std::optional<CopiedChapter> EpubSource::take_deflated(std::size_t index) {
    auto deflated = m_archive.read_deflated(m_entries[index], ZipReader::kWholeInflateBytes);
    // Past the limit, read() tells how much the entry really holds.
    if (!deflated || deflated->size > m_limits.document_bytes) return std::nullopt;
    return std::move(*deflated);
}

base::Expected<std::string, OpenError> EpubSource::text_of(std::size_t index,
                                                           std::optional<CopiedChapter> deflated) {
    // When there is no copy or inflating it fails, the entry is read again under the lock and
    // capped at document_bytes, so a failure surfaces as that read's error.
    std::optional<std::string> whole =
        deflated ? ZipReader::inflate_whole(*deflated) : std::nullopt;
    base::Expected<std::string, OpenError> document =
        whole ? base::Expected<std::string, OpenError>(std::move(*whole)) : [&] {
            std::lock_guard lock(m_archive_mutex);
            return m_archive.read(m_entries[index], m_limits.document_bytes);
        }();
    if (!document) return base::unexpected(std::move(document.error()));
    // The chapter's name goes to reading_text along with the document, and the text is capped at
    // text_bytes; going past the cap is reported as too_large with the 1-based chapter number.
    auto text = reading_text(*document, m_info.chapters[index].name, m_limits.text_bytes);
    if (!text)
        return base::unexpected(
            error(Kind::too_large, "chapter " + std::to_string(index + 1) + ": " + text.error()));
    return std::move(*text);
}

std::optional<BookFormat> EpubSource::own_format() const {
    return m_ours ? std::optional(BookFormat::epub) : std::nullopt;
}

bool EpubSource::failed_chapter(std::size_t index) {
    // Always false for books not our own, since m_failed stays empty for them.
    return index < m_failed.size() && m_failed[index];
}

base::Expected<CopiedChapter, OpenError> EpubSource::copied_chapter(std::size_t index) {
    // Only our own books hand out their raw deflated chapter; other books and out-of-range indexes
    // go to the BookSource default.
    if (!m_ours || index >= m_entries.size()) return BookSource::copied_chapter(index);
    std::lock_guard lock(m_archive_mutex);
    return m_archive.read_deflated(m_entries[index], m_limits.document_bytes);
}

base::Expected<std::unique_ptr<BookSource>, OpenError> open_epub(
    const std::filesystem::path& file) {
    auto archive = ZipReader::open(file);
    if (!archive) return base::unexpected(std::move(archive.error()));
    // Files opened from disk or from a ReadableFile use the default EpubLimits; only the in-memory
    // form takes limits from the caller.
    return EpubSource::open(std::move(*archive), EpubLimits{});
}

base::Expected<std::unique_ptr<BookSource>, OpenError> open_epub(
    ReadableFile file, const std::filesystem::path& name) {
    auto archive = ZipReader::open(std::move(file), name);
    if (!archive) return base::unexpected(std::move(archive.error()));
    return EpubSource::open(std::move(*archive), EpubLimits{});
}

base::Expected<std::unique_ptr<BookSource>, OpenError> open_epub_in_memory(
    std::string bytes, const std::filesystem::path& file, const EpubLimits& limits) {
    auto archive = ZipReader::open_in_memory(std::move(bytes), file);
    if (!archive) return base::unexpected(std::move(archive.error()));
    return EpubSource::open(std::move(*archive), limits);
}

}  // namespace vardelle::book
