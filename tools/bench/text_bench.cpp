// Text benchmarks: catalogue and content extraction with RegexObject (conversion included)
// and GBK-to-UTF-8 conversion beside a bare iconv call on the same bytes.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "text/codepage.h"
#include "text/regex_object.h"

namespace {

using vardelle::text::RegexObject;

// A book page as the site serves it: one "<dd>" entry per line, GBK.
std::string make_book_page(int chapters) {
    std::string page = "<html><head><title>\xCA\xE9</title></head><body><div id=\"list\"><dl>\r\n";
    for (int n = 1; n <= chapters; ++n) {
        const std::string number = std::to_string(n);
        // 第N章 风起云涌之时 (GBK)
        page += "<dd><a href=\"/1_1/" + number + ".html\">\xB5\xDA" + number +
                "\xD5\xC2 \xB7\xE7\xC6\xF0\xD4\xC6\xD3\xBF\xD6\xAE\xCA\xB1</a></dd>\r\n";
    }
    page += "</dl></div></body></html>\r\n";
    return page;
}

// A chapter page of about `bytes` bytes: the content block with "&nbsp;" indents and
// "<br />" CR LF "<br />" paragraph breaks, then a script.
std::string make_chapter_page(std::size_t bytes) {
    std::string page = "<html><body><div id=\"content\">";
    const std::string paragraph =
        "&nbsp;&nbsp;&nbsp;&nbsp;\xC9\xBD\xB7\xE7\xB4\xB5\xB9\xFD\xC1\xCB\xB9\xC8\xB5\xD8\xA3\xAC"
        "\xCB\xFB\xCC\xA7\xCD\xB7\xBF\xB4\xC1\xCB\xBF\xB4\xD4\xC6\xA1\xA3<br />\r\n<br />";
    while (page.size() < bytes) page += paragraph;
    page += "</div><script>read();</script></body></html>";
    return page;
}

void BM_CatalogueWithGroups(benchmark::State& state) {
    const std::string page = make_book_page(static_cast<int>(state.range(0)));
    std::size_t total = 0;
    for (auto _ : state) {
        RegexObject catalogue;
        catalogue.create("<dd>.*?<a.*?href=\"(.*?)\">(.*?)</a></dd>", page);
        const int count = catalogue.match_count();
        for (int i = 1; i <= count; ++i) {
            total += catalogue.submatch_text(i, 1).size() + catalogue.submatch_text(i, 2).size();
        }
        if (count != state.range(0)) state.SkipWithError("wrong number of entries");
    }
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
}
BENCHMARK(BM_CatalogueWithGroups)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ChapterContent(benchmark::State& state) {
    const std::string page = make_chapter_page(3 * 1000 * 1000);
    std::size_t total = 0;
    for (auto _ : state) {
        RegexObject content;
        content.create("<div id=\"content\">[\\s|\\S]*?<script>", page);
        total += content.match_text(1).size();
    }
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ChapterContent)->Unit(benchmark::kMillisecond);

const std::string& conversion_input() {
    static const std::string page = make_chapter_page(3 * 1000 * 1000) + make_book_page(20000);
    return page;
}

void BM_Cp936ToUtf8(benchmark::State& state) {
    const std::string& page = conversion_input();
    for (auto _ : state) benchmark::DoNotOptimize(vardelle::text::cp936_to_utf8(page));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_Cp936ToUtf8)->Unit(benchmark::kMillisecond);

// The floor: one iconv call on the same bytes into a buffer allocated each time, as a
// caller that returns a fresh string must.
void BM_BareIconvCp936ToUtf8(benchmark::State& state) {
    const std::string& page = conversion_input();
    iconv_t handle = iconv_open("UTF-8", "CP936");
    for (auto _ : state) {
        std::string out(page.size() * 3, '\0');
        char* in = const_cast<char*>(page.data());
        std::size_t in_left = page.size();
        char* out_ptr = out.data();
        std::size_t out_left = out.size();
        iconv(handle, &in, &in_left, &out_ptr, &out_left);
        out.resize(out.size() - out_left);
        benchmark::DoNotOptimize(out);
    }
    iconv_close(handle);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_BareIconvCp936ToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace
