/*
 * Spawns the hostile download program with the given addresses and collects its standard output
 * through a pipe. It then waits for the child to exit and parses the named figures from that
 * output. The argument and environment strings live in vectors, and the char* arrays handed to
 * posix_spawn point into them, so those vectors must outlive the spawn.
 */
#include "tools/hostile_site/child_download.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

extern char** environ;

namespace vardelle::hostile_site {
namespace {

// The environment as it is, but that AddressSanitizer, when the program carries it,
// frees at once: memory it holds back to catch a use after free would count as resident.
std::vector<std::string> child_environment() {
    std::vector<std::string> entries;
    std::string sanitizer_options = "ASAN_OPTIONS=quarantine_size_mb=0";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("ASAN_OPTIONS=")) {
            sanitizer_options = text + ":quarantine_size_mb=0";
        } else {
            entries.push_back(text);
        }
    }
    // The quarantine setting is added even when the parent had no ASAN_OPTIONS of its own.
    entries.push_back(sanitizer_options);
    return entries;
}

// The pointers stay valid only while `texts` is alive and unchanged in size; the trailing null
// ends the array as posix_spawn requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<DownloadFigures> download_in_child(const std::vector<std::string>& addresses) {
    std::vector<std::string> arguments{VARDELLE_HOSTILE_DOWNLOAD_PATH};
    arguments.insert(arguments.end(), addresses.begin(), addresses.end());
    std::vector<std::string> environment = child_environment();
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);

    int output[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on its stdout survives
    // the exec, because dup2 clears that flag.
    if (::pipe2(output, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string printed;
    char buffer[4096];
    // End of file arrives only once every write end is closed, which is why the parent closes its
    // own end first. EINTR retries the read, and any other error stops reading.
    for (ssize_t got; spawned == 0 && (got = ::read(output[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            printed.append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(output[0]);
    // The pipe is drained before waitpid, so a child with much output never blocks on a full pipe
    // while the parent waits.
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

    DownloadFigures figures;
    int read = 0;
    std::istringstream lines(printed);
    // Reads name and value pairs split by whitespace. For example, "peak_rise_kib 731020
    // bytes_received 67404248 failed_chapters 0" counts three.
    for (std::string name; lines >> name;) {
        if (name == "peak_rise_kib" && lines >> figures.peak_rise_kib) ++read;
        if (name == "bytes_received" && lines >> figures.bytes_received) ++read;
        if (name == "failed_chapters" && lines >> figures.failed_chapters) ++read;
    }
    return read == 3 ? std::optional(figures) : std::nullopt;
}

}  // namespace vardelle::hostile_site
