#include "book/writer/part_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "book/writer/part_file_seam.h"
#include "text/utf8.h"

namespace vardelle::book {
namespace {

// Names are at most 255 bytes; the temporary one adds "." and ".part-XXXXXX" to the stem.
constexpr std::size_t kPartStemBytes = 200;

// As many links as the system follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// New names tried while cleanups beside keep taking the ones made: each try loses only
// when one runs in the moment between making a part and locking it.
constexpr int kPartAttempts = 16;

std::atomic<PartCreatedHook> g_part_created_hook{nullptr};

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

// The mode the new file takes: that of the file it replaces, or a new file's.
mode_t mode_for(const std::filesystem::path& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) return status.st_mode & 0777;
    return 0666 & ~current_umask();
}

enum class Locked { yes, taken };

// Locks the part just made at `path`, open as `fd`: yes once it holds the lock and `path`
// still names that very file or folder; taken when a cleanup got to it first (it is gone,
// or going); the errno of a lock that failed otherwise.
base::Expected<Locked, int> lock_new_part(int fd, const std::filesystem::path& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Locked::taken;
        return base::unexpected(errno);
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return base::unexpected(errno);
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) return Locked::taken;
        return base::unexpected(errno);
    }
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? Locked::yes : Locked::taken;
}

// Makes a part for `target` of `kind`: its path and a descriptor open on it.
base::Expected<LockedPart, int> make_part(const std::filesystem::path& target, PartKind kind) {
    std::string name = part_name_template(target);
    if (kind == PartKind::file) {
        base::FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
        if (!file.is_open()) return base::unexpected(errno);
        return LockedPart{name, std::move(file)};
    }
    if (::mkdtemp(name.data()) == nullptr) return base::unexpected(errno);
    base::FileDescriptor folder(
        ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Gone already: a cleanup took it, and the next try makes another.
    if (!folder.is_open() && errno != ENOENT) {
        const int error = errno;
        ::rmdir(name.c_str());
        return base::unexpected(error);
    }
    return LockedPart{name, std::move(folder)};
}

}  // namespace

void set_part_created_hook(PartCreatedHook hook) { g_part_created_hook.store(hook); }

std::filesystem::path replaced_file(const std::filesystem::path& target) {
    std::filesystem::path at = target;
    for (int links = 0; links < kMaxLinks; ++links) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error))) return at;
        const std::filesystem::path leads_to = std::filesystem::read_symlink(at, error);
        if (error) return at;
        at = leads_to.is_absolute() ? leads_to : at.parent_path() / leads_to;
    }
    return target;  // a loop of links: nothing to write through
}

std::string part_name_template(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    const std::string stem(text::utf8_prefix(name, kPartStemBytes));
    return (folder_of(target) / ("." + stem + ".part-XXXXXX")).string();
}

base::Expected<LockedPart, FileError> create_locked_part(const std::filesystem::path& target,
                                                         PartKind kind,
                                                         base::FileDescriptor* file) {
    for (int attempt = 0; attempt < kPartAttempts; ++attempt) {
        base::Expected<LockedPart, int> made = make_part(target, kind);
        if (!made) return base::unexpected(FileError::cannot_write(target, made.error()));
        if (const PartCreatedHook hook = g_part_created_hook.load()) hook(made->path);
        if (!made->lock.is_open()) continue;  // removed before it could be opened
        const base::Expected<Locked, int> locked = lock_new_part(made->lock.get(), made->path);
        if (!locked) {
            // Nobody else holds it: ours to remove.
            std::error_code ignored;
            std::filesystem::remove_all(made->path, ignored);
            return base::unexpected(FileError::cannot_write(target, locked.error()));
        }
        // Taken: the cleanup that holds it removes it.
        if (*locked == Locked::taken) continue;
        if (kind == PartKind::file && file != nullptr) {
            // The lock belongs to the open file, so it stays while either descriptor does.
            *file = base::FileDescriptor(::fcntl(made->lock.get(), F_DUPFD_CLOEXEC, 0));
            if (!file->is_open()) {
                const int error = errno;
                std::error_code ignored;
                std::filesystem::remove(made->path, ignored);
                return base::unexpected(FileError::cannot_write(target, error));
            }
        }
        return std::move(*made);
    }
    return base::unexpected(FileError::cannot_write(
        target, "its temporary file was removed by another download each time it was made"));
}

FileStatus put_in_place(base::FileDescriptor& file, const std::filesystem::path& from,
                        const std::filesystem::path& target, const std::stop_token& stop,
                        const ReplaceCheck& check) {
    if (const int error = file.sync()) return failure(FileError::cannot_write(target, error));
    if (::fchmod(file.get(), mode_for(target)) != 0) {
        return failure(FileError::cannot_write(target, errno));
    }
    if (const int error = file.close()) return failure(FileError::cannot_write(target, error));
    // The last moment a stop can still leave the target as it was.
    if (stop.stop_requested()) return failure(FileError::cannot_write(target, kCancelled));
    if (check) {
        if (std::string reason = check(); !reason.empty()) {
            return failure(FileError::cannot_replace(target, reason));
        }
    }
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
    base::FileDescriptor file;
    base::Expected<LockedPart, FileError> part = create_locked_part(target, PartKind::file, &file);
    if (!part) return failure(std::move(part.error()));
    m_file = std::move(file);
    m_path = std::move(part->path);
    m_lock = std::move(part->lock);
    return {};
}

FileStatus PartFile::commit(const std::stop_token& stop, const ReplaceCheck& check) {
    FileStatus status = put_in_place(m_file, m_path, m_target, stop, check);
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
