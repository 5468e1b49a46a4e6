#include "skin/loader/memory_module.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "skin/loader/guest_region.h"

namespace vardelle::skin {

namespace {

// Library and routine names longer than this are treated as damaged.
constexpr std::size_t max_name_length = 4096;
// Export names and relocation entries are read this many at a time.
constexpr std::uint32_t names_per_read = 256;
constexpr std::size_t entries_per_read = 512;

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

template <typename T>
T copy_from(std::span<const std::uint8_t> data, std::uint64_t offset) {
    T value{};
    std::memcpy(&value, data.data() + offset, sizeof(T));
    return value;
}

// The region a load reserved, given back unless the load keeps it: every step after
// the reservation may fail.
class ReservedRegion {
public:
    ReservedRegion(ModulePlatform& platform, std::uint32_t base)
        : m_platform(platform), m_base(base) {}
    ReservedRegion(const ReservedRegion&) = delete;
    ReservedRegion& operator=(const ReservedRegion&) = delete;
    ~ReservedRegion() {
        if (m_base != 0) m_platform.release(m_base);
    }

    std::uint32_t base() const { return m_base; }
    std::uint32_t keep() { return std::exchange(m_base, 0); }

private:
    ModulePlatform& m_platform;
    std::uint32_t m_base;
};

}  // namespace

const char* load_error_name(LoadError error) {
    switch (error) {
        case LoadError::None:
            return "none";
        case LoadError::AlreadyLoaded:
            return "an image is already loaded";
        case LoadError::TooShort:
            return "shorter than a DOS header";
        case LoadError::NoDosSignature:
            return "no MZ signature";
        case LoadError::NtHeadersPastData:
            return "NT headers end past the data";
        case LoadError::NoNtSignature:
            return "no PE signature";
        case LoadError::NotExecutable:
            return "not an executable image";
        case LoadError::NotPe32:
            return "not a 32-bit optional header";
        case LoadError::SectionTablePastData:
            return "section table runs past the data";
        case LoadError::SectionPastData:
            return "section data runs past the data";
        case LoadError::HeadersPastData:
            return "headers run past the data";
        case LoadError::BadImageSize:
            return "image size is 0 or too large";
        case LoadError::NoMemory:
            return "no memory for the image";
        case LoadError::CopyFailed:
            return "headers or a section could not be written into the region";
        case LoadError::NotRelocatable:
            return "away from its base without relocations";
        case LoadError::BadRelocations:
            return "damaged base relocation table";
        case LoadError::BadImports:
            return "damaged import table";
        case LoadError::LibraryNotFound:
            return "imported library not found";
        case LoadError::RoutineNotFound:
            return "imported routine not found";
        case LoadError::BadEntryPoint:
            return "entry point outside the image";
        case LoadError::EntryFaulted:
            return "entry routine did not return";
        case LoadError::EntryRefused:
            return "entry routine answered 0";
    }
    return "unknown";
}

MemoryModule::MemoryModule(ModulePlatform& platform) : m_platform(platform) {}

bool MemoryModule::load(std::span<const std::uint8_t> image) {
    const std::optional<LoadError> error = map_and_start(image);
    m_last_error = error.value_or(LoadError::None);
    return !error.has_value();
}

std::optional<LoadError> MemoryModule::map_and_start(std::span<const std::uint8_t> data) {
    if (m_base != 0) return LoadError::AlreadyLoaded;
    if (const auto error = parse_headers(data)) return error;
    const std::uint32_t size = image_size();
    if (size == 0) return LoadError::BadImageSize;
    ReservedRegion region(m_platform, reserve_image(size));
    if (region.base() == 0) return LoadError::NoMemory;
    const GuestRegion image(m_platform, region.base(), size);
    if (const auto error = check_placement(image)) return error;
    if (const auto error = copy_image(data, image)) return error;
    if (const auto error = apply_relocations(image)) return error;
    if (const auto error = resolve_imports(image)) return error;
    if (const auto error = start(image)) return error;
    m_base = region.keep();
    m_size = size;
    return std::nullopt;
}

std::optional<LoadError> MemoryModule::parse_headers(std::span<const std::uint8_t> data) {
    if (data.size() < sizeof(DosHeader)) return LoadError::TooShort;
    m_dos_header = copy_from<DosHeader>(data, 0);
    if (m_dos_header.e_magic != dos_signature) return LoadError::NoDosSignature;

    const std::int64_t nt_offset = m_dos_header.e_lfanew;
    if (nt_offset < 0 ||
        static_cast<std::uint64_t>(nt_offset) + sizeof(NtHeaders32) > data.size()) {
        return LoadError::NtHeadersPastData;
    }
    m_nt_headers = copy_from<NtHeaders32>(data, static_cast<std::uint64_t>(nt_offset));
    if (m_nt_headers.signature != nt_signature) return LoadError::NoNtSignature;
    const FileHeader& file = m_nt_headers.file_header;
    if ((file.characteristics & file_executable_image) == 0) return LoadError::NotExecutable;
    if (file.size_of_optional_header != optional_header32_size) return LoadError::NotPe32;

    m_section_headers.clear();
    const std::uint64_t table = static_cast<std::uint64_t>(nt_offset) + sizeof(NtHeaders32);
    for (std::uint64_t i = 0; i < file.number_of_sections; ++i) {
        const std::uint64_t entry = table + i * sizeof(SectionHeader);
        if (entry + sizeof(SectionHeader) > data.size()) return LoadError::SectionTablePastData;
        const auto& section = m_section_headers.emplace_back(copy_from<SectionHeader>(data, entry));
        if (std::uint64_t{section.pointer_to_raw_data} + section.size_of_raw_data > data.size()) {
            return LoadError::SectionPastData;
        }
    }
    // copy_image copies SizeOfHeaders bytes of the data.
    if (m_nt_headers.optional_header.size_of_headers > data.size()) {
        return LoadError::HeadersPastData;
    }
    return std::nullopt;
}

std::uint32_t MemoryModule::image_size() const {
    const std::uint64_t alignment = m_nt_headers.optional_header.section_alignment;
    if (alignment == 0) return 0;
    std::uint64_t size = align_up(m_nt_headers.optional_header.size_of_headers, alignment);
    for (const SectionHeader& section : m_section_headers) {
        const std::uint64_t end = std::uint64_t{section.virtual_address} +
                                  std::max(section.virtual_size, section.size_of_raw_data);
        size = std::max(size, align_up(end, alignment));
    }
    return size > UINT32_MAX ? 0 : static_cast<std::uint32_t>(size);
}

std::uint32_t MemoryModule::reserve_image(std::uint32_t size) const {
    const std::uint32_t preferred = m_nt_headers.optional_header.image_base;
    const std::uint32_t region = m_platform.reserve(preferred, size);
    return region != 0 ? region : m_platform.reserve(0, size);
}

std::optional<LoadError> MemoryModule::check_placement(const GuestRegion& image) const {
    // Unrelocated code away from its base would run with every absolute address wrong.
    if (image.base() != m_nt_headers.optional_header.image_base && !is_relocatable()) {
        return LoadError::NotRelocatable;
    }
    return std::nullopt;
}

std::optional<LoadError> MemoryModule::copy_image(std::span<const std::uint8_t> data,
                                                  const GuestRegion& image) const {
    if (!image.write(0, data.first(m_nt_headers.optional_header.size_of_headers))) {
        return LoadError::CopyFailed;
    }
    for (const SectionHeader& section : m_section_headers) {
        if (section.virtual_address == 0) break;
        const auto raw = data.subspan(section.pointer_to_raw_data, section.size_of_raw_data);
        if (!image.write(section.virtual_address, raw)) return LoadError::CopyFailed;
    }
    return std::nullopt;
}

std::optional<LoadError> MemoryModule::apply_relocations(const GuestRegion& image) const {
    if (!is_relocatable()) return std::nullopt;
    const std::uint32_t delta = image.base() - m_nt_headers.optional_header.image_base;
    const DataDirectory& table = directory(directory_base_relocation);
    const std::uint64_t table_end = std::uint64_t{table.virtual_address} + table.size;
    std::array<std::uint16_t, entries_per_read> entries{};
    for (std::uint64_t offset = table.virtual_address; offset < table_end;) {
        if (offset + sizeof(BaseRelocationBlock) > table_end) return LoadError::BadRelocations;
        const auto block = image.read_struct<BaseRelocationBlock>(offset);
        if (!block) return LoadError::BadRelocations;
        if (block->virtual_address == 0) break;
        // The whole block must lie in the table and in the region before its entries are read.
        if (block->size_of_block < sizeof(BaseRelocationBlock) ||
            offset + block->size_of_block > table_end ||
            !image.contains(offset, block->size_of_block)) {
            return LoadError::BadRelocations;
        }
        const std::uint64_t count = (block->size_of_block - sizeof(BaseRelocationBlock)) / 2;
        for (std::uint64_t first = 0; first < count; first += entries_per_read) {
            const auto chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(entries_per_read, count - first));
            const std::span entry_bytes(reinterpret_cast<std::uint8_t*>(entries.data()),
                                        chunk * sizeof(std::uint16_t));
            if (!image.read(offset + sizeof(BaseRelocationBlock) + first * 2, entry_bytes)) {
                return LoadError::BadRelocations;
            }
            for (const std::uint16_t entry : std::span(entries.data(), chunk)) {
                if ((entry >> 12) != relocation_highlow) continue;
                const std::uint64_t target =
                    std::uint64_t{block->virtual_address} + (entry & 0x0FFF);
                const auto value = image.read_u32(target);
                if (!value || !image.write_u32(target, *value + delta)) {
                    return LoadError::BadRelocations;
                }
            }
        }
        offset += block->size_of_block;
    }
    return std::nullopt;
}

std::optional<LoadError> MemoryModule::resolve_imports(const GuestRegion& image) const {
    const DataDirectory& table = directory(directory_import);
    if (table.virtual_address == 0) return std::nullopt;
    for (std::uint64_t offset = table.virtual_address;; offset += sizeof(ImportDescriptor)) {
        const auto descriptor = image.read_struct<ImportDescriptor>(offset);
        if (!descriptor) return LoadError::BadImports;
        if (descriptor->first_thunk == 0) return std::nullopt;
        const auto library_name = image.read_text(descriptor->name, max_name_length);
        if (!library_name) return LoadError::BadImports;
        const std::uint32_t library = m_platform.find_library(*library_name);
        if (library == 0) return LoadError::LibraryNotFound;

        for (std::uint64_t slot = descriptor->first_thunk;; slot += 4) {
            const auto entry = image.read_u32(slot);
            if (!entry) return LoadError::BadImports;
            if (*entry == 0) break;
            std::uint32_t routine = 0;
            if ((*entry & import_by_ordinal) != 0) {
                routine =
                    m_platform.find_routine(library, static_cast<std::uint16_t>(*entry & 0xFFFF));
            } else {
                // The name follows a 16-bit hint.
                const auto name = image.read_text(std::uint64_t{*entry} + 2, max_name_length);
                if (!name) return LoadError::BadImports;
                routine = m_platform.find_routine(library, *name);
            }
            if (routine == 0) return LoadError::RoutineNotFound;
            if (!image.write_u32(slot, routine)) return LoadError::BadImports;
        }
    }
}

std::optional<LoadError> MemoryModule::start(const GuestRegion& image) const {
    // An image that is no DLL is mapped but not started.
    if (!is_dll()) return std::nullopt;
    const std::uint32_t entry_rva = m_nt_headers.optional_header.address_of_entry_point;
    // A DLL without an entry point has nothing to start; base + 0 is its headers.
    if (entry_rva == 0) return std::nullopt;
    if (entry_rva >= image.size()) return LoadError::BadEntryPoint;
    const std::uint32_t entry = image.base() + entry_rva;
    const std::array<std::uint32_t, 3> attach{0, dll_process_attach, 0};
    const auto answer = m_platform.call(entry, attach);
    if (!answer) return LoadError::EntryFaulted;
    if (*answer == 0) {
        const std::array<std::uint32_t, 3> detach{0, dll_process_detach, 0};
        m_platform.call(entry, detach);
        return LoadError::EntryRefused;
    }
    return std::nullopt;
}

std::uint32_t MemoryModule::find_export(std::string_view name) const {
    const DataDirectory& table = directory(directory_export);
    if (m_base == 0 || table.size == 0) return 0;
    const GuestRegion image(m_platform, m_base, m_size);
    const auto exports = image.read_struct<ExportDirectory>(table.virtual_address);
    if (!exports) return 0;

    std::array<std::uint32_t, names_per_read> names{};
    for (std::uint64_t first = 0; first < exports->number_of_names; first += names_per_read) {
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(names_per_read, exports->number_of_names - first));
        const std::span name_bytes(reinterpret_cast<std::uint8_t*>(names.data()),
                                   count * sizeof(std::uint32_t));
        if (!image.read(std::uint64_t{exports->address_of_names} + first * 4, name_bytes)) return 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!image.text_equals(names[i], name)) continue;
            std::array<std::uint8_t, 2> ordinal_bytes{};
            const std::uint64_t index = first + i;
            if (!image.read(std::uint64_t{exports->address_of_name_ordinals} + index * 2,
                            ordinal_bytes)) {
                return 0;
            }
            const std::uint32_t k = ordinal_bytes[0] | (ordinal_bytes[1] << 8);
            if (k >= exports->number_of_functions) return 0;
            const auto function =
                image.read_u32(std::uint64_t{exports->address_of_functions} + std::uint64_t{k} * 4);
            return function ? m_base + *function : 0;
        }
    }
    return 0;
}

void MemoryModule::unload() {
    if (m_base == 0) return;
    const std::uint32_t entry_rva = m_nt_headers.optional_header.address_of_entry_point;
    if (is_dll() && entry_rva != 0 && entry_rva < m_size) {
        const std::array<std::uint32_t, 3> detach{0, dll_process_detach, 0};
        m_platform.call(m_base + entry_rva, detach);
    }
    m_platform.release(m_base);
    m_base = 0;
    m_size = 0;
}

std::uint32_t MemoryModule::entry_address() const {
    return m_base == 0 ? 0 : m_base + m_nt_headers.optional_header.address_of_entry_point;
}

bool MemoryModule::is_relocatable() const { return directory(directory_base_relocation).size > 0; }

bool MemoryModule::is_dll() const {
    return (m_nt_headers.file_header.characteristics & file_dll) != 0;
}

const DataDirectory& MemoryModule::directory(std::uint32_t index) const {
    return m_nt_headers.optional_header.data_directory[index];
}

}  // namespace vardelle::skin
