/*
 * Makes and frees the pair of libcurl handles a CurlEasy owns. The constructor first sees that
 * libcurl is initialised for the process, then makes an easy handle and a multi handle; release
 * frees both, for the destructor and for move assignment alike.
 */
#include "net/curl_easy.h"

#include <mutex>
#include <utility>

namespace vardelle::net {

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy::CurlEasy() {
    ensure_curl_initialised();
    // Either handle may come back null, and operator bool is then false.
    m_handle = curl_easy_init();
    m_multi = curl_multi_init();
}

CurlEasy::~CurlEasy() { release(); }

void CurlEasy::release() {
    // The multi handle goes last: it holds the connections the easy handle used.
    if (m_handle != nullptr) curl_easy_cleanup(std::exchange(m_handle, nullptr));
    if (m_multi != nullptr) curl_multi_cleanup(std::exchange(m_multi, nullptr));
}

CurlEasy::CurlEasy(CurlEasy&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_multi(std::exchange(other.m_multi, nullptr)) {}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
    if (this != &other) {
        // This object's own handles are freed before it takes the other's, and the other is left
        // holding none.
        release();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_multi = std::exchange(other.m_multi, nullptr);
    }
    return *this;
}

}  // namespace vardelle::net
