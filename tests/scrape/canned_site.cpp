#include "canned_site.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace vardelle::scrape::testing {

CannedSite::CannedSite() : m_server(std::make_unique<httplib::Server>()) {
    // One request a connection, so stopping never waits out an idle keep-alive.
    m_server->set_keep_alive_max_count(1);
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::shared_ptr<const std::string> page;
        {
            std::unique_lock lock(m_mutex);
            m_requests.push_back(request.target);
            m_paths.push_back(request.path);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_held.count(request.path) == 0; });
            const auto it = m_pages.find(request.path);
            if (it != m_pages.end()) {
                page = it->second;
            }
        }
        if (!page) {
            response.status = 404;
            return;
        }
        response.set_content(*page, "text/html");
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("no loopback port for the canned site");
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a loop that runs, so wait for it (bounded) before serving.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

CannedSite::~CannedSite() {
    release_held();
    m_server->stop();
    m_thread.join();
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
    m_changed.notify_all();
}

std::string CannedSite::host() const { return "127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> CannedSite::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool CannedSite::wait_for_request(const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end();
    });
}

}  // namespace vardelle::scrape::testing
