#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

namespace vardelle::scrape::test_support {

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
    // Targets in arrival order, counted when a request arrives (a held one included).
    std::vector<std::string> requests() const;
    bool wait_for_request(const std::string& path, std::chrono::milliseconds timeout);

private:
    test::Reply answer(const test::RecordedRequest& request);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::shared_ptr<const std::string>> m_pages;
    std::set<std::string> m_held;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_paths;
    test::LoopbackServer m_server;  // last: stops before the pages go
};

}  // namespace vardelle::scrape::test_support
