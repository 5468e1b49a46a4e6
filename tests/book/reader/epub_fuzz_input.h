#pragma once
// The EPUB reader fuzz target's input, shared with the program that writes its seeds.
//
// An input is either a ZIP archive as it stands (it starts with "PK"), which fuzzes the
// archive itself, or the entries of one written out as text, each after a line
// "--- <entry name>", which the target packs into a ZIP itself. Mutations of the second
// form reach the container, package, navigation and chapter documents instead of
// breaking the CRC that guards each entry.

#include <string>
#include <string_view>
#include <vector>

namespace vardelle::book::fuzzing {

inline constexpr std::string_view kEntryMark = "--- ";

struct FuzzEntry {
    std::string name;
    std::string bytes;
};

// The entries written out in `input`; text before the first mark is dropped.
std::vector<FuzzEntry> split_entries(std::string_view input);

// `entries` written out for split_entries.
std::string joined_entries(const std::vector<FuzzEntry>& entries);

// A ZIP holding `entries` in order, stored; empty when libzip refuses (a name it cannot
// hold).
std::string packed_zip(const std::vector<FuzzEntry>& entries);

}  // namespace vardelle::book::fuzzing
