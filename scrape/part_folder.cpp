/*
 * Builds a file inside a temporary folder made beside a target, then puts one of its files in
 * place of the target. create_beside must come first: it drops any earlier folder, records the
 * target and makes the folder. The write, open and commit calls join file names onto that folder's
 * path. Every failure message names the target, not the folder's file, and discard (also run by
 * the destructor) removes the folder recursively, ignoring errors.
 */
#include "scrape/part_folder.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "scrape/part_file.h"

namespace vardelle::scrape {
namespace {

constexpr std::string_view kCannotWrite = "cannot write";

}  // namespace

PartFolder::~PartFolder() { discard(); }

WriteStatus PartFolder::create_beside(const std::filesystem::path& target) {
    discard();
    m_target = target;
    std::string name = part_name_template(target);
    // mkdtemp rewrites the template's trailing characters in place, so m_path is set only on
    // success and stays empty after a failure.
    if (::mkdtemp(name.data()) == nullptr) return write_failure(errno);
    m_path = name;
    return WriteStatus::success();
}

WriteStatus PartFolder::write_file(std::string_view name, std::string_view bytes) {
    FileDescriptor file;
    if (WriteStatus status = open_file(name, file); !status.ok()) return status;
    if (const int error = file.write_all(bytes)) return write_failure(error);
    if (const int error = file.close()) return write_failure(error);
    return WriteStatus::success();
}

WriteStatus PartFolder::open_file(std::string_view name, FileDescriptor& file) {
    file = FileDescriptor::create_for_writing((m_path / name).c_str());
    if (!file.is_open()) return write_failure(errno);
    return WriteStatus::success();
}

WriteStatus PartFolder::write_failure(int error_number) const {
    return WriteStatus::failure(kCannotWrite, m_target, error_number);
}

WriteStatus PartFolder::commit_file(std::string_view name) {
    const std::filesystem::path file_path = m_path / name;
    // The finished file is reopened read-only so put_in_place gets both a descriptor and its path.
    FileDescriptor file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) return write_failure(errno);
    return put_in_place(file, file_path, m_target);
}

void PartFolder::discard() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        // Clearing the path makes a later discard, such as the destructor's, do nothing.
        m_path.clear();
    }
}

}  // namespace vardelle::scrape
