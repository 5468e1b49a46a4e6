#pragma once
// A temporary folder beside a target, ".<name>.part-XXXXXX", for a file that is put
// together from many pieces; one file in it is put in place of the target at the end.
// The folder and everything in it go when the owner does.

#include <filesystem>
#include <string_view>

#include "scrape/file_descriptor.h"
#include "scrape/write_status.h"

namespace vardelle::scrape {

class PartFolder {
public:
    PartFolder() = default;
    ~PartFolder();
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;

    // Creates the folder in the target's folder. Messages name `target`.
    WriteStatus create_beside(const std::filesystem::path& target);
    // Writes `bytes` as the whole of the file `name` in the folder.
    WriteStatus write_file(std::string_view name, std::string_view bytes);
    // Opens the file `name` in the folder for writing (created or emptied).
    WriteStatus open_file(std::string_view name, FileDescriptor& file);
    // The failure message for a write to a file of the folder that failed with `error_number`.
    WriteStatus write_failure(int error_number) const;
    // Puts the folder's file `name`, complete, in place of the target (see put_in_place).
    WriteStatus commit_file(std::string_view name);
    // Removes the folder and everything in it now.
    void discard();

    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& target() const { return m_target; }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
};

}  // namespace vardelle::scrape
