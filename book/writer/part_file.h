#pragma once
// A file written beside its target under a temporary name, ".<name>.part-XXXXXX", and put
// in place of the target only when it is complete: the target is never half-written.

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "base/file_descriptor.h"
#include "book/common/file_error.h"

namespace vardelle::book {

class PartFile {
public:
    PartFile() = default;
    // Removes the temporary file unless it was committed.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the temporary file in the target's folder. Errors name `target`.
    FileStatus open_beside(const std::filesystem::path& target);
    // Syncs the file and puts it in place of the target (see put_in_place).
    FileStatus commit(const std::stop_token& stop);
    // Removes the temporary file now.
    void discard();

    base::FileDescriptor& file() { return m_file; }
    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& target() const { return m_target; }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    base::FileDescriptor m_file;
    // Holds the file's lock (lock_part) until it is in place or gone, past m_file's close.
    base::FileDescriptor m_lock;
};

// The template mkstemp/mkdtemp fill in: ".<target's file name>.part-XXXXXX" in the target's
// folder, the name shortened at a character boundary so that the whole stays a valid name.
std::string part_name_template(const std::filesystem::path& target);

// Syncs `file` (open on `from`), sets the mode a newly created file gets (0666 less the
// umask, as for any file the user saves), closes it, renames `from` over `target` and syncs
// the folder. A stop requested before the rename leaves the target as it was and answers
// the error kCancelled. Errors name `target`.
FileStatus put_in_place(base::FileDescriptor& file, const std::filesystem::path& from,
                        const std::filesystem::path& target, const std::stop_token& stop);

// Takes the lock that marks the temporary file or folder at `path` as being written: open
// on it until it is in place or gone. A process that dies lets go of it, so what a killed
// download leaves behind is known by its lock being free (remove_stale_parts).
base::FileDescriptor lock_part(const std::filesystem::path& path);

// Removes the temporary files and folders that downloads of `target` left beside it when
// they were killed: those named as a part of it (part_name_template) whose lock is free.
// One being written, by this process or another, is left alone.
void remove_stale_parts(const std::filesystem::path& target);

// The reason a step gives when a stop request ended it.
inline constexpr std::string_view kCancelled = "cancelled";

}  // namespace vardelle::book
