// Requests per second for one chapter page of the sample site on loopback: web_fetch and
// web_fetch_object beside bare libcurl loops on the same server, in the same run.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "net/curl_easy.h"
#include "net/web_fetch.h"
#include "net/web_fetch_object.h"
#include "tools/bench/bench_site.h"

namespace {

// An ordinary chapter page of the sample site's first novel.
const std::string& page_url() {
    static const std::string url = vardelle::bench::bench_site().base_url() + "/book/1/1.html";
    return url;
}

std::size_t page_size() {
    static const std::size_t size = vardelle::bench::bench_site().chapter_page(1, 1).size();
    return size;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void report(benchmark::State& state, std::size_t last_size) {
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (last_size != page_size()) state.SkipWithError("wrong page size");
}

// One handle for the whole loop: libcurl keeps the connection open between requests.
void BM_BareCurlReusedConnection(benchmark::State& state) {
    const std::string& url = page_url();
    vardelle::net::CurlEasy easy;
    std::string body;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        curl_easy_perform(easy.get());
        benchmark::DoNotOptimize(body.data());
    }
    report(state, body.size());
}
BENCHMARK(BM_BareCurlReusedConnection)->UseRealTime();

void BM_WebFetch(benchmark::State& state) {
    const std::string& url = page_url();
    std::string body;
    for (auto _ : state) {
        body = vardelle::net::web_fetch(url);
        benchmark::DoNotOptimize(body.data());
    }
    report(state, body.size());
}
BENCHMARK(BM_WebFetch)->UseRealTime();

void BM_WebFetchObject(benchmark::State& state) {
    const std::string& url = page_url();
    std::string body;
    for (auto _ : state) {
        body = vardelle::net::web_fetch_object(url);
        benchmark::DoNotOptimize(body.data());
    }
    report(state, body.size());
}
BENCHMARK(BM_WebFetchObject)->UseRealTime();

// A new handle per request: a new connection every time. Registered last, so that
// the closed connections it leaves behind cannot slow the others down.
void BM_BareCurlNewConnection(benchmark::State& state) {
    const std::string& url = page_url();
    std::string body;
    for (auto _ : state) {
        vardelle::net::CurlEasy easy;
        body.clear();
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
        curl_easy_perform(easy.get());
        benchmark::DoNotOptimize(body.data());
    }
    report(state, body.size());
}
BENCHMARK(BM_BareCurlNewConnection)->UseRealTime();

}  // namespace
