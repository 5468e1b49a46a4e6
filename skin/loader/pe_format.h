/*
 * Gives the loader byte-exact layouts of the 32-bit PE headers and tables, and the numbers it
 * tests them against. Each static_assert pins a struct to the format's size, so a struct filled by
 * copying that many image bytes gets its fields at the format's offsets.
 */
#pragma once

// Layouts of the 32-bit PE/COFF structures the module loader reads. Field names
// follow the format's own names in snake case.

#include <bit>
#include <cstdint>

namespace vardelle::skin {

// Fields are plain native integers, so a big-endian host would read every multi-byte value
// reversed; the build stops there instead.
static_assert(std::endian::native == std::endian::little, "PE images are little-endian");

inline constexpr std::uint16_t kDosSignature = 0x5A4D;     // "MZ"
inline constexpr std::uint32_t kNtSignature = 0x00004550;  // "PE\0\0"
inline constexpr std::uint16_t kFileExecutableImage = 0x0002;
inline constexpr std::uint16_t kFileDll = 0x2000;
// The size_of_optional_header a PE32 image with all sixteen directories states; the assert on
// OptionalHeader32 ties the two together.
inline constexpr std::uint16_t kOptionalHeader32Size = 224;
inline constexpr std::uint32_t kDirectoryExport = 0;
inline constexpr std::uint32_t kDirectoryImport = 1;
inline constexpr std::uint32_t kDirectoryBaseRelocation = 5;
// A relocation entry holds its type in its top four bits and its offset within the block's page in
// the low twelve.
inline constexpr std::uint16_t kRelocationHighlow = 3;
// Top bit of an import thunk: when set, the low 16 bits are an ordinal rather than the RVA of a
// name entry.
inline constexpr std::uint32_t kImportByOrdinal = 0x80000000;
inline constexpr std::uint32_t kDllProcessDetach = 0;
inline constexpr std::uint32_t kDllProcessAttach = 1;

// unused spans the fields between, which are not named here; e_lfanew, the file offset of
// NtHeaders32, is signed and can come out negative from a damaged file.
struct DosHeader {
    std::uint16_t e_magic;
    std::uint8_t unused[58];
    std::int32_t e_lfanew;
};
static_assert(sizeof(DosHeader) == 64);

struct FileHeader {
    std::uint16_t machine;
    std::uint16_t number_of_sections;
    std::uint32_t time_date_stamp;
    std::uint32_t pointer_to_symbol_table;
    std::uint32_t number_of_symbols;
    std::uint16_t size_of_optional_header;
    std::uint16_t characteristics;
};
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
    std::uint32_t virtual_address;
    std::uint32_t size;
};

struct OptionalHeader32 {
    std::uint16_t magic;
    std::uint8_t major_linker_version;
    std::uint8_t minor_linker_version;
    std::uint32_t size_of_code;
    std::uint32_t size_of_initialized_data;
    std::uint32_t size_of_uninitialized_data;
    std::uint32_t address_of_entry_point;
    std::uint32_t base_of_code;
    std::uint32_t base_of_data;
    std::uint32_t image_base;
    std::uint32_t section_alignment;
    std::uint32_t file_alignment;
    std::uint16_t versions[6];
    std::uint32_t win32_version_value;
    std::uint32_t size_of_image;
    std::uint32_t size_of_headers;
    std::uint32_t check_sum;
    std::uint16_t subsystem;
    std::uint16_t dll_characteristics;
    std::uint32_t size_of_stack_reserve;
    std::uint32_t size_of_stack_commit;
    std::uint32_t size_of_heap_reserve;
    std::uint32_t size_of_heap_commit;
    std::uint32_t loader_flags;
    std::uint32_t number_of_rva_and_sizes;
    DataDirectory data_directory[16];
};
static_assert(sizeof(OptionalHeader32) == kOptionalHeader32Size);

struct NtHeaders32 {
    std::uint32_t signature;
    FileHeader file_header;
    OptionalHeader32 optional_header;
};
static_assert(sizeof(NtHeaders32) == 248);

// size_of_raw_data bytes at file offset pointer_to_raw_data belong at virtual_address;
// virtual_size may be larger, the rest being zeros.
struct SectionHeader {
    std::uint8_t name[8];
    std::uint32_t virtual_size;
    std::uint32_t virtual_address;
    std::uint32_t size_of_raw_data;
    std::uint32_t pointer_to_raw_data;
    std::uint32_t pointer_to_relocations;
    std::uint32_t pointer_to_linenumbers;
    std::uint16_t number_of_relocations;
    std::uint16_t number_of_linenumbers;
    std::uint32_t characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

// One per imported library: name is the RVA of its name, and first_thunk is the RVA of the address
// table to fill.
struct ImportDescriptor {
    std::uint32_t original_first_thunk;
    std::uint32_t time_date_stamp;
    std::uint32_t forwarder_chain;
    std::uint32_t name;
    std::uint32_t first_thunk;
};
static_assert(sizeof(ImportDescriptor) == 20);

// An export's ordinal is base plus its index in address_of_functions: base 1 and index 0 give
// ordinal 1.
struct ExportDirectory {
    std::uint32_t characteristics;
    std::uint32_t time_date_stamp;
    std::uint16_t major_version;
    std::uint16_t minor_version;
    std::uint32_t name;
    std::uint32_t base;
    std::uint32_t number_of_functions;
    std::uint32_t number_of_names;
    std::uint32_t address_of_functions;
    std::uint32_t address_of_names;
    std::uint32_t address_of_name_ordinals;
};
static_assert(sizeof(ExportDirectory) == 40);

// 16-bit entries follow up to size_of_block: a 16-byte block holds (16 - 8) / 2 = 4.
struct BaseRelocationBlock {
    std::uint32_t virtual_address;
    std::uint32_t size_of_block;
};
static_assert(sizeof(BaseRelocationBlock) == 8);

}  // namespace vardelle::skin
