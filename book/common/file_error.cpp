/*
 * Turns a FileError's action, file and reason into one line. Each kind of error is made either
 * from an errno, put into words by strerror, or from a reason given as text.
 */
#include "book/common/file_error.h"

#include <cstring>

namespace vardelle::book {

std::string FileError::message() const {
    std::string text = action;
    // The path is put in double quotes just as file.string() gives it, with nothing escaped.
    text.append(" \"").append(file.string()).append("\": ").append(reason);
    return text;
}

FileError FileError::cannot_write(const std::filesystem::path& file, int error_number) {
    return {"cannot write", file, std::strerror(error_number)};
}

FileError FileError::cannot_write(const std::filesystem::path& file, std::string_view reason) {
    return {"cannot write", file, std::string(reason)};
}

FileError FileError::cannot_replace(const std::filesystem::path& file, int error_number) {
    return {"cannot replace", file, std::strerror(error_number)};
}

FileError FileError::cannot_replace(const std::filesystem::path& file, std::string_view reason) {
    return {"cannot replace", file, std::string(reason)};
}

FileError FileError::cannot_read(const std::filesystem::path& file, int error_number) {
    return {"cannot read", file, std::strerror(error_number)};
}

}  // namespace vardelle::book
