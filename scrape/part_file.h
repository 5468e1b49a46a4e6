#pragma once
// A file written beside its target under a temporary name, ".<name>.part-XXXXXX", and put
// in place of the target only when it is complete: the target is never half-written.

#include <filesystem>
#include <string_view>

#include "scrape/file_descriptor.h"
#include "scrape/write_status.h"

namespace vardelle::scrape {

class PartFile {
public:
    PartFile() = default;
    // Removes the temporary file unless it was committed.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the temporary file in the target's folder. Messages name `target`.
    WriteStatus open_beside(const std::filesystem::path& target);
    WriteStatus write(std::string_view bytes);
    // Syncs the file, gives it the mode a new file gets, renames it over the target and
    // syncs the folder.
    WriteStatus commit();
    // Removes the temporary file now.
    void discard();

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    FileDescriptor m_file;
};

// The template mkstemp/mkdtemp fill in: ".<target's file name>.part-XXXXXX" in the target's
// folder, the name shortened at a character boundary so that the whole stays a valid name.
std::string part_name_template(const std::filesystem::path& target);

// Syncs `file` (open on `from`), sets the mode a newly created file gets (0666 less the
// umask, as for any file the user saves), closes it, renames `from` over `target` and syncs
// the folder. Messages name `target`.
WriteStatus put_in_place(FileDescriptor& file, const std::filesystem::path& from,
                         const std::filesystem::path& target);

}  // namespace vardelle::scrape
