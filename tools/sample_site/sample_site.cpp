/*
 * Serves SampleLibrary through the loopback server: the constructor registers three GET routes,
 * and each handler records the request under m_mutex, builds or reuses the page and sends it, or a
 * 404 when the page comes back empty. Search pages stay UTF-8, while book and chapter pages come
 * back from the render functions already in GBK. Ordinary book pages and the huge chapter are
 * cached under m_mutex; the serial's edition and the added chapters sit under m_changes_mutex,
 * which may be taken while m_mutex is held but never the other way round.
 */
#include "tools/sample_site/sample_site.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <fstream>

#include "tools/sample_site/site_pages.h"

namespace vardelle::sample_site {
namespace {

constexpr const char* kUtf8Html = "text/html; charset=utf-8";
constexpr const char* kGbkHtml = "text/html; charset=gbk";

// Accepts the value only when from_chars consumes the whole text: "3" gives 3 and "-2" gives -2,
// while "", "3a" or an out-of-range number give fallback.
int parse_int(const std::string& text, int fallback) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : fallback;
}

std::string book_path(int id) { return "/book/" + std::to_string(id) + "/"; }

std::string chapter_path(int id, int chapter) {
    return book_path(id) + std::to_string(chapter) + ".html";
}

}  // namespace

SampleSite::SampleSite() { add_routes(); }

// Stops serving here because the mutexes and request logs the handlers use are declared after
// m_http and are therefore destroyed before m_http's own destructor would run.
SampleSite::~SampleSite() { stop(); }

bool SampleSite::start(int port) { return m_http.start(port); }

void SampleSite::stop() { m_http.stop(); }

// The edition is the first edition plus the whole kSerialEditionSeconds periods since m_started:
// with a first edition of 4, it is 6 at 130 s. Whenever it reaches a new value, the state file is
// rewritten to hold one more, so the next run starts past every edition this run served.
int SampleSite::serial_edition() const {
    std::lock_guard lock(m_changes_mutex);
    if (m_fixed_edition) return *m_fixed_edition;
    const auto elapsed = std::chrono::steady_clock::now() - m_started;
    const int edition =
        m_first_edition + static_cast<int>(elapsed / std::chrono::seconds(kSerialEditionSeconds));
    if (!m_serial_state.empty() && edition + 1 > m_next_run_edition) {
        m_next_run_edition = edition + 1;
        std::ofstream(m_serial_state) << m_next_run_edition << '\n';
    }
    return edition;
}

void SampleSite::set_added_chapters(int id, int count) {
    {
        std::lock_guard lock(m_changes_mutex);
        // Replaces any earlier count for the book instead of adding to it; a count of 0 or less
        // only removes it.
        std::erase_if(m_added_chapters, [id](const auto& added) { return added.first == id; });
        if (count > 0) m_added_chapters.emplace_back(id, count);
    }
    // The page kept for the book lists the chapters it had.
    std::lock_guard lock(m_mutex);
    // Drops the cached book page so the next request rebuilds its list with the new count;
    // m_changes_mutex is released before m_mutex is taken.
    std::erase_if(m_book_pages, [id](const auto& page) { return page.first == id; });
}

// Used by book_page and chapter_page, so added chapters appear in lists and their pages are served
// while the library's own count stays unchanged.
int SampleSite::chapter_count_of(const Book& book) const {
    std::lock_guard lock(m_changes_mutex);
    for (const auto& [id, count] : m_added_chapters) {
        if (id == book.id) return book.chapter_count + count;
    }
    return book.chapter_count;
}

void SampleSite::set_serial_edition(int edition) {
    std::lock_guard lock(m_changes_mutex);
    m_fixed_edition = edition;
}

// A missing or unreadable file leaves stored at 0, and a negative value is raised to 0. The clock
// restarts so the first edition lasts a full period: a file holding 4 starts this run at edition 4
// and gets 5 written back.
bool SampleSite::keep_serial_state(const std::filesystem::path& file) {
    int stored = 0;
    if (std::ifstream in(file); in) in >> stored;
    {
        std::lock_guard lock(m_changes_mutex);
        m_serial_state = file;
        m_first_edition = std::max(stored, 0);
        m_next_run_edition = m_first_edition;
        m_started = std::chrono::steady_clock::now();
    }
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // At zero elapsed time the edition equals m_first_edition, so edition + 1 exceeds
    // m_next_run_edition and the file receives m_first_edition + 1.
    serial_edition();  // writes the next run's edition
    std::ifstream check(file);
    int written = -1;
    check >> written;
    // written stays -1 when the file cannot be read back, which makes the result false.
    return written == m_first_edition + 1;
}

std::string SampleSite::host() const { return "127.0.0.1:" + std::to_string(port()); }

std::string SampleSite::base_url() const { return "http://" + host(); }

std::vector<std::string> SampleSite::search_requests() const {
    std::lock_guard lock(m_mutex);
    return m_search_requests;
}

std::vector<std::string> SampleSite::chapter_requests() const {
    std::lock_guard lock(m_mutex);
    return m_chapter_requests;
}

std::vector<std::string> SampleSite::page_requests() const {
    std::lock_guard lock(m_mutex);
    return m_page_requests;
}

std::string SampleSite::search_page(const std::string& keyword, int page) const {
    const std::vector<const Book*> found = m_library.search(keyword);
    SearchPage result;
    result.keyword = keyword;
    result.total_text = with_thousands_separators(static_cast<std::int64_t>(found.size()));
    // Pages count from 1, and anything below 1 counts as 1: page 3 covers hits 20 to 29. A page
    // past the end has no hits but still reports the full total.
    const std::size_t first = static_cast<std::size_t>(std::max(page, 1) - 1) * kHitsPerPage;
    for (std::size_t i = first; i < found.size() && i < first + kHitsPerPage; ++i) {
        const Book& book = *found[i];
        const std::string book_url = base_url() + book_path(book.id);
        // The serial's latest chapter comes from the current edition's list rather than its stored
        // count: page 10 in edition 0, page 12 in edition 1.
        if (book.id == SampleLibrary::kSerialBook) {
            const int edition = serial_edition();
            const int latest = SampleLibrary::serial_pages(edition).back();
            result.hits.push_back({book_url, book.title, book.author, book.category,
                                   book.update_time, m_library.serial_chapter_name(latest, edition),
                                   base_url() + chapter_path(book.id, latest)});
            continue;
        }
        result.hits.push_back({book_url, book.title, book.author, book.category, book.update_time,
                               m_library.chapter_name(book, book.chapter_count),
                               base_url() + chapter_path(book.id, book.chapter_count)});
    }
    return render_search_page(result);
}

std::string SampleSite::book_page(int id) const {
    const Book* book = m_library.find(id);
    // An empty string stands for an unknown book; the route turns it into a 404.
    if (book == nullptr) {
        return {};
    }
    std::vector<ChapterLink> chapters;
    if (id == SampleLibrary::kSerialBook) {
        const int edition = serial_edition();
        for (const int page : SampleLibrary::serial_pages(edition)) {
            chapters.push_back({chapter_path(id, page), m_library.serial_chapter_name(page, edition)});
        }
        return render_book_page(book->title, book->author, chapters);
    }
    const int count = chapter_count_of(*book);
    chapters.reserve(static_cast<std::size_t>(count));
    for (int n = 1; n <= count; ++n) {
        chapters.push_back({chapter_path(id, n), m_library.chapter_name(*book, n)});
    }
    return render_book_page(book->title, book->author, chapters);
}

std::string SampleSite::chapter_page(int id, int chapter) const {
    const Book* book = m_library.find(id);
    // The serial is checked against its edition's list rather than a 1..count range, because its
    // pages can skip a number (7 from edition 3) or jump to kSerialInsertedPage.
    if (book != nullptr && id == SampleLibrary::kSerialBook) {
        const int edition = serial_edition();
        if (!SampleLibrary::serial_page_served(chapter, edition)) return {};
        return render_chapter_page(book->title, m_library.serial_chapter_name(chapter, edition),
                                   m_library.chapter_paragraphs(*book, chapter));
    }
    // Other books accept chapters 1 to the current count, added chapters included; anything else
    // gives an empty page and so a 404.
    if (book == nullptr || chapter < 1 || chapter > chapter_count_of(*book)) {
        return {};
    }
    return render_chapter_page(book->title, m_library.chapter_name(*book, chapter),
                               m_library.chapter_paragraphs(*book, chapter));
}

void SampleSite::add_routes() {
    m_http.server().Get(
        "/cse/search", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                // The full target, query included, is logged before the page is built, so failed
                // requests appear too.
                m_search_requests.push_back(request.target);
            }
            // A missing or malformed p falls back to page 1; a missing q gives an empty keyword
            // and so no hits.
            const int page = parse_int(request.get_param_value("p"), 1);
            response.set_content(search_page(request.get_param_value("q"), page), kUtf8Html);
        });

    m_http.server().Get(R"(/book/(\d+)/)",
                        [this](const httplib::Request& request, httplib::Response& response) {
                            const int id = parse_int(request.matches[1], 0);
                            std::shared_ptr<const std::string> page;
                            {
                                std::lock_guard lock(m_mutex);
                                m_page_requests.push_back(request.path);
                                // The cache lookup and the log share one lock, but the page is
                                // built outside it, so a slow build does not hold up other
                                // requests.
                                for (const auto& [cached_id, cached] : m_book_pages) {
                                    if (cached_id == id) {
                                        page = cached;
                                    }
                                }
                            }
                            if (!page) {
                                auto made = std::make_shared<const std::string>(book_page(id));
                                if (made->empty()) {
                                    response.status = 404;
                                    return;
                                }
                                // The serial's list changes with its edition.
                                std::lock_guard lock(m_mutex);
                                // Only the serial stays out of the cache, since its list follows
                                // the edition.
                                if (id != SampleLibrary::kSerialBook) m_book_pages.emplace_back(id, made);
                                page = made;
                            }
                            response.set_content(*page, kGbkHtml);
                        });

    m_http.server().Get(R"(/book/(\d+)/(\d+)\.html)", [this](const httplib::Request& request,
                                                             httplib::Response& response) {
        const int id = parse_int(request.matches[1], 0);
        const int chapter = parse_int(request.matches[2], 0);
        std::shared_ptr<const std::string> page;
        {
            std::lock_guard lock(m_mutex);
            m_chapter_requests.push_back(request.path);
            m_page_requests.push_back(request.path);
        }
        // The huge chapter is built once while m_mutex is held, so concurrent first requests wait
        // for a single multi-megabyte build; other chapters are built fresh on every request.
        if (id == SampleLibrary::kHugeChapterBook) {
            std::lock_guard lock(m_mutex);
            if (!m_huge_chapter) {
                m_huge_chapter = std::make_shared<const std::string>(chapter_page(id, chapter));
            }
            page = m_huge_chapter;
        } else {
            page = std::make_shared<const std::string>(chapter_page(id, chapter));
        }
        if (page->empty()) {
            response.status = 404;
            return;
        }
        response.set_content(*page, kGbkHtml);
    });
}

}  // namespace vardelle::sample_site
