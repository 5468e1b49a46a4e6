#pragma once
// A reusable client handle for web_fetch_object: it keeps its own connections, TLS
// sessions and cookie jar from call to call, as long as the caller keeps it.

#include <memory>
#include <mutex>

#include "net/curl_easy.h"
#include "net/transfer.h"

namespace vardelle::net {

class RequestObject {
public:
    RequestObject();
    ~RequestObject();
    RequestObject(RequestObject&& other) noexcept;
    RequestObject& operator=(RequestObject&& other) noexcept;
    RequestObject(const RequestObject&) = delete;
    RequestObject& operator=(const RequestObject&) = delete;

    // False when no handle could be made, or after the object was moved from.
    bool valid() const;

    // One exchange at a time: calls from several threads wait for each other.
    TransferResult perform(const TransferRequest& request);

    // Empties the cookie jar.
    void forget_cookies();

private:
    CurlEasy m_easy;
    std::unique_ptr<std::mutex> m_busy;
};

}  // namespace vardelle::net
