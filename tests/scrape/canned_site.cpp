/*
 * Serves test-set pages from a loopback server; answer logs each request, wakes waiters, blocks
 * while its path is held, then replies with the stored body or 404. One mutex and one condition
 * variable link answer to hold, release_held and wait_for_request.
 */
#include "canned_site.h"

#include <algorithm>

namespace vardelle::scrape::test_support {

CannedSite::CannedSite() {
    m_server.fallback([this](const test::RecordedRequest& request) { return answer(request); });
}

CannedSite::~CannedSite() {
    // A held handler would keep the server from stopping.
    release_held();
}

test::Reply CannedSite::answer(const test::RecordedRequest& request) {
    const std::string path = request.path();
    std::shared_ptr<const std::string> page;
    {
        std::unique_lock lock(m_mutex);
        m_requests.push_back(request.target());
        m_paths.push_back(path);
        // Waiters are woken before this request blocks, so a held request still counts as seen.
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_held.count(path) == 0; });
        const auto it = m_pages.find(path);
        // Copying the shared pointer lets the body be sent after unlocking, even if set_page
        // replaces it meanwhile.
        if (it != m_pages.end()) page = it->second;
    }
    if (!page) return test::Reply::with_status(404, "");
    return test::Reply::with_status(200, *page, {"Content-Type: text/html"});
}

void CannedSite::set_page(const std::string& path, std::string body) {
    std::lock_guard lock(m_mutex);
    m_pages[path] = std::make_shared<const std::string>(std::move(body));
}

void CannedSite::hold(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_held.insert(path);
}

void CannedSite::release_held() {
    {
        std::lock_guard lock(m_mutex);
        m_held.clear();
    }
    // Wakes every blocked handler; each rechecks m_held and finds its path gone.
    m_changed.notify_all();
}

std::string CannedSite::host() const { return "127.0.0.1:" + std::to_string(m_server.port()); }

std::vector<std::string> CannedSite::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool CannedSite::wait_for_request(const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        // m_paths keeps every arrival, so a request that came before this call still satisfies it.
        return std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end();
    });
}

}  // namespace vardelle::scrape::test_support
