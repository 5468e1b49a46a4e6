/*
 * Builds failure messages of the form: action "file": reason. The quotes and colon make the
 * message non-empty for any inputs, so ok() is false for every failure.
 */
#include "scrape/write_status.h"

#include <cstring>

namespace vardelle::scrape {

WriteStatus WriteStatus::failure(std::string_view action, const std::filesystem::path& file,
                                 std::string_view reason) {
    WriteStatus status;
    status.error.append(action).append(" \"").append(file.string()).append("\": ").append(reason);
    return status;
}

WriteStatus WriteStatus::failure(std::string_view action, const std::filesystem::path& file,
                                 int error_number) {
    return failure(action, file, std::strerror(error_number));
}

}  // namespace vardelle::scrape
