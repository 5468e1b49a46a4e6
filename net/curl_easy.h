#pragma once
// Owner of one libcurl easy handle and the multi handle it runs on.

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
    // The handle's own multi handle, as curl_easy_perform would make: it keeps the
    // handle's connections from call to call, and a transfer on it can be woken at once
    // from another thread.
    CURLM* multi() const { return m_multi; }
    explicit operator bool() const { return m_handle != nullptr && m_multi != nullptr; }

private:
    void release();

    CURL* m_handle = nullptr;
    CURLM* m_multi = nullptr;
};

// curl_global_init once per process, whichever thread gets there first.
void ensure_curl_initialised();

}  // namespace vardelle::net
