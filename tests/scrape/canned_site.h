#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vardelle::scrape::testing {

// A loopback server that answers each path (the query is ignored) with a body the test
// set, for pages the sample site never serves: broken markup, zero bytes, 20 MB. Unknown
// paths get 404 with no body. A held path keeps its requests waiting until release.
class CannedSite {
public:
    CannedSite();
    ~CannedSite();
    CannedSite(const CannedSite&) = delete;
    CannedSite& operator=(const CannedSite&) = delete;

    void set_page(const std::string& path, std::string body);
    void hold(const std::string& path);
    void release_held();

    std::string host() const;
    std::string base_url() const { return "http://" + host(); }
    std::vector<std::string> requests() const;  // targets, in arrival order
    bool wait_for_request(const std::string& path, std::chrono::milliseconds timeout);

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::shared_ptr<const std::string>> m_pages;
    std::set<std::string> m_held;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_paths;
};

}  // namespace vardelle::scrape::testing
