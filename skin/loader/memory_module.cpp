#include "skin/loader/memory_module.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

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
    if (m_base != 0) return fail(LoadError::AlreadyLoaded);
    m_last_error = LoadError::None;
    if (!parse_headers(image)) return false;
    const std::uint32_t size = image_size();
    if (size == 0) return fail(LoadError::BadImageSize);

    const std::uint32_t preferred = m_nt_headers.optional_header.image_base;
    const std::uint32_t region = reserve_image(preferred, size);
    if (region == 0) return fail(LoadError::NoMemory);

    // Unrelocated code away from its base would run with every absolute address wrong.
    const bool relocatable = directory(directory_base_relocation).size > 0;
    bool linked = false;
    if (region != preferred && !relocatable) {
        fail(LoadError::NotRelocatable);
    } else if (!copy_image(image, region, size)) {
        // copy_image has said why.
    } else if (relocatable && !apply_relocations(region, size)) {
        // apply_relocations has said why.
    } else if (!resolve_imports(region, size)) {
        // resolve_imports has said why.
    } else if (is_dll() && !start(region, size)) {
        // start has said why.
    } else {
        linked = true;
    }
    if (!linked) {
        release_image(region);
        return false;
    }
    m_base = region;
    m_size = size;
    return true;
}

bool MemoryModule::parse_headers(std::span<const std::uint8_t> data) {
    if (data.size() < sizeof(DosHeader)) return fail(LoadError::TooShort);
    m_dos_header = copy_from<DosHeader>(data, 0);
    if (m_dos_header.e_magic != dos_signature) return fail(LoadError::NoDosSignature);

    const std::int64_t nt_offset = m_dos_header.e_lfanew;
    if (nt_offset < 0 ||
        static_cast<std::uint64_t>(nt_offset) + sizeof(NtHeaders32) > data.size()) {
        return fail(LoadError::NtHeadersPastData);
    }
    m_nt_headers = copy_from<NtHeaders32>(data, static_cast<std::uint64_t>(nt_offset));
    if (m_nt_headers.signature != nt_signature) return fail(LoadError::NoNtSignature);
    const FileHeader& file = m_nt_headers.file_header;
    if ((file.characteristics & file_executable_image) == 0) return fail(LoadError::NotExecutable);
    if (file.size_of_optional_header != optional_header32_size) return fail(LoadError::NotPe32);

    m_section_headers.clear();
    const std::uint64_t table = static_cast<std::uint64_t>(nt_offset) + sizeof(NtHeaders32);
    for (std::uint64_t i = 0; i < file.number_of_sections; ++i) {
        const std::uint64_t entry = table + i * sizeof(SectionHeader);
        if (entry + sizeof(SectionHeader) > data.size())
            return fail(LoadError::SectionTablePastData);
        const auto& section = m_section_headers.emplace_back(copy_from<SectionHeader>(data, entry));
        if (std::uint64_t{section.pointer_to_raw_data} + section.size_of_raw_data > data.size()) {
            return fail(LoadError::SectionPastData);
        }
    }
    // copy_image copies SizeOfHeaders bytes of the data.
    if (m_nt_headers.optional_header.size_of_headers > data.size()) {
        return fail(LoadError::HeadersPastData);
    }
    return true;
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

std::uint32_t MemoryModule::reserve_image(std::uint32_t preferred, std::uint32_t size) {
    const std::uint32_t region = m_platform.reserve(preferred, size);
    return region != 0 ? region : m_platform.reserve(0, size);
}

void MemoryModule::release_image(std::uint32_t region) { m_platform.release(region); }

bool MemoryModule::copy_image(std::span<const std::uint8_t> data, std::uint32_t region,
                              std::uint32_t size) {
    const GuestRegion image(m_platform, region, size);
    if (!image.write(0, data.first(m_nt_headers.optional_header.size_of_headers))) {
        return fail(LoadError::CopyFailed);
    }
    for (const SectionHeader& section : m_section_headers) {
        if (section.virtual_address == 0) break;
        const auto raw = data.subspan(section.pointer_to_raw_data, section.size_of_raw_data);
        if (!image.write(section.virtual_address, raw)) return fail(LoadError::CopyFailed);
    }
    return true;
}

bool MemoryModule::apply_relocations(std::uint32_t region, std::uint32_t size) {
    const GuestRegion image(m_platform, region, size);
    const std::uint32_t delta = region - m_nt_headers.optional_header.image_base;
    const DataDirectory& table = directory(directory_base_relocation);
    const std::uint64_t table_end = std::uint64_t{table.virtual_address} + table.size;
    std::array<std::uint16_t, entries_per_read> entries{};
    for (std::uint64_t offset = table.virtual_address; offset < table_end;) {
        if (offset + sizeof(BaseRelocationBlock) > table_end)
            return fail(LoadError::BadRelocations);
        const auto block = image.read_struct<BaseRelocationBlock>(offset);
        if (!block) return fail(LoadError::BadRelocations);
        if (block->virtual_address == 0) break;
        // The whole block must lie in the table and in the region before its entries are read.
        if (block->size_of_block < sizeof(BaseRelocationBlock) ||
            offset + block->size_of_block > table_end ||
            !image.contains(offset, block->size_of_block)) {
            return fail(LoadError::BadRelocations);
        }
        const std::uint64_t count = (block->size_of_block - sizeof(BaseRelocationBlock)) / 2;
        for (std::uint64_t first = 0; first < count; first += entries_per_read) {
            const auto chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(entries_per_read, count - first));
            const std::span entry_bytes(reinterpret_cast<std::uint8_t*>(entries.data()),
                                        chunk * sizeof(std::uint16_t));
            if (!image.read(offset + sizeof(BaseRelocationBlock) + first * 2, entry_bytes)) {
                return fail(LoadError::BadRelocations);
            }
            for (const std::uint16_t entry : std::span(entries.data(), chunk)) {
                if ((entry >> 12) != relocation_highlow) continue;
                const std::uint64_t target =
                    std::uint64_t{block->virtual_address} + (entry & 0x0FFF);
                const auto value = image.read_u32(target);
                if (!value || !image.write_u32(target, *value + delta)) {
                    return fail(LoadError::BadRelocations);
                }
            }
        }
        offset += block->size_of_block;
    }
    return true;
}

bool MemoryModule::resolve_imports(std::uint32_t region, std::uint32_t size) {
    const GuestRegion image(m_platform, region, size);
    const DataDirectory& table = directory(directory_import);
    if (table.virtual_address == 0) return true;
    for (std::uint64_t offset = table.virtual_address;; offset += sizeof(ImportDescriptor)) {
        const auto descriptor = image.read_struct<ImportDescriptor>(offset);
        if (!descriptor) return fail(LoadError::BadImports);
        if (descriptor->first_thunk == 0) return true;
        const auto library_name = image.read_text(descriptor->name, max_name_length);
        if (!library_name) return fail(LoadError::BadImports);
        const std::uint32_t library = m_platform.find_library(*library_name);
        if (library == 0) return fail(LoadError::LibraryNotFound);

        for (std::uint64_t slot = descriptor->first_thunk;; slot += 4) {
            const auto entry = image.read_u32(slot);
            if (!entry) return fail(LoadError::BadImports);
            if (*entry == 0) break;
            std::uint32_t routine = 0;
            if ((*entry & import_by_ordinal) != 0) {
                routine =
                    m_platform.find_routine(library, static_cast<std::uint16_t>(*entry & 0xFFFF));
            } else {
                // The name follows a 16-bit hint.
                const auto name = image.read_text(std::uint64_t{*entry} + 2, max_name_length);
                if (!name) return fail(LoadError::BadImports);
                routine = m_platform.find_routine(library, *name);
            }
            if (routine == 0) return fail(LoadError::RoutineNotFound);
            if (!image.write_u32(slot, routine)) return fail(LoadError::BadImports);
        }
    }
}

bool MemoryModule::start(std::uint32_t region, std::uint32_t size) {
    const std::uint32_t entry_rva = m_nt_headers.optional_header.address_of_entry_point;
    // A DLL without an entry point has nothing to start; region + 0 is its headers.
    if (entry_rva == 0) return true;
    if (entry_rva >= size) return fail(LoadError::BadEntryPoint);
    const std::uint32_t entry = region + entry_rva;
    const std::array<std::uint32_t, 3> attach{0, dll_process_attach, 0};
    const auto answer = m_platform.call(entry, attach);
    if (!answer) return fail(LoadError::EntryFaulted);
    if (*answer == 0) {
        const std::array<std::uint32_t, 3> detach{0, dll_process_detach, 0};
        m_platform.call(entry, detach);
        return fail(LoadError::EntryRefused);
    }
    return true;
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
    release_image(m_base);
    m_base = 0;
    m_size = 0;
}

std::uint32_t MemoryModule::entry_address() const {
    return m_base == 0 ? 0 : m_base + m_nt_headers.optional_header.address_of_entry_point;
}

bool MemoryModule::is_dll() const {
    return (m_nt_headers.file_header.characteristics & file_dll) != 0;
}

const DataDirectory& MemoryModule::directory(std::uint32_t index) const {
    return m_nt_headers.optional_header.data_directory[index];
}

bool MemoryModule::fail(LoadError error) {
    m_last_error = error;
    return false;
}

}  // namespace vardelle::skin
