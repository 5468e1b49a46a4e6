#pragma once

// The import, export and base relocation tables of a test image, written into
// a section's bytes. Every table answers the directory entry that points at it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "section_bytes.h"

namespace vardelle::skin::test_support {

struct DirectoryEntry {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

struct ImportEntry {
    std::string name;                 // by name when `ordinal_entry` is 0
    std::uint32_t ordinal_entry = 0;  // the raw table entry, top bit set
};

struct ImportLibrary {
    std::string name;
    std::vector<ImportEntry> entries;
};

struct ImportLayout {
    DirectoryEntry directory;
    std::vector<std::vector<std::uint32_t>> slot_rvas;  // per library, per entry
};

// Lays out the import table at `rva`, inside the section at `section_rva`.
ImportLayout write_imports(SectionBytes& section, std::uint32_t section_rva, std::uint32_t rva,
                           const std::vector<ImportLibrary>& libraries);

struct ExportEntry {
    std::string name;
    std::uint32_t function_rva = 0;
};

struct ExportOptions {
    // Overrides the index into AddressOfFunctions for each name.
    std::vector<std::uint16_t> name_ordinals{};
    std::optional<std::uint32_t> number_of_functions{};
    std::optional<std::uint32_t> number_of_names{};
};

// Names must be given in ascending order, as a linker writes them.
DirectoryEntry write_exports(SectionBytes& section, std::uint32_t section_rva, std::uint32_t rva,
                             const std::vector<ExportEntry>& entries,
                             const ExportOptions& options = {});

struct RelocationBlock {
    std::uint32_t page_rva = 0;
    std::vector<std::uint16_t> entries{};          // type << 12 | offset
    std::optional<std::uint32_t> size_of_block{};  // default: 8 + 2 per entry
};

DirectoryEntry write_relocations(SectionBytes& section, std::uint32_t section_rva,
                                 std::uint32_t rva, const std::vector<RelocationBlock>& blocks);

inline std::uint16_t highlow(std::uint16_t offset) {
    return static_cast<std::uint16_t>(0x3000 | offset);
}
inline std::uint16_t absolute(std::uint16_t offset) { return offset; }

}  // namespace vardelle::skin::test_support
