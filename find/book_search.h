#pragma once
// A search through a whole book for the words a reader typed (find_words.h says what
// matches what). Every chapter at hand is read and searched, several at once, and the hits
// are told in book order while the search goes on: the first ones as soon as they are
// found, then in batches. A stop request ends the search after the chapters being read.
//
// Memory follows the hits listed, not the book: at most SearchSettings::listed_hits hits
// are told with their line (the rest only counted), and the chapters read ahead of those
// told are bounded.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "base/expected.h"
#include "book/reader/book_source.h"
#include "find/find_words.h"
#include "find/hit_line.h"

namespace vardelle::find {

struct Hit {
    std::size_t chapter = 0;  // in the book's chapter list
    TextSpan span;            // in the chapter's text
    HitLine line;
    bool operator==(const Hit&) const = default;
};

// Counted over the chapters looked at so far, in book order.
struct SearchCounts {
    std::size_t chapters = 0;       // the book's
    std::size_t chapters_done = 0;  // looked at, searched or not
    std::size_t hits = 0;           // listed or not
    std::size_t listed = 0;         // told with their line
    std::size_t chapters_with_hits = 0;
    // Chapters not searched: not at hand (an online book's chapters not kept here), not
    // downloaded (a chapter our download could not get holds no text of the book), and
    // unreadable (the file changed since it was opened).
    std::size_t not_at_hand = 0;
    std::size_t not_downloaded = 0;
    std::size_t unreadable = 0;
    bool operator==(const SearchCounts&) const = default;

    std::size_t not_searched() const { return not_at_hand + not_downloaded + unreadable; }
};

// What the search tells, always on the thread that called search_book.
class SearchReport {
public:
    virtual ~SearchReport() = default;
    // Hits after those told before (none when only the counts moved on), and the counts.
    virtual void found(std::vector<Hit> hits, const SearchCounts& counts) = 0;
    // The whole book has been looked at; never told when the search was stopped.
    virtual void finished(const SearchCounts& counts) = 0;
};

struct SearchSettings {
    std::size_t listed_hits = 10000;
    // Threads reading chapters at once, the caller's among them: the machine's cores, up
    // to four (the parts of an EPUB's chapters that libzip reads one at a time add up past that).
    unsigned threads = default_threads();
    // Between the first hits told and the end, how often found() is told.
    std::chrono::milliseconds report_interval{50};

    static unsigned default_threads();
};

// Searches `book` for `words`, telling `report` on the calling thread; threads of its own
// read beside it and are joined before it returns. The counts at the end (or at the
// stop), or PCRE2's reason when the words do not compile.
base::Expected<SearchCounts, std::string> search_book(book::BookSource& book,
                                                      const FindWords& words, SearchReport& report,
                                                      std::stop_token stop,
                                                      const SearchSettings& settings = {});

}  // namespace vardelle::find
