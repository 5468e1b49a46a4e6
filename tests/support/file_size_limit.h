#pragma once
// Files may grow to `bytes` while a FileSizeLimit lives; a write beyond fails with EFBIG
// instead of raising SIGXFSZ. For the failures of a full disk, without filling one.

#include <sys/resource.h>

#include <csignal>

namespace vardelle::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_applied = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool applied() const { return m_applied; }

private:
    rlimit m_old{};
    void (*m_old_handler)(int) = nullptr;
    bool m_applied = false;
};

}  // namespace vardelle::test
