#include "book/writer/part_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "text/utf8.h"

namespace vardelle::book {
namespace {

// Names are at most 255 bytes; the temporary one adds "." and ".part-XXXXXX" to the stem.
constexpr std::size_t kPartStemBytes = 200;

// The umask, read without changing it (umask() would, for every thread at once).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 022;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

std::string part_name_template(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    const std::string stem(text::utf8_prefix(name, kPartStemBytes));
    return (folder_of(target) / ("." + stem + ".part-XXXXXX")).string();
}

FileStatus put_in_place(base::FileDescriptor& file, const std::filesystem::path& from,
                        const std::filesystem::path& target, const std::stop_token& stop) {
    if (const int error = file.sync()) return failure(FileError::cannot_write(target, error));
    if (::fchmod(file.get(), 0666 & ~current_umask()) != 0) {
        return failure(FileError::cannot_write(target, errno));
    }
    if (const int error = file.close()) return failure(FileError::cannot_write(target, error));
    // The last moment a stop can still leave the target as it was.
    if (stop.stop_requested()) return failure(FileError::cannot_write(target, kCancelled));
    if (::rename(from.c_str(), target.c_str()) != 0) {
        return failure(FileError::cannot_replace(target, errno));
    }
    // The rename is done and the file complete; a folder that cannot be synced only means
    // the new name may reach the disk later, so it is no failure.
    base::FileDescriptor folder(
        ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.is_open()) (void)folder.sync();
    return {};
}

base::FileDescriptor lock_part(const std::filesystem::path& path) {
    base::FileDescriptor lock(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.is_open() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) lock.close();
    return lock;
}

void remove_stale_parts(const std::filesystem::path& target) {
    const std::string pattern = std::filesystem::path(part_name_template(target)).filename().string();
    const std::string prefix = pattern.substr(0, pattern.size() - 6);  // without "XXXXXX"
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_of(target), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != pattern.size() || !name.starts_with(prefix)) continue;
        // Held while it goes, so that no download can take the name meanwhile.
        const base::FileDescriptor lock = lock_part(entry.path());
        if (!lock.is_open()) continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

PartFile::~PartFile() { discard(); }

FileStatus PartFile::open_beside(const std::filesystem::path& target) {
    discard();
    m_target = target;
    std::string name = part_name_template(target);
    base::FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.is_open()) return failure(FileError::cannot_write(target, errno));
    m_file = std::move(file);
    m_path = name;
    m_lock = lock_part(m_path);
    return {};
}

FileStatus PartFile::commit(const std::stop_token& stop) {
    FileStatus status = put_in_place(m_file, m_path, m_target, stop);
    if (status) {
        m_path.clear();
        m_lock.close();
    }
    return status;
}

void PartFile::discard() {
    m_file.close();
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        m_path.clear();
    }
    m_lock.close();
}

}  // namespace vardelle::book
