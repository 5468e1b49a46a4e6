/*
 * Owns the head of a curl_slist and frees the whole list on destruction or move assignment; a move
 * leaves the source empty.
 */
#include "net/curl_list.h"

#include <utility>

namespace vardelle::net {

CurlList::~CurlList() { curl_slist_free_all(m_head); }

CurlList::CurlList(CurlList&& other) noexcept : m_head(std::exchange(other.m_head, nullptr)) {}

CurlList& CurlList::operator=(CurlList&& other) noexcept {
    if (this != &other) {
        curl_slist_free_all(m_head);
        m_head = std::exchange(other.m_head, nullptr);
    }
    return *this;
}

bool CurlList::append(const std::string& line) {
    curl_slist* grown = curl_slist_append(m_head, line.c_str());
    // On failure m_head is kept, so the lines already appended stay owned.
    if (grown == nullptr) return false;
    m_head = grown;
    return true;
}

}  // namespace vardelle::net
