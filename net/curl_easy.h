#pragma once
// Owner of one libcurl easy handle.

#include <curl/curl.h>

namespace vardelle::net {

class CurlEasy {
public:
    // Initialises libcurl for the process on first use; holds no handle when libcurl
    // cannot make one.
    CurlEasy();
    ~CurlEasy();
    CurlEasy(CurlEasy&& other) noexcept;
    CurlEasy& operator=(CurlEasy&& other) noexcept;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    CURL* m_handle = nullptr;
};

// curl_global_init once per process, whichever thread gets there first.
void ensure_curl_initialised();

}  // namespace vardelle::net
