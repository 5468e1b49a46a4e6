#pragma once
// Owner of a libcurl share object with one mutex per kind of shared data, so that
// handles on several threads can use it at once.

#include <curl/curl.h>

#include <array>
#include <initializer_list>
#include <mutex>

namespace vardelle::net {

class CurlShare {
public:
    explicit CurlShare(std::initializer_list<curl_lock_data> shared);
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    CURLSH* get() const { return m_handle; }

private:
    static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
    static void unlock(CURL* handle, curl_lock_data data, void* self);

    CURLSH* m_handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
};

}  // namespace vardelle::net
