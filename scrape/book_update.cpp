#include "scrape/book_update.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <future>
#include <unordered_map>
#include <utility>

#include "book/common/book_text.h"
#include "book/common/heading_name.h"
#include "net/web_fetch_object.h"
#include "scrape/chapter_catalogue.h"
#include "scrape/chapter_number.h"
#include "scrape/site_addresses.h"
#include "text/codepage.h"
#include "text/utf8.h"

namespace vardelle::scrape {
namespace {

constexpr int kNone = -1;

// The part of `address` after its scheme and host, as a view into it.
std::string_view path_of(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return address;
    const std::size_t path = address.find('/', scheme + 3);
    return path == std::string_view::npos ? std::string_view("/") : address.substr(path);
}

// Whether two names are the same chapter's heading (heading_name.h), compared without
// copies when both are in that form already, as nearly every name is.
bool same_heading(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (book::is_heading_name(a) && book::is_heading_name(b)) return false;
    return book::heading_name(a) == book::heading_name(b);
}

// What tells chapters apart, as a view into the chapter's own strings where it can be (an
// address's path, a name already in heading form) and into `made` otherwise. Every name,
// the site's and the book's, goes through the one heading form, which is also what a TXT
// reads back.
std::string_view key_of(std::string_view name, std::string_view address, ChapterKey key,
                        std::deque<std::string>& made) {
    if (key == ChapterKey::address && !address.empty()) return path_of(address);
    const std::string_view heading =
        book::is_heading_name(name) ? name
                                    : std::string_view(made.emplace_back(book::heading_name(name)));
    // Told by its name apart from every address: a heading never begins with a line break,
    // while every path begins with '/'.
    if (key == ChapterKey::address && heading.starts_with('/')) {
        return made.emplace_back("\n" + std::string(heading));
    }
    return heading;
}

// Whether a chapter of the book that no name matched is the site's chapter renamed: the
// site's address says so when the book recorded one, else the two names must agree on the
// chapter's number. Without such evidence the site's chapter is fetched: a needless fetch
// costs one page, a wrong pairing the chapter's text for good.
bool renamed(const SavedChapter& saved, const BookChapter& listed) {
    if (!saved.address.empty() && !listed.address.empty()) {
        return path_of(saved.address) == path_of(listed.address);
    }
    const std::optional<std::int64_t> number = chapter_number(text::cp936_to_utf8(saved.name));
    return number && number == chapter_number(text::cp936_to_utf8(listed.name));
}

// The positions of the longest strictly increasing run of `values` (kNone skipped).
std::vector<bool> longest_increasing(const std::vector<int>& values) {
    std::vector<int> tails;                        // per length, the position ending it
    std::vector<int> before(values.size(), kNone);  // the position before, in its run
    for (int position = 0; position < static_cast<int>(values.size()); ++position) {
        const int value = values[static_cast<std::size_t>(position)];
        if (value == kNone) continue;
        const auto slot = std::lower_bound(tails.begin(), tails.end(), value,
                                           [&](int tail, int v) {
                                               return values[static_cast<std::size_t>(tail)] < v;
                                           });
        if (slot != tails.begin()) before[static_cast<std::size_t>(position)] = *(slot - 1);
        if (slot == tails.end()) {
            tails.push_back(position);
        } else {
            *slot = position;
        }
    }
    std::vector<bool> in_run(values.size(), false);
    for (int at = tails.empty() ? kNone : tails.back(); at != kNone;
         at = before[static_cast<std::size_t>(at)]) {
        in_run[static_cast<std::size_t>(at)] = true;
    }
    return in_run;
}

}  // namespace

std::string address_without_host(std::string_view address) { return std::string(path_of(address)); }

std::string address_on_site(std::string_view address, std::string_view site_base_url) {
    return site_page_address(address, site_base_url);
}

bool is_download_of(const book::BookInfo& info, std::string_view book_address,
                    std::string_view title) {
    if (!info.source.empty()) return path_of(info.source) == path_of(book_address);
    return text::trim_utf8(info.title, " \t") == text::trim_utf8(title, " \t");
}

UpdatePlan plan_update(const std::vector<SavedChapter>& book, const std::vector<BookChapter>& site,
                       ChapterKey key) {
    const int saved = static_cast<int>(book.size());
    const int listed = static_cast<int>(site.size());

    // The n-th chapter of a key on the site is the n-th of that key in the book: each key
    // leads to its next unmatched chapter of the book, and each chapter to the next of its
    // key.
    std::deque<std::string> made_keys;
    std::unordered_map<std::string_view, int> next_of_key;
    next_of_key.reserve(book.size());
    std::vector<int> next_same(static_cast<std::size_t>(saved), kNone);
    for (int i = saved; i-- > 0;) {
        const SavedChapter& chapter = book[static_cast<std::size_t>(i)];
        int& next = next_of_key.try_emplace(key_of(chapter.name, chapter.address, key, made_keys),
                                            kNone).first->second;
        next_same[static_cast<std::size_t>(i)] = next;
        next = i;
    }
    std::vector<int> match_of_site(static_cast<std::size_t>(listed), kNone);
    std::vector<int> match_of_book(static_cast<std::size_t>(saved), kNone);
    for (int j = 0; j < listed; ++j) {
        const BookChapter& chapter = site[static_cast<std::size_t>(j)];
        const auto found =
            next_of_key.find(key_of(chapter.name, chapter.address, key, made_keys));
        if (found == next_of_key.end() || found->second == kNone) continue;
        const int i = found->second;
        found->second = next_same[static_cast<std::size_t>(i)];
        match_of_site[static_cast<std::size_t>(j)] = i;
        match_of_book[static_cast<std::size_t>(i)] = j;
    }

    UpdatePlan plan;
    // In a TXT a chapter is known only by its name: one name that changed between two
    // chapters still in order may be the same chapter renamed, when renamed() finds it so.
    // Never at either end of the lists: there a chapter removed and one added (a leave
    // note gone, the next chapter posted) are far more common than a rename.
    if (key == ChapterKey::name) {
        const std::vector<bool> in_order = longest_increasing(match_of_site);
        int previous_site = kNone;
        int previous_book = kNone;
        for (int j = 0; j <= listed; ++j) {
            if (j < listed && !in_order[static_cast<std::size_t>(j)]) continue;
            const int book_end = j < listed ? match_of_site[static_cast<std::size_t>(j)] : saved;
            std::vector<int> site_gap, book_gap;
            for (int s = previous_site + 1; s < j; ++s) {
                if (match_of_site[static_cast<std::size_t>(s)] == kNone) site_gap.push_back(s);
            }
            for (int b = previous_book + 1; b < book_end; ++b) {
                if (match_of_book[static_cast<std::size_t>(b)] == kNone) book_gap.push_back(b);
            }
            const bool between_matches = previous_site != kNone && j < listed;
            if (between_matches && site_gap.size() == 1 && book_gap.size() == 1 &&
                renamed(book[static_cast<std::size_t>(book_gap[0])],
                        site[static_cast<std::size_t>(site_gap[0])])) {
                match_of_site[static_cast<std::size_t>(site_gap[0])] = book_gap[0];
                match_of_book[static_cast<std::size_t>(book_gap[0])] = site_gap[0];
            }
            previous_site = j;
            previous_book = book_end;
        }
    }

    // The removed chapters of the book, each after the one that preceded it there.
    std::vector<std::vector<int>> after_site(static_cast<std::size_t>(listed));
    std::vector<int> before_all;
    int last_listed = kNone;  // the site place of the last book chapter the site lists
    for (int i = 0; i < saved; ++i) {
        const int j = match_of_book[static_cast<std::size_t>(i)];
        if (j != kNone) {
            last_listed = j;
        } else {
            (last_listed == kNone ? before_all : after_site[static_cast<std::size_t>(last_listed)])
                .push_back(i);
        }
    }

    // Counted first; the chapters are listed only when the book changes, which on most
    // days it does not.
    const auto walk = [&](bool list) {
        plan.added = plan.refetched = plan.kept_removed = plan.renamed = plan.matched = 0;
        int in_order = 0;  // the book's chapters met so far in their own order
        bool same_order = true;
        const auto keep = [&](int i) {
            same_order = same_order && i == in_order;
            ++in_order;
        };
        const auto keep_removed = [&](int i) {
            const SavedChapter& chapter = book[static_cast<std::size_t>(i)];
            if (list) plan.chapters.push_back({chapter.name, chapter.address, i});
            keep(i);
            ++plan.kept_removed;
        };
        for (const int i : before_all) keep_removed(i);
        for (int j = 0; j < listed; ++j) {
            const BookChapter& chapter = site[static_cast<std::size_t>(j)];
            const int i = match_of_site[static_cast<std::size_t>(j)];
            if (i == kNone) {
                if (list) plan.chapters.push_back({chapter.name, chapter.address, kNone});
                ++plan.added;
            } else {
                const SavedChapter& saved_chapter = book[static_cast<std::size_t>(i)];
                ++plan.matched;
                if (saved_chapter.failed) {
                    if (list) plan.chapters.push_back({chapter.name, chapter.address, kNone});
                    ++plan.refetched;
                } else if (!same_heading(saved_chapter.name, chapter.name)) {
                    if (list) plan.chapters.push_back({chapter.name, chapter.address, i});
                    ++plan.renamed;
                } else if (list) {
                    // The name as the file has it, so that the chapter is copied as it stands.
                    plan.chapters.push_back({saved_chapter.name, chapter.address, i});
                }
                keep(i);
            }
            for (const int removed : after_site[static_cast<std::size_t>(j)]) keep_removed(removed);
        }
        return plan.added > 0 || plan.refetched > 0 || plan.renamed > 0 || !same_order;
    };
    plan.changes = walk(false);
    if (plan.changes) {
        plan.chapters.reserve(static_cast<std::size_t>(listed + plan.kept_removed));
        walk(true);
    }
    return plan;
}

base::Expected<std::vector<BookChapter>, FetchFailure> try_fetch_chapter_list(
    const std::string& book_address, std::string_view site_base_url, worker::StopToken stop) {
    std::string failure;
    net::WebFetchObjectOptions options;
    options.cancel = stop;
    options.failure = &failure;
    std::string page = net::web_fetch_object(book_address, options);
    if (stop.stop_requested()) return base::unexpected(FetchFailure{false, "已取消"});
    if (!failure.empty()) {
        return base::unexpected(FetchFailure{true, "无法连接网站（" + failure + "）"});
    }
    const ChapterCatalogue catalogue(std::move(page));
    if (catalogue.size() == 0) {
        return base::unexpected(FetchFailure{false, "无法从 " + book_address + " 取得章节列表"});
    }
    std::vector<BookChapter> chapters;
    chapters.reserve(static_cast<std::size_t>(catalogue.size()));
    ChapterEntry entry;
    for (int number = 1; number <= catalogue.size(); ++number) {
        catalogue.read_entry(number, entry);
        chapters.push_back({entry.name, chapter_address(site_base_url, entry.href), kNone});
    }
    return chapters;
}

base::Expected<std::vector<BookChapter>, std::string> fetch_chapter_list(
    const std::string& book_address, std::string_view site_base_url, worker::StopToken stop) {
    auto listed = try_fetch_chapter_list(book_address, site_base_url, std::move(stop));
    if (!listed) {
        // The reason the user reads says where from, whatever kept it.
        const FetchFailure& failure = listed.error();
        return base::unexpected(failure.site_unreachable
                                    ? "无法从 " + book_address + " 取得章节列表：" + failure.reason
                                    : failure.reason);
    }
    return std::move(*listed);
}

namespace {

// What tells the file that was read from one written since.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static std::optional<FileIdentity> of(const std::filesystem::path& file) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) return std::nullopt;
        return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    }
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

UpdateResult failure(std::string why) {
    UpdateResult result;
    result.outcome = UpdateOutcome::failed;
    result.error = std::move(why);
    return result;
}

}  // namespace

SavedBook saved_book(book::BookSource& source) {
    const book::BookInfo& info = source.info();
    SavedBook saved;
    saved.chapters.reserve(info.chapters.size());
    bool every_address = !info.chapters.empty();
    for (std::size_t i = 0; i < info.chapters.size(); ++i) {
        const book::ChapterInfo& chapter = info.chapters[i];
        every_address = every_address && !chapter.address.empty();
        saved.chapters.push_back(
            {text::utf8_to_cp936(chapter.name), chapter.address, source.failed_chapter(i)});
    }
    saved.key = every_address ? ChapterKey::address : ChapterKey::name;
    return saved;
}

int chapters_not_held(book::BookSource& source, const std::vector<BookChapter>& site) {
    const SavedBook saved = saved_book(source);
    return plan_update(saved.chapters, site, saved.key).added;
}

UpdateResult update_book(const UpdateRequest& request, UpdateObserver& observer,
                         worker::StopToken stop) {
    const std::optional<FileIdentity> identity = FileIdentity::of(request.file);
    // A book page given is asked for while the file opens: a long book takes about as long.
    std::future<base::Expected<std::vector<BookChapter>, std::string>> listing;
    if (!request.book_address.empty()) {
        listing = std::async(std::launch::async, [&] {
            return fetch_chapter_list(request.book_address, request.site_base_url, stop);
        });
    }
    auto opened = book::open_book_file(request.file);
    if (!opened) return failure(opened.error().message());
    book::BookSource& source = **opened;
    const std::optional<book::BookFormat> format = source.own_format();
    if (!format || !identity) {
        return failure("《" + request.file.filename().string() + "》不是本程序下载的书，无法更新");
    }
    const book::BookInfo& info = source.info();
    if (!request.book_address.empty() &&
        !is_download_of(info, request.book_address, request.book_title)) {
        return failure("《" + request.file.filename().string() +
                       "》是另一本书的下载，不能用这本书的章节更新它");
    }
    const std::string book_address = !request.book_address.empty()
                                         ? request.book_address
                                         : address_on_site(info.source, request.site_base_url);
    if (book_address.empty() && !info.source.empty()) {
        return failure("书中记下的来源“" + info.source + "”不是本站的网址，无法更新");
    }
    if (book_address.empty()) return failure("书中没有记下它的来源，无法更新");

    auto listed = listing.valid() ? listing.get()
                                  : fetch_chapter_list(book_address, request.site_base_url, stop);
    if (stop.stop_requested()) {
        UpdateResult result;
        result.outcome = UpdateOutcome::cancelled;
        return result;
    }
    if (!listed) return failure(listed.error());

    const SavedBook saved = saved_book(source);
    UpdateResult result;
    result.plan = plan_update(saved.chapters, *listed, saved.key);
    if (!result.plan.changes) {
        result.outcome = UpdateOutcome::up_to_date;
        return result;
    }
    if (result.plan.matched * 2 < static_cast<int>(saved.chapters.size()) &&
        !observer.confirm_few_matches(result.plan.matched,
                                      static_cast<int>(saved.chapters.size()))) {
        result.outcome = UpdateOutcome::declined;
        return result;
    }

    const book::BookHeader header{text::utf8_to_cp936(info.title), text::utf8_to_cp936(info.author),
                                  text::utf8_to_cp936(info.genre), book_address};
    auto book = book::BookFile::open(request.file, *format, header);
    if (!book) return failure(book.error().message());

    DownloadSettings settings = request.settings;
    settings.keep_chapter = [&](const BookChapter& chapter,
                                int number) -> base::Expected<book::PreparedChapter, std::string> {
        const auto index = static_cast<std::size_t>(chapter.kept);
        if (chapter.name != saved.chapters[index].name) {
            // Renamed: its document or heading line says the old name, so it is written anew.
            auto text = source.chapter_text(index);
            if (!text) return base::unexpected(text.error().message());
            return book->prepare_chapter(number, chapter.name, text::utf8_to_cp936(*text),
                                         chapter.address);
        }
        auto copied = source.copied_chapter(index);
        if (!copied) return base::unexpected(copied.error().message());
        book::PreparedChapter prepared =
            book->copied_chapter(number, chapter.name, chapter.address, std::move(*copied));
        // A chapter that failed and that the site no longer lists stays marked so.
        prepared.failed = saved.chapters[index].failed;
        return prepared;
    };
    settings.before_commit = [&]() -> std::string {
        if (FileIdentity::of(request.file) == identity) return {};
        return "《" + request.file.filename().string() + "》在更新期间被其他程序改动，未替换";
    };
    result.download = download_book(result.plan.chapters, *book, observer, stop, settings);
    switch (result.download.outcome) {
        case DownloadOutcome::complete:
            result.outcome = UpdateOutcome::updated;
            break;
        case DownloadOutcome::cancelled:
            result.outcome = UpdateOutcome::cancelled;
            break;
        case DownloadOutcome::failed:
            result.outcome = UpdateOutcome::failed;
            result.error = result.download.error;
            break;
    }
    return result;
}

}  // namespace vardelle::scrape
