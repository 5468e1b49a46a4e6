/*
 * Keeps a locked temporary folder beside a target and puts one of its files in place of the
 * target. create_beside gets the folder and its lock from create_locked_part; write_file and
 * open_file create files inside it; commit_file hands one of them to put_in_place, which renames
 * it over the target. The other files stay in the folder until discard or the destructor removes
 * it.
 */
#include "book/writer/part_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "book/writer/part_file.h"

namespace vardelle::book {

PartFolder::~PartFolder() { discard(); }

FileStatus PartFolder::create_beside(const std::filesystem::path& target) {
    // A second call first removes the folder made before, so none is left behind.
    discard();
    m_target = target;
    base::Expected<LockedPart, FileError> part = create_locked_part(target, PartKind::folder);
    if (!part) return failure(std::move(part.error()));
    m_path = std::move(part->path);
    m_lock = std::move(part->lock);
    return {};
}

FileStatus PartFolder::write_file(std::string_view name, std::string_view bytes) {
    base::FileDescriptor file;
    if (FileStatus status = open_file(name, file); !status) return status;
    if (const int error = file.write_all(bytes)) return failure(write_error(error));
    if (const int error = file.close()) return failure(write_error(error));
    return {};
}

FileStatus PartFolder::open_file(std::string_view name, base::FileDescriptor& file) {
    file = base::FileDescriptor::create_for_writing((m_path / name).c_str());
    if (!file.is_open()) return failure(write_error(errno));
    return {};
}

FileError PartFolder::write_error(int error_number) const {
    return FileError::cannot_write(m_target, error_number);
}

FileStatus PartFolder::commit_file(std::string_view name, const std::stop_token& stop,
                                   const ReplaceCheck& check) {
    const std::filesystem::path file_path = m_path / name;
    // put_in_place only syncs, changes the mode of and closes this descriptor before renaming by
    // path, so read-only is enough.
    base::FileDescriptor file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) return failure(write_error(errno));
    return put_in_place(file, file_path, m_target, stop, check);
}

void PartFolder::discard() {
    // The folder goes before the lock is let go, so the name stays marked as being written until
    // it no longer exists; after commit_file it still holds the other pieces.
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
    }
    m_lock.close();
}

}  // namespace vardelle::book
