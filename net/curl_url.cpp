#include "net/curl_url.h"

#include "net/curl_easy.h"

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
    if (curl_url_set(url.m_handle, CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.m_handle, CURLUPART_URL, target_text.c_str(), CURLU_URLENCODE) !=
            CURLUE_OK) {
        return std::nullopt;
    }
    char* scheme = nullptr;
    if (curl_url_get(url.m_handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::string scheme_text(scheme);
    curl_free(scheme);
    if (scheme_text != "http" && scheme_text != "https") return std::nullopt;
    char* joined = nullptr;
    if (curl_url_get(url.m_handle, CURLUPART_URL, &joined, 0) != CURLUE_OK) return std::nullopt;
    std::string result(joined);
    curl_free(joined);
    return result;
}

}  // namespace vardelle::net
