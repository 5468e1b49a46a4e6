/*
 * Makes a libcurl share handle for the listed kinds of data and routes libcurl's lock and unlock
 * calls to one mutex per kind in m_locks, reached through the user data pointer set to this
 * object.
 */
#include "net/curl_share.h"

#include "net/curl_easy.h"

namespace vardelle::net {

CurlShare::CurlShare(std::initializer_list<curl_lock_data> shared) {
    ensure_curl_initialised();
    m_handle = curl_share_init();
    // With no handle, no options are set and the destructor does nothing.
    if (m_handle == nullptr) return;
    curl_share_setopt(m_handle, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(m_handle, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    // The callbacks find the mutexes through this address, so it must stay the same while any easy
    // handle uses the share.
    curl_share_setopt(m_handle, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data : shared) curl_share_setopt(m_handle, CURLSHOPT_SHARE, data);
}

CurlShare::~CurlShare() {
    if (m_handle != nullptr) curl_share_cleanup(m_handle);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // The access kind is ignored: shared and single access both take the whole mutex for that kind
    // of data.
    static_cast<CurlShare*>(self)->m_locks[static_cast<std::size_t>(data)].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->m_locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace vardelle::net
