#pragma once
// Bringing a saved book up to date: the site's chapter list decides the order of the
// updated book; what the book already holds keeps its text from the file, with no fetch;
// only the chapters the site added, and those that failed last time, are fetched. The
// updated book is written beside the file and put in its place only when complete, as a
// download is (book_download.h), and only if the file is still the one that was read.
//
// A chapter of the book is the site's chapter when their keys match: in an EPUB of ours,
// its page's address without the scheme and host (a site that changed its host keeps
// its chapters); in a TXT, or an EPUB from before addresses were recorded, its name in the
// one heading form the writer writes and the reader reads back (heading_name.h), for the
// site's names and the book's alike. The n-th chapter of a key in the book is the n-th of
// that key on the site, so a name used twice still matches in order. Then:
//   - a site chapter the book does not hold is fetched ("新增");
//   - a chapter of the book that failed last time ("（本章下载失败）") is fetched again;
//   - a chapter the site renamed keeps its text from the file under the site's name: in an
//     EPUB the one whose address still matches; in a TXT one name that changed between two
//     chapters that still match, and only with evidence: the chapter's recorded address,
//     or the same chapter number in both names (chapter_number.h). A lone chapter gone and
//     one added at either end of the list are never taken for a rename; without evidence
//     the site's chapter is fetched and the book's kept as removed;
//   - a chapter of the book the site no longer lists stays in the book, right after the
//     chapter that preceded it there: nothing the reader saved is ever dropped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "book/reader/book_source.h"
#include "scrape/book_download.h"
#include "scrape/chapter_text.h"
#include "worker/worker.h"

namespace vardelle::scrape {

// A chapter of the saved book as the update sees it.
struct SavedChapter {
    std::string name;     // GBK
    std::string address;  // the chapter page's, when the book recorded it
    bool failed = false;  // it holds only "（本章下载失败）"
};

// How chapters of the book are told apart.
enum class ChapterKey { address, name };

struct UpdatePlan {
    // The updated book in order: kept chapters name the saved chapter (BookChapter::kept),
    // with the site's name when it was renamed; the rest are fetched. Empty when nothing
    // changes (`changes` false): there is nothing to write.
    std::vector<BookChapter> chapters;
    int added = 0;         // chapters the site added, fetched
    int refetched = 0;     // chapters that failed last time, fetched again
    int kept_removed = 0;  // chapters the site no longer lists, kept
    int renamed = 0;       // kept with the site's new name
    int matched = 0;       // chapters of the book the site still lists
    // Whether the updated book differs from the saved one at all.
    bool changes = false;
};

UpdatePlan plan_update(const std::vector<SavedChapter>& book, const std::vector<BookChapter>& site,
                       ChapterKey key);

// A book file's chapters as the update sees them, and how they are told apart: by address
// when every chapter records one, else by name.
struct SavedBook {
    std::vector<SavedChapter> chapters;
    ChapterKey key = ChapterKey::name;
};
SavedBook saved_book(book::BookSource& source);

// How many of the site's chapters `source` does not hold, matched as an update matches
// them: what an update would add.
int chapters_not_held(book::BookSource& source, const std::vector<BookChapter>& site);

// `address` without its scheme and host ("/book/3/7.html"): what an address key compares.
std::string address_without_host(std::string_view address);

// `address`, read from a book file or the shelf, as a page of the site at the host of
// `site_base_url`; empty when it is no page of the site (site_page_address): nothing is
// fetched from it then.
std::string address_on_site(std::string_view address, std::string_view site_base_url);

// Whether the book file that gave `info` (one of ours) is a download of the book whose page
// is `book_address` and whose title is `title` (UTF-8): the source it records is that page,
// compared without scheme and host; a file from before sources were recorded names none,
// and then its title must be the book's. Any other file is another book's, and is never
// brought up to date from this one.
bool is_download_of(const book::BookInfo& info, std::string_view book_address,
                    std::string_view title);

// The chapter list of the book page at `book_address`, as the details window lists it; a
// fetch that fails or lists nothing answers why.
// The chapter list of the book page at `book_address`, or why it could not be had.
base::Expected<std::vector<BookChapter>, FetchFailure> try_fetch_chapter_list(
    const std::string& book_address, std::string_view site_base_url, worker::StopToken stop);

base::Expected<std::vector<BookChapter>, std::string> fetch_chapter_list(
    const std::string& book_address, std::string_view site_base_url, worker::StopToken stop);

enum class UpdateOutcome {
    updated,      // the updated book is in place
    up_to_date,   // nothing had changed: the file was not written
    declined,     // the list matched too little and the reader said no: nothing written
    cancelled,    // a stop request ended it: the file is as it was
    failed        // nothing was replaced; `error` says why
};

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::failed;
    UpdatePlan plan;           // the counts, once the lists were compared
    DownloadResult download;   // the fetches, when there were any
    std::string error;         // ready to show, for failed
};

// What an update asks of whoever runs it, on the update's own thread.
class UpdateObserver : public DownloadObserver {
public:
    // The site's list matches only `matched` of the book's `saved` chapters: true to go on.
    virtual bool confirm_few_matches(int matched, int saved) = 0;
};

struct UpdateRequest {
    std::filesystem::path file;
    // The book page to take the chapter list from, asked for while the file opens; empty to
    // take the one the file names (through address_on_site: none when it is no page of the
    // site) once it is open.
    std::string book_address;
    // With a book page given: the book's title (UTF-8), so that a file that records no
    // source and has another title is taken for another book's (is_download_of).
    std::string book_title;
    std::string site_base_url;
    DownloadSettings settings;  // keep_chapter is set by the update
};

// Opens the file (one of our own books), fetches the site's chapter list, compares them
// and, when anything changed, writes the updated book beside the file, puts it in place
// and answers the counts. A stop, a failed list, a full disk, a file another program
// wrote before the new one was put in its place, a file of another book than the page
// given and a source that is no page of the site leave the file as it was.
UpdateResult update_book(const UpdateRequest& request, UpdateObserver& observer,
                         worker::StopToken stop);

}  // namespace vardelle::scrape
