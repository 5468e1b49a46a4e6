#pragma once
// What the chapter store's tests share with the child they kill: chapter texts that say
// which version of which chapter they are (so a text read back can be checked whole), the
// store's file opened with SQLite itself, files as bytes, and another account's rights for
// the tests of folders that may not be written.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "store/chapter_store.h"
#include "tests/support/raw_database.h"

namespace vardelle::store::test_support {

// Options that open a store only when it is there.
inline StoreOptions never_creating() {
    StoreOptions options;
    options.create = Create::never;
    return options;
}

// A chapter's text, the same every time for the same book, chapter and version: a first
// line naming them, then Chinese paragraphs of 100 to about 6,000 characters as the reader
// shows them (indented, CR LF after each).
inline std::string chapter_text(const std::string& book, const std::string& chapter,
                                std::int64_t version) {
    static const char* const kSentences[] = {
        "雾从海面上漫过来，先吞掉了防波堤，又吞掉了码头边那排昏黄的路灯。",
        "陆远把衣领竖起来，站在第三座码头的尽头，听着缆绳在木桩上吱呀作响。",
        "苏禾搬进青石巷的那天下着小雨，巷子里的石板被雨水洗得发亮。",
        "补给船比预定时间晚了四十天，舱门打开时，里面只有种子和一盒旧唱片。",
        "客栈的掌柜认得他，却装作不认得，只问他要几斤酒。",
        "夜里起了风，窗纸被吹得噗噗作响，像有人在外面轻轻敲门。",
        "“你来得太晚了。”老周说，“潮水已经退了。”",
        "信号延迟越来越长，这封信到你手里的时候，我大概已经老了一岁。",
    };
    const std::string head = book + "|" + chapter + "|" + std::to_string(version);
    std::seed_seq seed(head.begin(), head.end());
    std::mt19937 random(seed);
    std::string text = "版本 " + head + "\r\n";
    const int paragraphs = std::uniform_int_distribution<int>(1, 60)(random);
    for (int p = 0; p < paragraphs; ++p) {
        text += "    ";
        const int sentences = std::uniform_int_distribution<int>(1, 4)(random);
        for (int s = 0; s < sentences; ++s) {
            text += kSentences[random() % std::size(kSentences)];
            // A number now and then, so that no two chapters are the same sentences.
            if (random() % 3 == 0) text += std::to_string(random() % 100000);
        }
        text += "\r\n";
    }
    return text;
}

// The book, chapter and version a text of chapter_text() names; none for another text.
struct Named {
    std::string book;
    std::string chapter;
    std::int64_t version = 0;
};
inline std::optional<Named> named_by(const std::string& text) {
    const std::string prefix = "版本 ";
    const std::size_t end = text.find("\r\n");
    if (text.rfind(prefix, 0) != 0 || end == std::string::npos) return std::nullopt;
    const std::string head = text.substr(prefix.size(), end - prefix.size());
    const std::size_t first = head.find('|');
    const std::size_t second = head.find('|', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    return Named{head.substr(0, first), head.substr(first + 1, second - first - 1),
                 std::stoll(head.substr(second + 1))};
}

inline std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

using test::RawDatabase;

// While it lives, the process works with another account's rights on files when it runs
// as root (whom no permission bit stops), so that a folder of mode 0555 is one it may not
// write, as for any user. Every thread, the store's too, takes the account on.
class AsAnotherAccount {
public:
    AsAnotherAccount() : m_was_root(::geteuid() == 0) {
        if (m_was_root) m_ok = ::seteuid(kNobody) == 0;
    }
    ~AsAnotherAccount() {
        if (m_was_root && m_ok) (void)::seteuid(0);
    }
    AsAnotherAccount(const AsAnotherAccount&) = delete;
    AsAnotherAccount& operator=(const AsAnotherAccount&) = delete;

    bool ok() const { return !m_was_root || m_ok; }

private:
    static constexpr uid_t kNobody = 65534;
    bool m_was_root;
    bool m_ok = false;
};

}  // namespace vardelle::store::test_support
