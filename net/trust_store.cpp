/*
 * Keeps one process-wide CA file path, behind a mutex so that setting and reading it from
 * different threads never overlap.
 */
#include "net/trust_store.h"

#include <mutex>

namespace vardelle::net {

namespace {
std::mutex g_mutex;
std::string g_ca_file;
}  // namespace

void set_trusted_ca_file(std::string path) {
    std::lock_guard lock(g_mutex);
    g_ca_file = std::move(path);
}

std::string trusted_ca_file() {
    std::lock_guard lock(g_mutex);
    return g_ca_file;
}

}  // namespace vardelle::net
