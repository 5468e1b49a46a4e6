#pragma once
// Owner of a libcurl string list (request header lines).

#include <curl/curl.h>

#include <string>

namespace vardelle::net {

class CurlList {
public:
    CurlList() = default;
    ~CurlList();
    CurlList(CurlList&& other) noexcept;
    CurlList& operator=(CurlList&& other) noexcept;
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;

    // False when libcurl could not store the line.
    bool append(const std::string& line);
    curl_slist* get() const { return m_head; }

private:
    curl_slist* m_head = nullptr;
};

}  // namespace vardelle::net
