/*
 * Derives the keys the shelf stores books under, and finds a saved place in a chapter list. Online
 * identities are book addresses with scheme and host cut off. File identities come, in that order
 * of preference, from the source address ("source:"), the EPUB identifier ("epub:") or a 64-bit
 * FNV-1a fingerprint of the book's texts ("content:"). chapter_of_place compares keys without
 * hosts too.
 */
#include "shelf/book_identity.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vardelle::shelf {
namespace {

std::string_view without_host(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return address;
    const std::size_t path = address.find('/', scheme + 3);
    return path == std::string_view::npos ? std::string_view("/") : address.substr(path);
}

// FNV-1a, 64 bits: enough to tell one reader's books apart, and stable across versions
// (std::hash is not).
class Fingerprint {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            m_hash ^= static_cast<unsigned char>(c);
            m_hash *= 0x100000001b3ULL;
        }
        // A separator, so that "ab"+"c" and "a"+"bc" differ.
        m_hash ^= 0xFF;
        m_hash *= 0x100000001b3ULL;
    }
    std::string hex() const {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(m_hash));
        return digits;
    }

private:
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};

}  // namespace

std::string online_identity(std::string_view book_address) {
    return std::string(without_host(book_address));
}

namespace {

constexpr std::string_view kContent = "content:";
constexpr std::string_view kSource = "source:";

// When with_title is false, the file's byte size is hashed in place of the title. Author and
// chapter names follow, each closed by the separator.
std::string content_identity(const book::BookInfo& info, bool with_title) {
    Fingerprint fingerprint;
    if (with_title) {
        fingerprint.add(info.title);
    } else {
        // Apart from the title, something else of the file: two books from elsewhere may
        // well have the same chapter names ("第1部分" …) and no author.
        fingerprint.add("file of " + std::to_string(info.file_bytes) + " bytes");
    }
    fingerprint.add(info.author);
    for (const book::ChapterInfo& chapter : info.chapters) fingerprint.add(chapter.name);
    return std::string(kContent) + fingerprint.hex();
}

}  // namespace

std::string file_identity(const book::BookInfo& info) {
    // The "source:" prefix is seven characters long, which the shelf's upgrade SQL strips with
    // substr(identity, 8).
    if (!info.source.empty()) return std::string(kSource) + online_identity(info.source);
    if (!info.identifier.empty()) return "epub:" + info.identifier;
    return content_identity(info, !info.title_from_file_name);
}

std::vector<std::string> former_file_identities(const book::BookInfo& info) {
    // Only a book titled from its file name has one: its fingerprint taken with the title instead
    // of the file size.
    if (!info.source.empty() || !info.identifier.empty() || !info.title_from_file_name) return {};
    return {content_identity(info, true)};
}

ShelfBook file_book(const book::BookInfo& info, std::string path) {
    ShelfBook book;
    // A book downloaded from the site is the online book itself: one row, one place.
    book.kind = info.source.empty() ? BookKind::file : BookKind::online;
    // An online entry uses the bare address identity, without "source:", so it meets the row of
    // the book read online.
    book.identity = info.source.empty() ? file_identity(info) : online_identity(info.source);
    book.title = info.title;
    book.author = info.author;
    book.genre = info.genre;
    book.source = info.source;
    book.path = std::move(path);
    book.known_chapters = static_cast<int>(info.chapters.size());
    return book;
}

std::string chapter_key(std::string_view name, std::string_view address) {
    return std::string(address.empty() ? name : address);
}

int chapter_of_place(int count, const std::function<std::string(int row)>& key_of_row,
                     const Place& place) {
    if (count <= 0) return -1;
    // Example: count 10 and chapter_number 4 give kept_row 3. With matching keys at rows 1 and 5,
    // both are equally near and the strict < keeps row 1; with no match, row 3 comes back. A
    // number of 0 or 20 is clamped to row 0 or 9.
    const int kept_row = std::clamp(place.chapter_number - 1, 0, count - 1);
    const std::string_view wanted = without_host(place.chapter_key);
    int best = -1;
    for (int row = 0; row < count; ++row) {
        if (without_host(key_of_row(row)) != wanted) continue;
        if (best < 0 || std::abs(row - kept_row) < std::abs(best - kept_row)) best = row;
    }
    return best >= 0 ? best : kept_row;
}

}  // namespace vardelle::shelf
