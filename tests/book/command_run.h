#pragma once
// Runs a shell command for a test (a validator, another writer) and keeps what it said.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vardelle::book::test_support {

struct CommandResult {
    int exit_code = -1;  // -1 when it did not exit by itself
    std::string output;  // standard output and standard error
};

inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vardelle::book::test_support
