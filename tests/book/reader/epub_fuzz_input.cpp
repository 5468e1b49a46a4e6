/*
 * Turns a fuzz input in the text form described in epub_fuzz_input.h into named entries, writes
 * entries back out in that form, and packs entries into an uncompressed ZIP in memory with libzip.
 * The seed writer uses joined_entries; the fuzz target runs split_entries and then packed_zip on
 * each input that does not start with "PK".
 */
#include "tests/book/reader/epub_fuzz_input.h"

#include <zip.h>

namespace vardelle::book::fuzzing {

std::vector<FuzzEntry> split_entries(std::string_view input) {
    std::vector<FuzzEntry> entries;
    // A mark opens an entry only at the very start or just after a newline, so "--- " inside a
    // line stays part of the bytes.
    std::size_t at =
        input.starts_with(kEntryMark) ? 0 : input.find(std::string("\n").append(kEntryMark));
    while (at != std::string_view::npos) {
        // A position found by searching points at the newline before the mark; step past it.
        if (input[at] == '\n') ++at;
        const std::size_t name_start = at + kEntryMark.size();
        const std::size_t name_end = std::min(input.find('\n', name_start), input.size());
        // A name with no newline after it runs to the end of the input, and the cap at the size
        // leaves that entry's bytes empty.
        const std::size_t bytes_start = std::min(name_end + 1, input.size());
        const std::size_t next = input.find(std::string("\n").append(kEntryMark), bytes_start);
        // The newline before the next mark belongs to no entry: "--- a\nxy\n--- b\nz" gives a with
        // "xy" and b with "z".
        const std::size_t bytes_end = next == std::string_view::npos ? input.size() : next;
        entries.push_back({std::string(input.substr(name_start, name_end - name_start)),
                           std::string(input.substr(bytes_start, bytes_end - bytes_start))});
        at = next;
    }
    return entries;
}

std::string joined_entries(const std::vector<FuzzEntry>& entries) {
    std::string input;
    for (const FuzzEntry& entry : entries) {
        input.append(kEntryMark).append(entry.name).append("\n").append(entry.bytes);
        // A newline is added only when the bytes lack one, so the next mark starts a line.
        if (!input.ends_with('\n')) input += '\n';
    }
    return input;
}

std::string packed_zip(const std::vector<FuzzEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    // An empty growable buffer the archive is written into; zip_source_keep below keeps it alive
    // past zip_close so its bytes can be read back.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (buffer == nullptr) return {};
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (zip == nullptr) {
        zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer);  // read back once the archive is closed
    std::string packed;
    {
        bool added = true;
        for (const FuzzEntry& entry : entries) {
            zip_source_t* source =
                zip_source_buffer(zip, entry.bytes.data(), entry.bytes.size(), 0);
            const zip_int64_t index = source == nullptr
                                          ? -1
                                          : zip_file_add(zip, entry.name.c_str(), source,
                                                         ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                // A source that zip_file_add refused is still ours to free.
                zip_source_free(source);
                added = false;
                break;
            }
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        // On any failure the archive is discarded, the reference zip_source_keep added is
        // released, and the result is empty.
        if (!added || zip_close(zip) != 0) {
            zip_discard(zip);
            zip_source_free(buffer);
            return {};
        }
        zip_stat_t stat;
        if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
            packed.resize(stat.size);
            const zip_int64_t got = zip_source_read(buffer, packed.data(), packed.size());
            // A failed read yields an empty string.
            packed.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
            zip_source_close(buffer);
        }
    }
    zip_source_free(buffer);
    return packed;
}

}  // namespace vardelle::book::fuzzing
