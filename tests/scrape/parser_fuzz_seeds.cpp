// Writes the seeds of the fuzz targets of the parsers that read what a site sends, one
// directory each under the directory given as the only argument: codepage, regex,
// scrapers and net. Pages come from the sample site's page makers, so the seeds carry
// the layouts the scrapers look for; the rest are the tests' small edge cases.

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scrape/chapter_catalogue.h"
#include "scrape/chapter_text.h"
#include "scrape/search_results.h"
#include "tests/support/seed_writer.h"
#include "tests/text/regex_fuzz_input.h"
#include "text/codepage.h"
#include "tools/sample_site/site_pages.h"

namespace {

using vardelle::test::SeedWriter;
using vardelle::text::utf8_to_cp936;
namespace sample_site = vardelle::sample_site;
namespace fuzzing = vardelle::text::fuzzing;

// Pages rendered once from the sample site's page makers and reused as seeds by several targets.
// search_utf8 is the search page as rendered and search is its GBK conversion; book and chapter
// are kept as their renderers return them.
struct Pages {
    std::string search_utf8;
    std::string search;  // as the search worker hands it on: GBK
    std::string book;
    std::string chapter;
};

// Builds a search page of three hits with ids 1 to 3, whose fields carry the id so the hits
// differ. The book page has three entries, the last with an empty href and an empty name, and the
// chapter page has two paragraphs.
Pages sample_pages() {
    sample_site::SearchPage search{"雾港", "1,234", {}};
    for (int n = 1; n <= 3; ++n) {
        const std::string id = std::to_string(n);
        search.hits.push_back({"http://www.vardelle.example/book/" + id + "/", "雾港纪事" + id,
                               "作者" + id, "玄幻", "2026-11-0" + id + " 10:00", "第" + id + "章",
                               "http://www.vardelle.example/book/" + id + "/9.html"});
    }
    // The second hit has no author, so the seed includes a hit without its author block.
    search.hits[1].author = std::nullopt;  // a hit without its author block
    const std::string search_utf8 = sample_site::render_search_page(search);
    return {search_utf8, utf8_to_cp936(search_utf8),
            sample_site::render_book_page(
                "雾港纪事", "作者1",
                {{"/1_1/1.html", "第一章 雾起"}, {"/1_1/2.html", "第二章"}, {"", ""}}),
            sample_site::render_chapter_page("雾港纪事", "第一章 雾起",
                                             {"港口的雾。", "Kobrith 走上码头。"})};
}

}  // namespace

int main(int argc, char** argv) {
    // Any argument count other than exactly one directory prints the usage line and exits with
    // status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    for (const char* target : {"codepage", "regex", "scrapers", "net"}) {
        // The result of mkdir is not checked; a failure shows up later as a failed write in a
        // SeedWriter's status.
        mkdir((root + "/" + target).c_str(), 0755);
    }
    const Pages pages = sample_pages();

    SeedWriter codepage(root + "/codepage");
    codepage.write("search_page_utf8", pages.search_utf8);
    codepage.write("search_page_gbk", pages.search);
    codepage.write("chapter_page_gbk", pages.chapter);
    codepage.write("euro_and_refused_bytes", "a\x80\xFF\x81 \xD0\xA1\xD0");
    codepage.write("ill_formed_utf8", "\xC3(\xE0\x80\xED\xA0\x80\xF0\x9F\x98\x80\xF4\x90!");
    codepage.write("utf16_with_surrogates", std::string("a\0\x3D\xD8\x00\xDE\x00\xDC", 8));

    SeedWriter regex(root + "/regex");
    // A regex seed is one byte holding the expression's enum value followed by the page the
    // expression is meant to search.
    const auto with_expression = [](fuzzing::Expression expression, const std::string& subject) {
        return static_cast<char>(expression) + subject;
    };
    regex.write("search_title", with_expression(fuzzing::Expression::search_title, pages.search));
    regex.write("search_author", with_expression(fuzzing::Expression::search_author, pages.search));
    regex.write("search_category",
                with_expression(fuzzing::Expression::search_category, pages.search));
    regex.write("search_update", with_expression(fuzzing::Expression::search_update, pages.search));
    regex.write("search_latest", with_expression(fuzzing::Expression::search_latest, pages.search));
    regex.write("search_total", with_expression(fuzzing::Expression::search_total, pages.search));
    regex.write("chapter", with_expression(fuzzing::Expression::chapter, pages.book));
    regex.write("content", with_expression(fuzzing::Expression::content, pages.chapter));
    // The arbitrary_regex_input seeds carry their own pattern, subject and optional flag bits
    // instead of one of the named expressions.
    regex.write("lazy_groups", fuzzing::arbitrary_regex_input("<b>(.*?)</b>", "<b>1</b><B>2</B>"));
    regex.write("optional_group", fuzzing::arbitrary_regex_input("(a)|(b)", "ba\r\nab"));
    regex.write("empty_matches", fuzzing::arbitrary_regex_input("x*", utf8_to_cp936("阿x啊")));
    regex.write("quote_marker",
                fuzzing::arbitrary_regex_input(utf8_to_cp936("id=#引号(\\w+)#引号"),
                                               "<div id=\"content\">", fuzzing::kQuoteEscapeBit));
    regex.write(
        "first_match_case_sensitive",
        fuzzing::arbitrary_regex_input("[\\s|\\S]*?(A)", "a\nA\nA",
                                       fuzzing::kCaseSensitiveBit | fuzzing::kFirstMatchBit));
    // A pattern with an unclosed group, kept as a seed of its own.
    regex.write("rejected", fuzzing::arbitrary_regex_input("(b", "abc"));

    SeedWriter scrapers(root + "/scrapers");
    scrapers.write("search_page", pages.search);
    scrapers.write("book_page", pages.book);
    scrapers.write("chapter_page", pages.chapter);
    // The explicit length keeps the zero byte inside the seed.
    scrapers.write("binary_noise", std::string("\x81\xff\xfe\x00\x80\x80<a cpos=", 13));
    scrapers.write("upper_case_content", "<DIV ID=\"CONTENT\">&nbsp;x</div><SCRIPT>");

    SeedWriter net(root + "/net");
    // Net seeds mix header name cases, give two Set-Cookie lines, and include a percent-encoded
    // Location with a fragment.
    net.write("response_block",
              "HTTP/1.1 302 Found\r\nset-cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n"
              "Location: /book/1/?q=%E9%9B%BE#top\r\nContent-Length: 0\r\n\r\n");
    net.write("request_block", "accept: text/html\r\nuser-agent: X\r\nCookie: c=3");
    net.write("https_url_with_port", "HTTPS://Example.COM:8443/Path?Q=1");
    net.write("url_without_scheme", "www.vardelle.example");
    net.write("url_gbk_host", utf8_to_cp936("http://雾港.example:80/第一章"));

    // The writers' statuses are ORed together, so any writer that failed makes the exit status
    // non-zero.
    int status = 0;
    for (const SeedWriter* writer : {&codepage, &regex, &scrapers, &net}) {
        status |= writer->status();
    }
    return status;
}
