#pragma once
// Owner of a libcurl URL handle, used to resolve a redirect target against the
// address it came from.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace vardelle::net {

class CurlUrl {
public:
    CurlUrl();
    ~CurlUrl();
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;

    // `target` (absolute or relative) resolved against `base`; nothing when either
    // cannot be parsed or the result is not http or https.
    static std::optional<std::string> resolve(std::string_view base, std::string_view target);

    // Scheme, host and port of an absolute address, as "scheme://host:port" in lower case
    // with the scheme's own port when none is written; nothing when it cannot be parsed.
    static std::optional<std::string> origin(std::string_view url);

private:
    // The part as text; nothing when the address lacks it.
    std::optional<std::string> part(CURLUPart which, unsigned int flags) const;

    CURLU* m_handle = nullptr;
};

}  // namespace vardelle::net
