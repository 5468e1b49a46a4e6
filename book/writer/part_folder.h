#pragma once
// A temporary folder beside a target, ".<name>.part-XXXXXX", for a file that is put
// together from many pieces; one file in it is put in place of the target at the end.
// The folder and everything in it go when the owner does.

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "base/file_descriptor.h"
#include "book/common/file_error.h"
#include "book/writer/part_file.h"

namespace vardelle::book {

class PartFolder {
public:
    PartFolder() = default;
    ~PartFolder();
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;

    // Creates the folder in the target's folder, already holding its lock
    // (create_locked_part). Errors name `target`.
    FileStatus create_beside(const std::filesystem::path& target);
    // Writes `bytes` as the whole of the file `name` in the folder.
    FileStatus write_file(std::string_view name, std::string_view bytes);
    // Opens the file `name` in the folder for writing (created or emptied).
    FileStatus open_file(std::string_view name, base::FileDescriptor& file);
    // The error for a write to a file of the folder that failed with `error_number`.
    FileError write_error(int error_number) const;
    // Puts the folder's file `name`, complete, in place of the target (see put_in_place).
    FileStatus commit_file(std::string_view name, const std::stop_token& stop,
                           const ReplaceCheck& check = {});
    // Removes the folder and everything in it now.
    void discard();

    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& target() const { return m_target; }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    base::FileDescriptor m_lock;  // holds the folder's lock while it lives
};

}  // namespace vardelle::book
