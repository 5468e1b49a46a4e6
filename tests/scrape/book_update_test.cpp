/*
 * Tests how a book saved by the downloader is brought up to date from its site. First, plan_update
 * is checked alone on tables of saved and listed chapters, followed by chapter_number and the
 * address helpers. Then whole update_book runs are checked against a CannedSite whose pages change
 * between a first download_book and the update. Last, an update in a child process is killed with
 * SIGKILL at many moments. Names are written here in UTF-8 and turned into GBK with gbk before the
 * code under test sees them; results are turned back with utf8 for comparison. ServedBook writes
 * the canned list and chapter pages and reports which chapter pages were asked for since its last
 * report, so each test can say exactly what an update fetched.
 */
#include "scrape/book_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "canned_site.h"
#include "scrape/chapter_number.h"
#include "test_sites.h"
#include "tests/support/temp_folder.h"
#include "tools/sample_site/sample_site.h"

namespace vardelle::scrape {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::CannedSite;
using test_support::gbk;
using test_support::utf8;

// --- The plan alone ---

struct PlanCase {
    // Shown by SCOPED_TRACE, so a failing row can be told apart from the others in the table.
    const char* name;
    // Saved chapters as the book file holds them; the loop converts their names to GBK before
    // planning.
    std::vector<SavedChapter> book;  // UTF-8 names here
    std::vector<BookChapter> site;   // likewise
    ChapterKey key;
    // The updated book: each chapter's name, and the saved chapter it keeps (-1: fetched);
    // none listed when nothing changes.
    std::vector<std::pair<std::string, int>> expected;
    // Compared one by one with the plan's counters of the same names.
    int added, refetched, kept_removed, renamed;
    // False in the rows where nothing is added, refetched or renamed: then expected is empty,
    // because no rewrite is needed even when a saved chapter is gone from the site.
    bool changes;
};

// Saved chapters with a name only: empty address and not failed, so only a match by name can tie
// them to the site's list.
std::vector<SavedChapter> saved(std::initializer_list<const char*> names) {
    std::vector<SavedChapter> chapters;
    for (const char* name : names) chapters.push_back({name, "", false});
    return chapters;
}

// Listed chapters with no address, and kept at -1: plan_update sets kept to the index of the saved
// chapter whose text a listed chapter keeps.
std::vector<BookChapter> listed(std::initializer_list<const char*> names) {
    std::vector<BookChapter> chapters;
    for (const char* name : names) chapters.push_back({name, "", -1});
    return chapters;
}

// Saved and listed chapters with addresses ("/b/N.html" on two hosts).
std::vector<SavedChapter> saved_at(std::initializer_list<std::pair<const char*, int>> chapters) {
    // Page N gives the same path on both hosts, for example "/b/2.html" under old.example and
    // under new.example:8080, so a match by address must compare the path alone, not the host or
    // the port.
    std::vector<SavedChapter> book;
    for (const auto& [name, page] : chapters) {
        book.push_back({name, "http://old.example/b/" + std::to_string(page) + ".html", false});
    }
    return book;
}

std::vector<BookChapter> listed_at(std::initializer_list<std::pair<const char*, int>> chapters) {
    std::vector<BookChapter> site;
    for (const auto& [name, page] : chapters) {
        site.push_back({name, "http://new.example:8080/b/" + std::to_string(page) + ".html", -1});
    }
    return site;
}

// Each row gives a saved book, a site list and the key to match them by. It is checked against the
// chapters the plan lays out, each with its kept index, and against the plan's counters.
TEST(UpdatePlan, FollowsTheSitesListAndKeepsWhatTheBookHolds) {
    // The middle chapter is marked failed, for the row where a chapter that could not be fetched
    // before is fetched again and counted as refetched rather than added.
    std::vector<SavedChapter> with_failed = saved({"一", "二", "三"});
    with_failed[1].failed = true;
    // Worked example, "removed: kept after the chapter before it": 二 is missing from the list, so
    // it stays in the book after 一 with kept 1, and 四 is fetched; that gives added 1 and
    // kept_removed 1. A single changed name is a rename only when the neighbours on both sides
    // match and both names carry the same chapter number, as 二 and 贰 do.
    const PlanCase cases[] = {
        {"nothing changed",
         saved({"一", "二", "三"}),
         listed({"一", "二", "三"}),
         ChapterKey::name,
         {},
         0,
         0,
         0,
         0,
         false},
        {"added at the end",
         saved({"一", "二"}),
         listed({"一", "二", "三", "四"}),
         ChapterKey::name,
         {{"一", 0}, {"二", 1}, {"三", -1}, {"四", -1}},
         2,
         0,
         0,
         0,
         true},
        {"inserted in the middle",
         saved({"一", "二", "三"}),
         listed({"一", "插", "二", "三"}),
         ChapterKey::name,
         {{"一", 0}, {"插", -1}, {"二", 1}, {"三", 2}},
         1,
         0,
         0,
         0,
         true},
        {"a TXT's one name changed between two that match",
         saved({"一", "二", "三"}),
         listed({"一", "贰", "三"}),
         ChapterKey::name,
         {{"一", 0}, {"贰", 1}, {"三", 2}},
         0,
         0,
         0,
         1,
         true},
        {"a TXT's two names changed between two that match are no rename",
         saved({"一", "二", "三", "四"}),
         listed({"一", "贰", "叁", "四"}),
         ChapterKey::name,
         {{"一", 0}, {"二", 1}, {"三", 2}, {"贰", -1}, {"叁", -1}, {"四", 3}},
         2,
         0,
         2,
         0,
         true},
        {"removed: kept after the chapter before it",
         saved({"一", "二", "三"}),
         listed({"一", "三", "四"}),
         ChapterKey::name,
         {{"一", 0}, {"二", 1}, {"三", 2}, {"四", -1}},
         1,
         0,
         1,
         0,
         true},
        {"removed: only removed, so nothing to write",
         saved({"一", "二", "三"}),
         listed({"一", "三"}),
         ChapterKey::name,
         {},
         0,
         0,
         1,
         0,
         false},
        {"removed first: kept first",
         saved({"一", "二", "三"}),
         listed({"二", "三", "四"}),
         ChapterKey::name,
         {{"一", 0}, {"二", 1}, {"三", 2}, {"四", -1}},
         1,
         0,
         1,
         0,
         true},
        {"failed last time: fetched again",
         with_failed,
         listed({"一", "二", "三"}),
         ChapterKey::name,
         {{"一", 0}, {"二", -1}, {"三", 2}},
         0,
         1,
         0,
         0,
         true},
        {"a name twice matches in order",
         saved({"番外", "一", "番外"}),
         listed({"番外", "一", "番外", "二"}),
         ChapterKey::name,
         {{"番外", 0}, {"一", 1}, {"番外", 2}, {"二", -1}},
         1,
         0,
         0,
         0,
         true},
        {"white space does not make a name another",
         saved({"第一章  起", "二"}),
         listed({" 第一章 起\t", "二", "三"}),
         ChapterKey::name,
         {{"第一章  起", 0}, {"二", 1}, {"三", -1}},
         1,
         0,
         0,
         0,
         true},
        {"a name that differs by a space at its end is the same",
         saved({"第5章 起", "第6章"}),
         listed({"第5章 起 ", "第6章", "第7章"}),
         ChapterKey::name,
         {{"第5章 起", 0}, {"第6章", 1}, {"第7章", -1}},
         1,
         0,
         0,
         0,
         true},
        {"a name with a space more inside is the same",
         saved({"第1章", "第5章  起", "第6章"}),
         listed({"第1章", "第5章 起", "第6章"}),
         ChapterKey::name,
         {},
         0,
         0,
         0,
         0,
         false},
        // A leave note deleted and the next chapter posted: the note is kept, and the
        // chapter fetched rather than given the note's text.
        {"the last chapter gone and one added are no rename",
         saved({"第1章", "第2章", "请假条"}),
         listed({"第1章", "第2章", "第3章"}),
         ChapterKey::name,
         {{"第1章", 0}, {"第2章", 1}, {"请假条", 2}, {"第3章", -1}},
         1,
         0,
         1,
         0,
         true},
        {"at the end even the same number is no rename",
         saved({"第1章", "第2章 请假"}),
         listed({"第1章", "第2章 归来"}),
         ChapterKey::name,
         {{"第1章", 0}, {"第2章 请假", 1}, {"第2章 归来", -1}},
         1,
         0,
         1,
         0,
         true},
        {"the first chapter gone and one added are no rename",
         saved({"上架感言", "第1章", "第2章"}),
         listed({"楔子", "第1章", "第2章"}),
         ChapterKey::name,
         {{"上架感言", 0}, {"楔子", -1}, {"第1章", 1}, {"第2章", 2}},
         1,
         0,
         1,
         0,
         true},
        {"one name changed between two that match, with no number, is no rename",
         saved({"第1章", "请假条", "第3章"}),
         listed({"第1章", "第2章", "第3章"}),
         ChapterKey::name,
         {{"第1章", 0}, {"请假条", 1}, {"第2章", -1}, {"第3章", 2}},
         1,
         0,
         1,
         0,
         true},
        {"the same number in numerals and in full-width digits is a rename",
         saved({"第1章", "第二章 旧名", "第3章"}),
         listed({"第1章", "第２章 新名", "第3章"}),
         ChapterKey::name,
         {{"第1章", 0}, {"第２章 新名", 1}, {"第3章", 2}},
         0,
         0,
         0,
         1,
         true},
        {"Chapter N and a leading number agree",
         saved({"Chapter 1", "Chapter 2 Old", "Chapter 3"}),
         listed({"Chapter 1", "2. New", "Chapter 3"}),
         ChapterKey::name,
         {{"Chapter 1", 0}, {"2. New", 1}, {"Chapter 3", 2}},
         0,
         0,
         0,
         1,
         true},
        {"by address, on another host",
         saved_at({{"一", 1}, {"二", 2}}),
         listed_at({{"一", 1}, {"二", 2}, {"三", 3}}),
         ChapterKey::address,
         {{"一", 0}, {"二", 1}, {"三", -1}},
         1,
         0,
         0,
         0,
         true},
        {"by address: renamed keeps its text",
         saved_at({{"一", 1}, {"二", 2}}),
         listed_at({{"一", 1}, {"贰", 2}}),
         ChapterKey::address,
         {{"一", 0}, {"贰", 1}},
         0,
         0,
         0,
         1,
         true},
        {"by address: inserted, none shifts",
         saved_at({{"一", 1}, {"二", 2}, {"三", 3}}),
         listed_at({{"一", 1}, {"新", 9}, {"二", 2}, {"三", 3}}),
         ChapterKey::address,
         {{"一", 0}, {"新", -1}, {"二", 1}, {"三", 2}},
         1,
         0,
         0,
         0,
         true},
        {"by address: moved on the site, kept where the site has it",
         saved_at({{"一", 1}, {"二", 2}, {"三", 3}}),
         listed_at({{"二", 2}, {"一", 1}, {"三", 3}}),
         ChapterKey::address,
         {{"二", 1}, {"一", 0}, {"三", 2}},
         0,
         0,
         0,
         0,
         true},
    };
    // The rows keep their names in UTF-8 for readability. They are converted here so that
    // plan_update compares GBK bytes, as it does when names come from a real GBK file and page.
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SavedChapter> book = c.book;
        for (SavedChapter& chapter : book) chapter.name = gbk(chapter.name);
        std::vector<BookChapter> site = c.site;
        for (BookChapter& chapter : site) chapter.name = gbk(chapter.name);
        // The key picks whether chapters are paired by name or by the address path.
        const UpdatePlan plan = plan_update(book, site, c.key);
        std::vector<std::pair<std::string, int>> got;
        // The plan's chapters carry GBK names; they are turned back to UTF-8 only to compare with
        // the expected table.
        for (const BookChapter& chapter : plan.chapters) got.emplace_back(utf8(chapter.name), chapter.kept);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(plan.added, c.added);
        EXPECT_EQ(plan.refetched, c.refetched);
        EXPECT_EQ(plan.kept_removed, c.kept_removed);
        EXPECT_EQ(plan.renamed, c.renamed);
        EXPECT_EQ(plan.changes, c.changes);
    }
}

// A book that recorded the addresses of only some chapters is matched by name; where it
// did, the address says whether a changed name is the same chapter.
TEST(UpdatePlan, ARecordedAddressDecidesARename) {
    // Only the page of the changed chapter differs between the two passes. Its address path
    // /b/2.html is the same on both hosts when same_page is true and /b/9.html when it is false.
    // Neither name carries a chapter number, so the address alone decides.
    for (const bool same_page : {true, false}) {
        SCOPED_TRACE(same_page);
        // The third saved chapter records no address, so it can only be matched by name, even
        // though the site gives one.
        std::vector<SavedChapter> book = {{gbk("一"), "http://old.example/b/1.html", false},
                                          {gbk("旧名"), "http://old.example/b/2.html", false},
                                          {gbk("三"), "", false}};
        const std::vector<BookChapter> site = {
            {gbk("一"), "http://new.example/b/1.html", -1},
            {gbk("新名"), same_page ? "http://new.example/b/2.html" : "http://new.example/b/9.html",
             -1},
            {gbk("三"), "http://new.example/b/3.html", -1}};
        const UpdatePlan plan = plan_update(book, site, ChapterKey::name);
        // Worked: when same_page is true, the paths agree and 新名 takes the saved text of 旧名, so
        // renamed is 1 and added is 0. Otherwise 新名 is fetched as new (added 1), and 旧名 stays in
        // the book as a removed chapter.
        EXPECT_EQ(plan.renamed, same_page ? 1 : 0);
        EXPECT_EQ(plan.added, same_page ? 0 : 1);
    }
}

// Each name is paired with the number chapter_number must read, or nullopt. Numbers may be written
// in digits, full-width digits, everyday or formal numerals, or with zeros written as 〇. A volume
// alone gives none, but a chapter after a volume does. Words that merely begin with a numeral give
// none, and so does a number as long as the last row's.
TEST(ChapterNumber, ReadsWhatAReaderWouldCallTheNumber) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"第5章 起", 5},
        {"第 12 章", 12},
        {"第十二章 归来", 12},
        {"第二十章", 20},
        {"第一百零五回", 105},
        {"第两千零一节", 2001},
        {"第一万二千章", 12000},
        {"第壹佰章 大写", 100},
        {"第〇〇七章", 7},
        {"第１２章 全角", 12},
        {"第三卷 第七章 港口", 7},
        {"第三卷", std::nullopt},
        {"Chapter 9: The Fog", 9},
        {"CHAPTER 10", 10},
        {"12 归来", 12},
        {"12、归来", 12},
        {"3.", 3},
        {"十二 夜航", 12},
        {"二", 2},
        {"贰", 2},
        {"一夜之间", std::nullopt},
        {"两人", std::nullopt},
        {"3号房间", std::nullopt},
        {"请假条", std::nullopt},
        {"番外", std::nullopt},
        {"", std::nullopt},
        {"第9999999999999章", std::nullopt},
    };
    // Structured binding over the table; SCOPED_TRACE prints the name when a row fails.
    for (const auto& [name, number] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(chapter_number(name), number);
    }
}

// Worked: of four saved chapters only 四 appears in the list, because 甲 and 乙 match nothing. So
// matched is 1, the count of saved chapters the list still holds, not the count of listed ones.
TEST(UpdatePlan, CountsHowMuchOfTheBookTheListStillHolds) {
    const UpdatePlan plan = plan_update(saved({"一", "二", "三", "四"}), listed({"甲", "乙", "四"}),
                                        ChapterKey::name);
    EXPECT_EQ(plan.matched, 1);
}

TEST(UpdateAddresses, ComparedAndFetchedOnTheSitesHost) {
    // The scheme, host and port are dropped; the path and query are kept.
    EXPECT_EQ(address_without_host("http://h.example:81/b/1.html?x=1"), "/b/1.html?x=1");
    // A bare host with no path becomes the root path.
    EXPECT_EQ(address_without_host("http://h.example"), "/");
    // A path with no host passes through unchanged.
    EXPECT_EQ(address_without_host("/b/1.html"), "/b/1.html");
    // The path and query are moved onto the site's base, so a chapter saved from another port is
    // fetched at the port given.
    EXPECT_EQ(address_on_site("http://127.0.0.1:4000/book/3.html", "http://127.0.0.1:5000"),
              "http://127.0.0.1:5000/book/3.html");
    // An empty address stays empty rather than becoming the base.
    EXPECT_EQ(address_on_site("", "http://127.0.0.1:5000"), "");
}

// A source, a chapter's address or a dc:source comes from a file anyone can write: only a
// path of the site or a full address on one of its own hosts is taken, at the site's own
// host and port; anything else is no address at all.
TEST(UpdateAddresses, OnlyThoseOfTheSiteAreTaken) {
    // The site's base as update_book receives it; every accepted row comes back on exactly this
    // scheme, host and port.
    const std::string base = "http://www.vardelle.example";
    // The accepted rows are: a path, with or without query and fragment; the site's host in any
    // letter case, under https or another port; the host without its www; and the bare host. The
    // rejected rows are either text that, appended to the base, would change the host libcurl
    // reaches, or a full address whose host only looks like the site's.
    const std::pair<std::string, std::string> cases[] = {
        {"/book/3/", base + "/book/3/"},
        {"/book/3/?from=shelf#top", base + "/book/3/?from=shelf#top"},
        {"http://www.vardelle.example/book/3/", base + "/book/3/"},
        {"HTTPS://WWW.Vardelle.Example:8443/book/3/", base + "/book/3/"},
        {"http://vardelle.example/book/3/", base + "/book/3/"},
        {"http://www.vardelle.example", base + "/"},
        {"http://www.vardelle.example?page=2", base + "/?page=2"},
        // What appended to the site's address would make libcurl talk to another host.
        {"@other.example/x", ""},
        {".other.example/x", ""},
        {"//other.example/x", ""},
        {"/x//other.example/y", ""},
        {"\\other.example/x", ""},
        {"/book/3/@other.example", ""},
        {"/book/3/\r\nHost: other.example", ""},
        {std::string("/book/\0/", 8), ""},
        {"book/3/", ""},
        // Full addresses on other hosts, or dressed as the site's.
        {"http://other.example/book/3/", ""},
        {"http://www.vardelle.example@other.example/book/3/", ""},
        {"http://other.example#@www.vardelle.example/", ""},
        {"http://www.vardelle.example.other.example/book/3/", ""},
        {"http://www.vardelle.example:80.other.example/book/3/", ""},
        {"http://www.vardelle.example:/book/3/", ""},
        {"http://[::1]/book/3/", ""},
        {"ftp://www.vardelle.example/book/3/", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
    };
    // Each address is checked on its own; the trace names the one that failed.
    for (const auto& [address, expected] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(address_on_site(address, base), expected);
    }
}

// --- Whole updates against a site that changes between two downloads ---

// A book of the canned site: its page lists chapters "/b/<page>.html" by name; each
// chapter page says its text.
class ServedBook {
public:
    // number is the chapter's page, not its place in the list, so a test can reorder, rename or
    // insert chapters while each keeps its page. The page is encoded to GBK whole, CRLF line ends
    // included.
    void list(const std::vector<std::pair<std::string, int>>& chapters) {
        std::string page = "<html><body><dl>\r\n";
        for (const auto& [name, number] : chapters) {
            page += "<dd><a href=\"/b/" + std::to_string(number) + ".html\">" + name + "</a></dd>\r\n";
        }
        // Replacing the list page is how a test changes the site between a download and an update.
        m_site.set_page("/book.html", gbk(page + "</dl></body></html>"));
    }
    // Chapters 1 to `count`, "第<n>章" saying "原文<n>".
    void publish(int count) {
        std::vector<std::pair<std::string, int>> chapters;
        for (int n = 1; n <= count; ++n) {
            write_chapter(n, "原文" + std::to_string(n));
            chapters.emplace_back("第" + std::to_string(n) + "章", n);
        }
        list(chapters);
    }
    // The four leading non-breaking spaces and the trailing script are what the reader must strip.
    // After a round trip through a file, the text compares equal to shown(text).
    void write_chapter(int number, const std::string& text) {
        m_site.set_page("/b/" + std::to_string(number) + ".html",
                        gbk("<div id=\"content\">&nbsp;&nbsp;&nbsp;&nbsp;" + text +
                            "</div><script>x</script>"));
    }
    // An empty page stands for a chapter that cannot be fetched: the first download records it as
    // failed, and a later update refetches it once its page is written again.
    void forget_chapter(int number) { m_site.set_page("/b/" + std::to_string(number) + ".html", ""); }
    std::string book_address() const { return m_site.base_url() + "/book.html"; }
    std::string base_url() const { return m_site.base_url(); }
    CannedSite& site() { return m_site; }

    // The chapter pages asked for since the last call, in order.
    std::vector<std::string> chapters_fetched() {
        std::vector<std::string> fetched;
        const std::vector<std::string> requests = m_site.requests();
        // Starting at m_seen skips the requests already reported. Only paths under "/b/" count, so
        // fetching the list page does not appear.
        for (std::size_t i = m_seen; i < requests.size(); ++i) {
            if (requests[i].starts_with("/b/")) fetched.push_back(requests[i]);
        }
        m_seen = requests.size();
        return fetched;
    }

private:
    CannedSite m_site;
    // Index into the site's request log up to which requests have been reported.
    std::size_t m_seen = 0;
};

// Observer for update_book and download_book that records what it was told and gives a fixed
// answer.
class Answers : public UpdateObserver {
public:
    explicit Answers(bool go_on = true) : m_go_on(go_on) {}
    // Keeps only the latest progress, which after a run holds the final chapter counts.
    void progress(const DownloadProgress& progress) override { last = progress; }
    // Records the counts the update asked about, so a test can check both that it asked and with
    // what numbers; it answers with the value given at construction.
    bool confirm_few_matches(int matched, int saved) override {
        asked = {matched, saved};
        return m_go_on;
    }
    DownloadProgress last;
    std::optional<std::pair<int, int>> asked;

private:
    bool m_go_on;
};

// No pause before retrying, so the empty chapter pages used as failures do not slow the tests.
DownloadSettings quick() {
    DownloadSettings settings;
    settings.first_retry_pause = 0ms;
    return settings;
}

// Reads the whole file as raw bytes. The tests compare these byte for byte to show that a file was
// left unchanged.
std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    // The temporary stream opens, writes and closes in one statement, truncating first so old
    // bytes never trail the new ones.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The book's chapters read back: name and text (UTF-8).
std::vector<std::pair<std::string, std::string>> read_back(const fs::path& file) {
    // Returns an empty list when the file cannot be opened, after marking the test failed with the
    // reason.
    std::vector<std::pair<std::string, std::string>> chapters;
    auto book = book::open_book_file(file);
    EXPECT_TRUE(book) << (book ? "" : book.error().message());
    if (!book) return chapters;
    for (std::size_t i = 0; i < (*book)->info().chapters.size(); ++i) {
        chapters.emplace_back((*book)->info().chapters[i].name,
                              (*book)->chapter_text(i).value_or("(unreadable)"));
    }
    return chapters;
}

// The whole-update tests loop over all three formats, so that plain text in either encoding and
// EPUB keep the same behaviour.
const book::BookFormat kFormats[] = {book::BookFormat::txt_utf8, book::BookFormat::txt_gbk,
                                     book::BookFormat::epub};

struct Download {
    fs::path file;
    DownloadResult result;
};

// Downloads the served book as the details window does.
Download download(ServedBook& served, const test::TempFolder& folder, book::BookFormat format) {
    // The extension follows the format; the folder is the test's own temporary one.
    const fs::path file = folder / (format == book::BookFormat::epub ? "book.epub" : "book.txt");
    // The list must be fetched first: download_book takes the chapters it returns.
    auto chapters = fetch_chapter_list(served.book_address(), served.base_url(), {});
    EXPECT_TRUE(chapters);
    // The fourth field is the book's address, recorded in the file. update() reads it back later,
    // because it sets no book_address of its own. The first field is the title.
    auto book = book::BookFile::open(file, format, {gbk("雾港"), gbk("林晚"), gbk("玄幻"),
                                                    served.book_address()});
    EXPECT_TRUE(book);
    Answers answers;
    // The result is kept so that a test can require a complete download before going on.
    Download done{file, download_book(*chapters, *book, answers, {}, quick())};
    // Clears the download's requests, so that the next call reports only what the update fetched.
    served.chapters_fetched();
    return done;
}

// Sets no book_address, so the update must take the address from the source the file records,
// checked against the site's base.
UpdateResult update(ServedBook& served, const fs::path& file, UpdateObserver& observer,
                    worker::StopToken stop = {}) {
    UpdateRequest request;
    request.file = file;
    request.site_base_url = served.base_url();
    request.settings = quick();
    return update_book(request, observer, std::move(stop));
}

// A one-paragraph chapter as the reader shows it, in either format.
std::string shown(const std::string& text) { return "    " + text + "\r\n"; }

// One site change of each kind in a single update, checked for every format.
TEST(UpdateBook, FetchesOnlyWhatTheSiteAddedAndKeepsTheRestFromTheFile) {
    for (const book::BookFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        ServedBook served;
        served.publish(4);
        served.forget_chapter(3);  // fails at the first download
        const test::TempFolder folder;
        const Download first = download(served, folder, format);
        // The forgotten chapter 3 still lets the download complete, so the file holds it as failed
        // for the update to refetch.
        ASSERT_EQ(first.result.outcome, DownloadOutcome::complete);

        // Since then: chapter 2's page was rewritten (the file's text must stay), chapter 3
        // came back, a chapter was inserted after the first, chapter 4 was removed, and two
        // were added at the end.
        served.write_chapter(2, "网站改过的文字");
        served.write_chapter(3, "原文3");
        served.write_chapter(5, "插入的一章");
        served.write_chapter(6, "新增6");
        served.write_chapter(7, "新增7");
        served.list({{"第1章", 1}, {"插入", 5}, {"第2章", 2}, {"第3章", 3}, {"第6章", 6}, {"第7章", 7}});
        Answers answers;
        // Worked plan: 插入 and 第6章 and 第7章 are new (added 3); 第3章 failed before (refetched 1); 第4章
        // is gone from the list but kept (kept_removed 1); 第1章 and 第2章 keep their saved text.
        const UpdateResult result = update(served, first.file, answers);
        ASSERT_EQ(result.outcome, UpdateOutcome::updated) << result.error;
        EXPECT_EQ(result.plan.added, 3);
        EXPECT_EQ(result.plan.refetched, 1);
        EXPECT_EQ(result.plan.kept_removed, 1);
        std::vector<std::string> fetched = served.chapters_fetched();
        // Sorted because the test does not fix the order in which chapters are fetched, only which
        // ones are.
        std::sort(fetched.begin(), fetched.end());
        EXPECT_EQ(fetched, (std::vector<std::string>{"/b/3.html", "/b/5.html", "/b/6.html", "/b/7.html"}));
        // Progress counts only the chapters fetched, 4 here, not the 7 the book ends with.
        EXPECT_EQ(answers.last.chapter_count, 4);
        EXPECT_EQ(answers.last.chapters_done, 4);

        // 第2章 keeps the file's text, not the site's rewrite. 第4章 stays after 第3章, where it was
        // before being removed.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"第1章", shown("原文1")}, {"插入", shown("插入的一章")},
            {"第2章", shown("原文2")}, {"第3章", shown("原文3")},
            {"第4章", shown("原文4")}, {"第6章", shown("新增6")},
            {"第7章", shown("新增7")}};
        EXPECT_EQ(read_back(first.file), expected);
        // The file was replaced whole: nothing is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    }
}

// Chapter 2 is renamed on the site and its page rewritten. The rename must take the new name
// without fetching the page.
TEST(UpdateBook, ARenamedChapterTakesTheSitesNameAndKeepsItsText) {
    for (const book::BookFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        ServedBook served;
        served.publish(3);
        const test::TempFolder folder;
        const Download first = download(served, folder, format);
        served.write_chapter(2, "网站改过的文字");
        served.list({{"第1章", 1}, {"第2章 改名", 2}, {"第3章", 3}});
        Answers answers;
        const UpdateResult result = update(served, first.file, answers);
        ASSERT_EQ(result.outcome, UpdateOutcome::updated) << result.error;
        EXPECT_EQ(result.plan.renamed, 1);
        // Nothing fetched: a rename reuses the saved text, so the site's rewritten page is never
        // asked for.
        EXPECT_TRUE(served.chapters_fetched().empty());
        const auto chapters = read_back(first.file);
        ASSERT_EQ(chapters.size(), 3u);
        EXPECT_EQ(chapters[1], std::make_pair(std::string("第2章 改名"), shown("原文2")));
    }
}

// The serial's author deleted a leave note at the end and posted the next chapter: the
// note stays in the book, and the chapter comes with its own text, in this update and
// after it.
TEST(UpdateBook, ALeaveNoteDeletedAtTheEndIsNoRenameOfTheNextChapter) {
    // Run for the two text formats only.
    for (const book::BookFormat format : {book::BookFormat::txt_utf8, book::BookFormat::txt_gbk}) {
        SCOPED_TRACE(static_cast<int>(format));
        ServedBook served;
        served.write_chapter(1, "原文1");
        served.write_chapter(2, "原文2");
        served.write_chapter(3, "请假一天");
        // The note sits last in the list, so it has no matching chapter after it; the rename rule
        // needs matches on both sides.
        served.list({{"第1章", 1}, {"第2章", 2}, {"请假条", 3}});
        const test::TempFolder folder;
        const Download first = download(served, folder, format);
        served.write_chapter(4, "第三章的正文");
        served.list({{"第1章", 1}, {"第2章", 2}, {"第3章", 4}});
        Answers answers;
        const UpdateResult result = update(served, first.file, answers);
        ASSERT_EQ(result.outcome, UpdateOutcome::updated) << result.error;
        EXPECT_EQ(result.plan.renamed, 0);
        EXPECT_EQ(result.plan.added, 1);
        EXPECT_EQ(served.chapters_fetched(), std::vector<std::string>{"/b/4.html"});
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"第1章", shown("原文1")},
            {"第2章", shown("原文2")},
            {"请假条", shown("请假一天")},
            {"第3章", shown("第三章的正文")}};
        EXPECT_EQ(read_back(first.file), expected);
        // The second update sees the note as removed-and-kept only. As in the plan table, that is
        // no change, so the file is left alone and nothing is fetched.
        EXPECT_EQ(update(served, first.file, answers).outcome, UpdateOutcome::up_to_date);
        EXPECT_TRUE(served.chapters_fetched().empty());
    }
}

// Names the site gives that no name line could hold as they are: the file holds each in
// the form it reads back, and the next update finds every one and fetches nothing.
TEST(UpdateBook, NamesAFileCannotHoldAsTheyAreAreFoundAgain) {
    // The odd names are checked in every format, because each format stores names in its own way.
    for (const book::BookFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        ServedBook served;
        // Leading space, an empty name, trailing space and a 300-character name, each between
        // plain numbered chapters.
        const std::vector<std::pair<std::string, int>> chapters = {{"第1章", 1},
                                                                   {" 第2章 开头有空格", 2},
                                                                   {"", 3},
                                                                   {"第4章 结尾有空格 ", 4},
                                                                   {std::string(300, 'a'), 5},
                                                                   {"第6章", 6}};
        for (const auto& [name, page] : chapters)
            served.write_chapter(page, "原文" + std::to_string(page));
        served.list(chapters);
        const test::TempFolder folder;
        const Download first = download(served, folder, format);
        ASSERT_EQ(first.result.outcome, DownloadOutcome::complete);
        // All six chapters, the odd ones included, must survive the first download.
        ASSERT_EQ(read_back(first.file).size(), chapters.size());
        Answers answers;
        const UpdateResult result = update(served, first.file, answers);
        EXPECT_EQ(result.outcome, UpdateOutcome::up_to_date) << result.error;
        // matched equals the list's length only if every name read back from the file still pairs
        // with the site's form of it.
        EXPECT_EQ(result.plan.matched, static_cast<int>(chapters.size()));
        EXPECT_TRUE(served.chapters_fetched().empty());
    }
}

TEST(UpdateBook, NothingNewLeavesTheFileUntouched) {
    for (const book::BookFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        ServedBook served;
        served.publish(3);
        const test::TempFolder folder;
        const Download first = download(served, folder, format);
        const std::string before = file_bytes(first.file);
        // Both the bytes and the modification time are kept, so that a rewrite with identical
        // content would still be caught.
        const auto modified = fs::last_write_time(first.file);
        // Without this pause, a rewrite could land within the file system's time resolution and
        // leave the time looking unchanged.
        std::this_thread::sleep_for(20ms);
        Answers answers;
        const UpdateResult result = update(served, first.file, answers);
        EXPECT_EQ(result.outcome, UpdateOutcome::up_to_date);
        EXPECT_TRUE(served.chapters_fetched().empty());
        EXPECT_EQ(file_bytes(first.file), before);
        EXPECT_EQ(fs::last_write_time(first.file), modified);
    }
}

// Both answers to the few-matches question are tried on the same kind of site change.
TEST(UpdateBook, AListThatMatchesLittleIsAskedAbout) {
    for (const bool go_on : {false, true}) {
        SCOPED_TRACE(go_on);
        ServedBook served;
        served.publish(4);
        const test::TempFolder folder;
        const Download first = download(served, folder, book::BookFormat::txt_utf8);
        const std::string before = file_bytes(first.file);
        served.write_chapter(9, "别的书");
        // Worked: of four saved chapters only 第1章 is still listed, so the update asks with matched
        // 1 and saved 4.
        served.list({{"第1章", 1}, {"别的", 9}});
        Answers answers(go_on);
        const UpdateResult result = update(served, first.file, answers);
        ASSERT_TRUE(answers.asked);
        EXPECT_EQ(*answers.asked, std::make_pair(1, 4));
        if (!go_on) {
            // On a refusal the run ends as declined, before anything is fetched or written.
            EXPECT_EQ(result.outcome, UpdateOutcome::declined);
            EXPECT_EQ(file_bytes(first.file), before);
        } else {
            EXPECT_EQ(result.outcome, UpdateOutcome::updated);
            // Going on keeps the three unlisted chapters and adds 别的: 4 saved plus 1 added gives
            // 5.
            EXPECT_EQ(read_back(first.file).size(), 5u);  // nothing saved is dropped
        }
    }
}

TEST(UpdateBook, AFailedListOrAFileOfAnotherWriterChangesNothing) {
    ServedBook served;
    served.publish(1);
    const test::TempFolder folder;
    const Download first = download(served, folder, book::BookFormat::epub);
    const std::string before = file_bytes(first.file);
    // An empty list page makes fetching the list fail, so the update must fail before touching the
    // file.
    served.site().set_page("/book.html", "");
    Answers answers;
    UpdateResult result = update(served, first.file, answers);
    EXPECT_EQ(result.outcome, UpdateOutcome::failed);
    // The error text must name the step that failed.
    EXPECT_NE(result.error.find("章节列表"), std::string::npos) << result.error;
    EXPECT_EQ(file_bytes(first.file), before);

    const fs::path foreign = folder / "foreign.txt";
    // A plain text file written directly, not by BookFile, so it carries nothing the update
    // recognises as its own.
    std::ofstream(foreign) << "第一章 起\n正文\n";
    result = update(served, foreign, answers);
    EXPECT_EQ(result.outcome, UpdateOutcome::failed);
    EXPECT_NE(result.error.find("不是本程序下载的书"), std::string::npos) << result.error;
}

// A file of ours chosen for the update of another book is never made that book.
TEST(UpdateBook, AFileOfAnotherBookIsNotUpdatedFromThisOne) {
    // The file records /book.html as its source, while the request names /other.html, even though
    // all the chapter names agree.
    for (const book::BookFormat format : kFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        ServedBook served;
        served.publish(2);
        const test::TempFolder folder;
        const Download first = download(served, folder, format);
        const std::string before = file_bytes(first.file);
        // Another book of the site whose chapters are named as this one's are.
        served.site().set_page("/other.html", gbk("<dl><dd><a href=\"/b/1.html\">第1章</a></dd>"
                                                  "<dd><a href=\"/b/2.html\">第2章</a></dd>"
                                                  "<dd><a href=\"/b/3.html\">第3章</a></dd></dl>"));
        served.write_chapter(3, "另一本书的第三章");
        UpdateRequest request;
        request.file = first.file;
        request.book_address = served.base_url() + "/other.html";
        request.site_base_url = served.base_url();
        request.settings = quick();
        Answers answers;
        const UpdateResult result = update_book(request, answers, {});
        // The run fails even though names alone would match both chapters and add a third. The
        // check on the source comes before any chapter fetch, as the empty fetch list shows.
        EXPECT_EQ(result.outcome, UpdateOutcome::failed);
        EXPECT_NE(result.error.find("另一本书"), std::string::npos) << result.error;
        EXPECT_TRUE(served.chapters_fetched().empty());
        EXPECT_EQ(file_bytes(first.file), before);
    }
}

// A download from before sources were recorded names none: its title tells whose it is.
TEST(UpdateBook, AFileThatNamesNoSourceIsTheBooksWhenItsTitleIs) {
    // With no recorded source, the request's title is compared with the file's title, and that
    // decides whether the file belongs to the book.
    ServedBook served;
    served.publish(2);
    const test::TempFolder folder;
    const fs::path file = folder / "old.txt";
    {
        auto book =
            book::BookFile::open(file, book::BookFormat::txt_gbk, {gbk("雾港"), "", "", ""});
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->add_chapter(gbk("第1章"), gbk(shown("旧文"))));
        ASSERT_TRUE(book->commit());
    }
    const std::string before = file_bytes(file);
    for (const char* title : {"别的书", "雾港"}) {
        SCOPED_TRACE(title);
        UpdateRequest request;
        request.file = file;
        request.book_address = served.book_address();
        request.book_title = title;
        request.site_base_url = served.base_url();
        request.settings = quick();
        Answers answers;
        const UpdateResult result = update_book(request, answers, {});
        // The wrong title must fail and leave the bytes alone. The right one updates the file: 第1章
        // is matched and 第2章 is added, giving 2 chapters.
        if (std::string(title) == "别的书") {
            EXPECT_EQ(result.outcome, UpdateOutcome::failed);
            EXPECT_EQ(file_bytes(file), before);
        } else {
            EXPECT_EQ(result.outcome, UpdateOutcome::updated) << result.error;
            EXPECT_EQ(read_back(file).size(), 2u);
        }
    }
}

// The source a file records is used only as a page of the site: one that would send the
// list's request elsewhere is no source, and no request leaves the site.
TEST(UpdateBook, ASourceThatIsNoPageOfTheSiteSendsNothingElsewhere) {
    // Each source is written into a fresh file. The update must reject it before sending any
    // request, to the site or elsewhere.
    ServedBook served;
    served.publish(2);
    // Another host, as far as the update may know, serving a list the update would take.
    CannedSite other;
    other.set_page("/book.html", gbk("<dl><dd><a href=\"/b/1.html\">第1章</a></dd>"
                                     "<dd><a href=\"/b/2.html\">第2章</a></dd></dl>"));
    const std::string other_port = other.host().substr(other.host().rfind(':') + 1);
    // The first four rows would change the host if appended to the site's base. "localhost" is a
    // full address on a host other than the site's own 127.0.0.1. The last row is a path without
    // its leading slash.
    const std::string sources[] = {
        "@127.0.0.1:" + other_port + "/book.html",
        ".127.0.0.1:" + other_port + "/book.html",
        "//127.0.0.1:" + other_port + "/book.html",
        "\\\\127.0.0.1:" + other_port + "/book.html",
        "http://localhost:" + other_port + "/book.html",
        "book.html",
    };
    for (const book::BookFormat format : kFormats) {
        for (const std::string& source : sources) {
            SCOPED_TRACE(static_cast<int>(format));
            SCOPED_TRACE(source);
            const test::TempFolder folder;
            const fs::path file =
                folder / (format == book::BookFormat::epub ? "book.epub" : "book.txt");
            {
                auto book = book::BookFile::open(file, format, {gbk("雾港"), "", "", source});
                ASSERT_TRUE(book);
                ASSERT_TRUE(book->add_chapter(gbk("第1章"), gbk(shown("原文1"))));
                ASSERT_TRUE(book->commit());
            }
            const std::string before = file_bytes(file);
            // Clears the requests of earlier passes, so only this pass's requests are checked.
            served.chapters_fetched();
            Answers answers;
            const UpdateResult result = update(served, file, answers);
            EXPECT_EQ(result.outcome, UpdateOutcome::failed);
            EXPECT_NE(result.error.find("不是本站的网址"), std::string::npos) << result.error;
            // The other site's log staying empty shows that no request left the site.
            EXPECT_TRUE(other.requests().empty());
            EXPECT_TRUE(served.chapters_fetched().empty());
            EXPECT_EQ(file_bytes(file), before);
        }
    }
}

// A source at the site's host but another port (the demo's site moves between runs) is
// the site's page, asked for where the site is now.
TEST(UpdateBook, ASourceAtTheSitesHostIsAskedOfTheSiteAsItIsNow) {
    // The recorded source is on the site's host but a closed port. The update must move it onto
    // the site's current base, not reject it.
    ServedBook served;
    served.publish(1);
    const test::TempFolder folder;
    const fs::path file = folder / "book.epub";
    {
        auto book = book::BookFile::open(file, book::BookFormat::epub,
                                         {gbk("雾港"), "", "", "http://127.0.0.1:1/book.html"});
        ASSERT_TRUE(book);
        ASSERT_TRUE(
            book->add_chapter(gbk("第1章"), gbk(shown("原文1")), served.base_url() + "/b/1.html"));
        ASSERT_TRUE(book->commit());
    }
    served.write_chapter(2, "新增2");
    served.list({{"第1章", 1}, {"第2章", 2}});
    Answers answers;
    const UpdateResult result = update(served, file, answers);
    EXPECT_EQ(result.outcome, UpdateOutcome::updated) << result.error;
    EXPECT_EQ(served.chapters_fetched(), std::vector<std::string>{"/b/2.html"});
}

// The update is paused on a chapter fetch while another writer changes the file. Replacing the
// file at that point would lose that write.
TEST(UpdateBook, AFileWrittenMeanwhileIsNotReplaced) {
    ServedBook served;
    served.publish(1);
    const test::TempFolder folder;
    const Download first = download(served, folder, book::BookFormat::txt_gbk);
    served.write_chapter(2, "新增2");
    served.list({{"第1章", 1}, {"第2章", 2}});
    // Holding the page keeps the update waiting on it, so the file can be changed at a known point
    // after the update has read it.
    served.site().hold("/b/2.html");
    Answers answers;
    std::optional<UpdateResult> result;
    std::thread updating([&] { result = update(served, first.file, answers); });
    // The file is changed only once the request has arrived, so the update has already read the
    // old file by then.
    ASSERT_TRUE(served.site().wait_for_request("/b/2.html", 10s));
    std::ofstream(first.file, std::ios::app) << "another program wrote this";
    const std::string written = file_bytes(first.file);
    served.site().release_held();
    updating.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, UpdateOutcome::failed);
    EXPECT_NE(result->error.find("被其他程序改动"), std::string::npos) << result->error;
    EXPECT_EQ(file_bytes(first.file), written);
    // The rejected update leaves the other writer's bytes, and no working copy remains in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// A stop requested during a held fetch must end the run as cancelled, with no partial write.
TEST(UpdateBook, AStopLeavesTheFileAsItWas) {
    ServedBook served;
    served.publish(1);
    const test::TempFolder folder;
    const Download first = download(served, folder, book::BookFormat::epub);
    const std::string before = file_bytes(first.file);
    served.write_chapter(2, "新增2");
    served.list({{"第1章", 1}, {"第2章", 2}});
    served.site().hold("/b/2.html");
    Answers answers;
    std::stop_source stop;
    std::optional<UpdateResult> result;
    std::thread updating([&] { result = update(served, first.file, answers, stop.get_token()); });
    ASSERT_TRUE(served.site().wait_for_request("/b/2.html", 10s));
    stop.request_stop();
    // The join comes before release_held. The run must therefore return on the stop while the
    // chapter's response is still held back.
    updating.join();
    served.site().release_held();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, UpdateOutcome::cancelled);
    EXPECT_EQ(file_bytes(first.file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// --- Killed at any moment ---

// The child that updates `file`, killed (SIGKILL) after `delay`; true when it was still
// running then.
bool update_killed_after(const fs::path& file, const std::string& site_base_url,
                         std::chrono::microseconds delay) {
    // Runs a child program, built with this path, that updates the given file from the given base,
    // so SIGKILL can land at any point of a real update.
    std::string program = VARDELLE_UPDATE_CHILD_PATH;
    std::string path = file.string();
    std::string base = site_base_url;
    // posix_spawn takes non-const strings, hence the local copies whose buffers outlive the call.
    char* argv[] = {program.data(), path.data(), base.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ) != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return false;
    }
    // A zero delay reaches the deadline at once, so the child is killed right after it starts.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    for (;;) {
        // Polls without blocking. When the child has already ended, it is reaped here and the
        // result is false: no kill happened.
        if (::waitpid(child, nullptr, WNOHANG) == child) return false;  // it ended first
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGKILL);
    // Reaps the killed child, retrying when a signal interrupts the wait, so that no zombie is
    // left and the file is no longer in use.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// An update killed at many points of its run leaves the old file byte for byte or the
// complete new one, never a mix; and the next update clears what the killed one left.
TEST(UpdateBook, KilledAtAnyMomentLeavesTheOldFileOrTheNewOne) {
    // A sample site whose serial book changes between editions, giving a real list and real
    // chapter pages.
    sample_site::SampleSite site;
    ASSERT_TRUE(site.start());
    const std::string book_address =
        site.base_url() + "/book/" + std::to_string(sample_site::SampleLibrary::kSerialBook) + "/";
    for (const book::BookFormat format : {book::BookFormat::txt_gbk, book::BookFormat::epub}) {
        SCOPED_TRACE(static_cast<int>(format));
        const test::TempFolder folder;
        const fs::path file = folder / (format == book::BookFormat::epub ? "serial.epub" : "serial.txt");
        // Edition 0 is the book as first downloaded; the update below runs against edition 40.
        site.set_serial_edition(0);
        {
            auto chapters = fetch_chapter_list(book_address, site.base_url(), {});
            ASSERT_TRUE(chapters);
            auto book = book::BookFile::open(file, format, {gbk("灯塔连载"), "", "", book_address});
            ASSERT_TRUE(book);
            Answers answers;
            ASSERT_EQ(download_book(*chapters, *book, answers, {}, quick()).outcome,
                      DownloadOutcome::complete);
        }
        // These bytes are restored before each killed run, so that every run starts from the same
        // old file.
        const std::string old_bytes = file_bytes(file);
        site.set_serial_edition(40);  // 90 chapters, 80 of them to fetch

        // The book an update makes when nothing stops it, and how long that takes.
        const fs::path whole = folder / ("whole" + file.extension().string());
        fs::copy_file(file, whole);
        const auto started = std::chrono::steady_clock::now();
        // One run of the child with a 30-second limit that it must not reach. Its length sets the
        // kill delays, and its result is the only acceptable new file.
        ASSERT_FALSE(update_killed_after(whole, site.base_url(), std::chrono::seconds(30)));
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        const auto expected = read_back(whole);
        ASSERT_EQ(expected.size(), 91u);
        // Removed, so that the check on leftover files at the end sees only the book.
        fs::remove(whole);

        int left_old = 0;
        int left_new = 0;
        constexpr int kKills = 40;
        for (int kill = 0; kill < kKills; ++kill) {
            SCOPED_TRACE(kill);
            write_bytes(file, old_bytes);
            // Worked: the delay is took × kill / 32, so kill 16 comes at half the timed run, kills
            // 0 to 31 fall inside it, and 32 to 39 fall after it, up to 39/32 of it.
            update_killed_after(file, site.base_url(), took * kill / (kKills - 8));
            // Any file that is not the old bytes must read back exactly as the whole update; a mix
            // of old and new fails here.
            if (file_bytes(file) == old_bytes) {
                ++left_old;
            } else {
                EXPECT_EQ(read_back(file), expected);
                ++left_new;
            }
        }
        // On a loaded machine the killed runs may go slower than the one timed: later kills
        // until one runs to its end.
        for (auto delay = took * 2; left_new == 0 && delay < took * 100; delay *= 2) {
            write_bytes(file, old_bytes);
            // A kill that left the old bytes proves nothing here, so the next, longer delay is
            // tried. A child that ended first, or a kill that came too late, must have left the
            // new book.
            if (update_killed_after(file, site.base_url(), delay) &&
                file_bytes(file) == old_bytes) {
                continue;
            }
            EXPECT_EQ(read_back(file), expected);
            ++left_new;
        }
        // Both outcomes must have occurred, so that the kills covered the time before the
        // replacement as well as after it.
        EXPECT_GT(left_old, 0);
        EXPECT_GT(left_new, 0);

        // Killed once more midway, then updated to the end: nothing is left beside the file.
        write_bytes(file, old_bytes);
        // A kill at half the timed run, which may leave a working copy for the next update to
        // clear.
        update_killed_after(file, site.base_url(), took / 2);
        Answers answers;
        UpdateRequest request;
        request.file = file;
        request.site_base_url = site.base_url();
        request.settings = quick();
        const UpdateResult result = update_book(request, answers, {});
        // Either outcome is accepted, because the killed run may already have replaced the file
        // before the kill.
        EXPECT_TRUE(result.outcome == UpdateOutcome::updated ||
                    result.outcome == UpdateOutcome::up_to_date);
        EXPECT_EQ(read_back(file), expected);
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            beside.push_back(entry.path().filename().string());
        }
        // Only the book's own name may remain: nothing the killed run left beside the file
        // survives the complete update.
        EXPECT_EQ(beside, std::vector<std::string>{file.filename().string()});
    }
}

}  // namespace
}  // namespace vardelle::scrape
