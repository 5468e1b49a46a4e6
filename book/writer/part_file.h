#pragma once
// A file written beside its target under a temporary name, ".<name>.part-XXXXXX", and put
// in place of the target only when it is complete: the target is never half-written.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"
#include "book/common/file_error.h"

namespace vardelle::book {

// Asked right before the finished file is renamed over its target, when nothing but the
// rename is left to do: a reason ("" for none) leaves the target as it is. So a check that
// nobody changed the target meanwhile covers the whole time the new file took to build.
using ReplaceCheck = std::function<std::string()>;

class PartFile {
public:
    PartFile() = default;
    // Removes the temporary file unless it was committed.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the temporary file in the target's folder, already holding its lock
    // (create_locked_part). Errors name `target`.
    FileStatus open_beside(const std::filesystem::path& target);
    // Syncs the file and puts it in place of the target (see put_in_place).
    FileStatus commit(const std::stop_token& stop, const ReplaceCheck& check = {});
    // Removes the temporary file now.
    void discard();

    base::FileDescriptor& file() { return m_file; }
    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& target() const { return m_target; }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    base::FileDescriptor m_file;
    // Holds the file's lock until it is in place or gone, past m_file's close: the same
    // open file, so the lock taken on m_file stays while this is open.
    base::FileDescriptor m_lock;
};

// The file that writing `target` replaces: `target` itself, or the file a symbolic link
// there leads to (through any chain of links), so that the link stays a link. Its part is
// made beside it, on its file system, for the rename to work.
std::filesystem::path replaced_file(const std::filesystem::path& target);

// The template mkstemp/mkdtemp fill in: ".<target's file name>.part-XXXXXX" in the target's
// folder, the name shortened at a character boundary so that the whole stays a valid name.
std::string part_name_template(const std::filesystem::path& target);

// What a temporary file or folder is when it is made: its path and the descriptor that
// holds its lock (lock_part's), open until the part is in place or gone.
struct LockedPart {
    std::filesystem::path path;
    base::FileDescriptor lock;
};

enum class PartKind { file, folder };

// Creates a temporary file or folder for `target` (part_name_template) and locks it before
// anyone can take it for a killed download's: locked, then checked to be still the very
// one at its name (a remove_stale_parts running beside may have taken it between the two
// steps; a new name is tried then). A lock that cannot be had fails, with nothing left.
// For a file, `file` receives the descriptor to write it through. Errors name `target`.
base::Expected<LockedPart, FileError> create_locked_part(const std::filesystem::path& target,
                                                         PartKind kind,
                                                         base::FileDescriptor* file = nullptr);

// Syncs `file` (open on `from`), gives it the mode of the file it replaces (a new one gets
// 0666 less the umask, as for any file the user saves), closes it, asks `check`, renames
// `from` over `target` and syncs the folder. A stop requested before the rename, or a
// reason from `check`, leaves the target as it was; the error's reason is then kCancelled,
// or the check's. Errors name `target`.
FileStatus put_in_place(base::FileDescriptor& file, const std::filesystem::path& from,
                        const std::filesystem::path& target, const std::stop_token& stop,
                        const ReplaceCheck& check = {});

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
