/*
 * Wraps a libcurl URL handle for two static helpers. resolve sets the base and then the target on
 * one handle, so libcurl resolves the target against the base. origin reduces an address to its
 * lower-cased scheme, host and port. Each call builds a fresh handle and gives nothing when that
 * handle could not be made.
 */
#include "net/curl_url.h"

#include "net/curl_easy.h"
#include "net/url_parts.h"
#include "text/gbk_text.h"

namespace vardelle::net {

CurlUrl::CurlUrl() {
    ensure_curl_initialised();
    m_handle = curl_url();
}

CurlUrl::~CurlUrl() {
    if (m_handle != nullptr) curl_url_cleanup(m_handle);
}

std::optional<std::string> CurlUrl::resolve(std::string_view base, std::string_view target) {
    CurlUrl url;
    if (url.m_handle == nullptr) return std::nullopt;
    const std::string base_text(base);
    const std::string target_text(target);
    // The second set is resolved relative to the first, and CURLU_URLENCODE lets a target holding
    // spaces or other unescaped bytes through in encoded form.
    if (curl_url_set(url.m_handle, CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.m_handle, CURLUPART_URL, target_text.c_str(), CURLU_URLENCODE) !=
            CURLUE_OK) {
        return std::nullopt;
    }
    std::optional<std::string> resolved = url.part(CURLUPART_URL, 0);
    if (!resolved || !url_is_http_or_https(*resolved)) return std::nullopt;
    return resolved;
}

std::optional<std::string> CurlUrl::origin(std::string_view address) {
    CurlUrl url;
    if (url.m_handle == nullptr) return std::nullopt;
    const std::string text(address);
    if (curl_url_set(url.m_handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto scheme = url.part(CURLUPART_SCHEME, 0);
    const auto host = url.part(CURLUPART_HOST, 0);
    const auto port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return text::ascii_lower(*scheme + "://" + *host + ":" + *port);
}

std::optional<std::string> CurlUrl::part(CURLUPart which, unsigned int flags) const {
    char* value = nullptr;
    if (curl_url_get(m_handle, which, &value, flags) != CURLUE_OK) return std::nullopt;
    // curl_url_get allocates the text, so it is copied before curl_free.
    std::string result(value);
    curl_free(value);
    return result;
}

}  // namespace vardelle::net
