#pragma once
// The sample Vardelle site on loopback: its site-search service ("/cse/search"), book
// pages ("/book/<id>/") and chapter pages ("/book/<id>/<n>.html"), all from one server.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/sample_site/loopback_http_server.h"
#include "tools/sample_site/sample_library.h"

namespace vardelle::sample_site {

class SampleSite {
public:
    static constexpr int kHitsPerPage = 10;

    SampleSite();
    ~SampleSite();
    SampleSite(const SampleSite&) = delete;
    SampleSite& operator=(const SampleSite&) = delete;

    // Listens on 127.0.0.1 at `port` (0: any free port) and serves from a thread of its
    // own. False when the port cannot be had.
    bool start(int port = 0);
    void stop();

    int port() const { return m_http.port(); }
    // "127.0.0.1:<port>": the search host, and after "http://" the site's base URL.
    std::string host() const;
    std::string base_url() const;

    const SampleLibrary& library() const { return m_library; }

    // The serial's edition (SampleLibrary::kSerialBook): it starts at the one the state
    // file keeps (0 without one) and goes on by one every kSerialEditionSeconds while the
    // site runs; set_serial_edition holds it at `edition` instead.
    static constexpr int kSerialEditionSeconds = 60;
    int serial_edition() const;
    void set_serial_edition(int edition);
    // Book `id` as if its author had since published `count` more chapters at its end
    // (the benchmarks' updates); 0 takes them back.
    void set_added_chapters(int id, int count);

    // Keeps the serial's edition in `file` across runs: each run starts one edition past
    // the last one served, so that a book saved in one run has something new in the next.
    // False when the file cannot be read or written (the edition then starts at 0).
    bool keep_serial_state(const std::filesystem::path& file);

    // Path and query of every search request, in arrival order.
    std::vector<std::string> search_requests() const;
    // Path of every chapter-page request, in arrival order.
    std::vector<std::string> chapter_requests() const;
    // Path of every book-page and chapter-page request, in arrival order.
    std::vector<std::string> page_requests() const;

    // The pages as served (search pages UTF-8, book and chapter pages GBK).
    std::string search_page(const std::string& keyword, int page) const;
    std::string book_page(int id) const;
    std::string chapter_page(int id, int chapter) const;

private:
    void add_routes();

    SampleLibrary m_library;
    LoopbackHttpServer m_http;

    mutable std::mutex m_mutex;
    std::vector<std::string> m_search_requests;
    std::vector<std::string> m_chapter_requests;
    std::vector<std::string> m_page_requests;
    // Big pages are made once and kept.
    mutable std::vector<std::pair<int, std::shared_ptr<const std::string>>> m_book_pages;
    mutable std::shared_ptr<const std::string> m_huge_chapter;
    // What changes while the site runs, under a lock of its own: the page routes make
    // pages while holding m_mutex.
    mutable std::mutex m_changes_mutex;
    // The serial's edition.
    std::optional<int> m_fixed_edition;
    int m_first_edition = 0;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::filesystem::path m_serial_state;
    mutable int m_next_run_edition = 0;  // as the state file says
    std::vector<std::pair<int, int>> m_added_chapters;  // by book id

    // Book `book`'s chapters as served now, the added ones included.
    int chapter_count_of(const Book& book) const;
};

}  // namespace vardelle::sample_site
