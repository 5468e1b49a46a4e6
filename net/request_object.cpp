/*
 * Runs each exchange and each cookie reset on one easy handle under a heap-held mutex, so the
 * object stays movable. The handle's own cookie jar is switched on once, at construction.
 */
#include "net/request_object.h"

namespace vardelle::net {

RequestObject::RequestObject() : m_busy(std::make_unique<std::mutex>()) {
    prepare_cookie_store(m_easy.get(), CookieStore::handle);
}

RequestObject::~RequestObject() = default;
RequestObject::RequestObject(RequestObject&& other) noexcept = default;
RequestObject& RequestObject::operator=(RequestObject&& other) noexcept = default;

// A moved-from object has a null m_busy.
bool RequestObject::valid() const { return m_easy && m_busy; }

TransferResult RequestObject::perform(const TransferRequest& request) {
    // Without a handle, perform_transfer still returns its "no handle" failure.
    if (!valid()) return perform_transfer(nullptr, request);
    std::lock_guard lock(*m_busy);
    return perform_transfer(&m_easy, request);
}

void RequestObject::forget_cookies() {
    if (!valid()) return;
    std::lock_guard lock(*m_busy);
    curl_easy_setopt(m_easy.get(), CURLOPT_COOKIELIST, "ALL");
}

}  // namespace vardelle::net
