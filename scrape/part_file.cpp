#include "scrape/part_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

namespace vardelle::scrape {
namespace {

constexpr std::string_view kCannotWrite = "cannot write";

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
    std::string stem = target.filename().string();
    if (stem.size() > kPartStemBytes) {
        std::size_t cut = kPartStemBytes;
        // Back off UTF-8 continuation bytes so no character is cut in two.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return (folder_of(target) / ("." + stem + ".part-XXXXXX")).string();
}

WriteStatus put_in_place(FileDescriptor& file, const std::filesystem::path& from,
                         const std::filesystem::path& target) {
    if (const int error = file.sync()) return WriteStatus::failure(kCannotWrite, target, error);
    if (::fchmod(file.get(), 0666 & ~current_umask()) != 0) {
        return WriteStatus::failure(kCannotWrite, target, errno);
    }
    if (const int error = file.close()) return WriteStatus::failure(kCannotWrite, target, error);
    if (::rename(from.c_str(), target.c_str()) != 0) {
        return WriteStatus::failure("cannot replace", target, errno);
    }
    // The rename is done and the file complete; a folder that cannot be synced only means
    // the new name may reach the disk later, so it is no failure.
    FileDescriptor folder(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.is_open()) (void)folder.sync();
    return WriteStatus::success();
}

PartFile::~PartFile() { discard(); }

WriteStatus PartFile::open_beside(const std::filesystem::path& target) {
    discard();
    m_target = target;
    std::string name = part_name_template(target);
    FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.is_open()) return WriteStatus::failure(kCannotWrite, target, errno);
    m_file = std::move(file);
    m_path = name;
    return WriteStatus::success();
}

WriteStatus PartFile::write(std::string_view bytes) {
    if (const int error = m_file.write_all(bytes)) {
        return WriteStatus::failure(kCannotWrite, m_target, error);
    }
    return WriteStatus::success();
}

WriteStatus PartFile::commit() {
    WriteStatus status = put_in_place(m_file, m_path, m_target);
    if (status.ok()) m_path.clear();
    return status;
}

void PartFile::discard() {
    m_file.close();
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        m_path.clear();
    }
}

}  // namespace vardelle::scrape
