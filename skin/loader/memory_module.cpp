/*
 * Loads a 32-bit PE image into guest memory supplied by a ModulePlatform and starts it.
 * map_and_start runs a fixed order: check the headers against the raw data, size the image,
 * reserve a region with the preferred base tried first, and refuse an unrelocatable image placed
 * elsewhere. It then copies headers and sections, patches base relocations, fills the import slots
 * with addresses from the platform and, for a DLL, calls its entry with process-attach. After the
 * reservation every guest access goes through a GuestRegion, so image offsets cannot leave the
 * region, and a ReservedRegion gives the memory back on any failure. Only a successful load
 * records m_base and m_size, which find_export, entry_address and unload then rely on.
 */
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
constexpr std::size_t kMaxNameLength = 4096;
// Export names and relocation entries are read this many at a time.
constexpr std::uint32_t kNamesPerRead = 256;
constexpr std::size_t kEntriesPerRead = 512;

// align_up(0x400, 0x1000) is 0x1000 and align_up(0x3000, 0x1000) stays 0x3000; alignment must not
// be 0.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

template <typename T>
T copy_from(std::span<const std::uint8_t> data, std::uint64_t offset) {
    // Callers first check that offset plus sizeof(T) lies within data; memcpy means an unaligned
    // offset needs no care.
    T value{};
    std::memcpy(&value, data.data() + offset, sizeof(T));
    return value;
}

// The region a load reserved, given back unless the load keeps it: every step after
// the reservation may fail.
class ReservedRegion {
public:
    // A base of 0 means nothing was reserved, and the destructor then releases nothing.
    ReservedRegion(ModulePlatform& platform, std::uint32_t base)
        : m_platform(platform), m_base(base) {}
    ReservedRegion(const ReservedRegion&) = delete;
    ReservedRegion& operator=(const ReservedRegion&) = delete;
    ~ReservedRegion() {
        if (m_base != 0) m_platform.release(m_base);
    }

    std::uint32_t base() const { return m_base; }
    // Hands the base to the caller and zeroes it, so the destructor no longer releases the region.
    std::uint32_t keep() { return std::exchange(m_base, 0); }

private:
    ModulePlatform& m_platform;
    std::uint32_t m_base;
};

}  // namespace

// Gives a short description for each LoadError; a value outside the enum falls through to
// "unknown".
const char* load_error_name(LoadError error) {
    switch (error) {
        case LoadError::already_loaded:
            return "an image is already loaded";
        case LoadError::too_short:
            return "shorter than a DOS header";
        case LoadError::no_dos_signature:
            return "no MZ signature";
        case LoadError::nt_headers_past_data:
            return "NT headers end past the data";
        case LoadError::no_nt_signature:
            return "no PE signature";
        case LoadError::not_executable:
            return "not an executable image";
        case LoadError::not_pe32:
            return "not a 32-bit optional header";
        case LoadError::section_table_past_data:
            return "section table runs past the data";
        case LoadError::section_past_data:
            return "section data runs past the data";
        case LoadError::headers_past_data:
            return "headers run past the data";
        case LoadError::bad_image_size:
            return "image size is 0 or too large";
        case LoadError::no_memory:
            return "no memory for the image";
        case LoadError::copy_failed:
            return "headers or a section could not be written into the region";
        case LoadError::not_relocatable:
            return "away from its base without relocations";
        case LoadError::bad_relocations:
            return "damaged base relocation table";
        case LoadError::bad_imports:
            return "damaged import table";
        case LoadError::library_not_found:
            return "imported library not found";
        case LoadError::routine_not_found:
            return "imported routine not found";
        case LoadError::bad_entry_point:
            return "entry point outside the image";
        case LoadError::entry_faulted:
            return "entry routine did not return";
        case LoadError::entry_refused:
            return "entry routine answered 0";
    }
    return "unknown";
}

MemoryModule::MemoryModule(ModulePlatform& platform) : m_platform(platform) {}

base::Expected<void, LoadError> MemoryModule::try_load(std::span<const std::uint8_t> image) {
    if (const std::optional<LoadError> error = map_and_start(image)) {
        return base::unexpected(*error);
    }
    return {};
}

bool MemoryModule::load(std::span<const std::uint8_t> image) { return try_load(image).has_value(); }

std::optional<LoadError> MemoryModule::map_and_start(std::span<const std::uint8_t> data) {
    // A module holds one image at a time; unload clears m_base so another can be loaded.
    if (m_base != 0) return LoadError::already_loaded;
    if (const auto error = parse_headers(data)) return error;
    const std::uint32_t size = image_size();
    if (size == 0) return LoadError::bad_image_size;
    // From here every early return destroys region and releases the reserved memory; only keep at
    // the end leaves it mapped.
    ReservedRegion region(m_platform, reserve_image(size));
    if (region.base() == 0) return LoadError::no_memory;
    // Sized to the computed image, so every later read or write by offset is checked against it.
    const GuestRegion image(m_platform, region.base(), size);
    if (const auto error = check_placement(image)) return error;
    if (const auto error = copy_image(data, image)) return error;
    if (const auto error = apply_relocations(image)) return error;
    if (const auto error = resolve_imports(image)) return error;
    if (const auto error = start(image)) return error;
    // m_base and m_size are set only after the entry routine has accepted, so a failed load leaves
    // the module empty.
    m_base = region.keep();
    m_size = size;
    return std::nullopt;
}

std::optional<LoadError> MemoryModule::parse_headers(std::span<const std::uint8_t> data) {
    if (data.size() < sizeof(DosHeader)) return LoadError::too_short;
    const auto dos_header = copy_from<DosHeader>(data, 0);
    if (dos_header.e_magic != kDosSignature) return LoadError::no_dos_signature;

    // Widened to signed 64 bits so that any negative value is refused and the end check cannot
    // wrap.
    const std::int64_t nt_offset = dos_header.e_lfanew;
    if (nt_offset < 0 ||
        static_cast<std::uint64_t>(nt_offset) + sizeof(NtHeaders32) > data.size()) {
        return LoadError::nt_headers_past_data;
    }
    m_nt_headers = copy_from<NtHeaders32>(data, static_cast<std::uint64_t>(nt_offset));
    if (m_nt_headers.signature != kNtSignature) return LoadError::no_nt_signature;
    const FileHeader& file = m_nt_headers.file_header;
    if ((file.characteristics & kFileExecutableImage) == 0) return LoadError::not_executable;
    if (file.size_of_optional_header != kOptionalHeader32Size) return LoadError::not_pe32;

    // Cleared so that sections from an earlier, failed parse do not remain.
    m_section_headers.clear();
    const std::uint64_t table = static_cast<std::uint64_t>(nt_offset) + sizeof(NtHeaders32);
    // Each table entry and each section's raw data are checked against the data here, so
    // copy_image can take its subspans without further checks.
    for (std::uint64_t i = 0; i < file.number_of_sections; ++i) {
        const std::uint64_t entry = table + i * sizeof(SectionHeader);
        if (entry + sizeof(SectionHeader) > data.size()) return LoadError::section_table_past_data;
        const auto& section = m_section_headers.emplace_back(copy_from<SectionHeader>(data, entry));
        if (std::uint64_t{section.pointer_to_raw_data} + section.size_of_raw_data > data.size()) {
            return LoadError::section_past_data;
        }
    }
    // copy_image copies SizeOfHeaders bytes of the data.
    if (m_nt_headers.optional_header.size_of_headers > data.size()) {
        return LoadError::headers_past_data;
    }
    return std::nullopt;
}

std::uint32_t MemoryModule::image_size() const {
    const std::uint64_t alignment = m_nt_headers.optional_header.section_alignment;
    // A zero alignment yields 0, which map_and_start reports as bad_image_size.
    if (alignment == 0) return 0;
    std::uint64_t size = align_up(m_nt_headers.optional_header.size_of_headers, alignment);
    for (const SectionHeader& section : m_section_headers) {
        // A section reaches the larger of its virtual and raw sizes. With alignment 0x1000,
        // headers of 0x400 and one section at 0x1000 with virtual size 0x1800 and raw size 0x2000,
        // the image is 0x3000 bytes.
        const std::uint64_t end = std::uint64_t{section.virtual_address} +
                                  std::max(section.virtual_size, section.size_of_raw_data);
        size = std::max(size, align_up(end, alignment));
    }
    // A size beyond 32 bits also becomes 0 rather than being cut short.
    return size > UINT32_MAX ? 0 : static_cast<std::uint32_t>(size);
}

std::uint32_t MemoryModule::reserve_image(std::uint32_t size) const {
    const std::uint32_t preferred = m_nt_headers.optional_header.image_base;
    const std::uint32_t region = m_platform.reserve(preferred, size);
    // The preferred base comes first; if the platform cannot place the image there, anywhere it
    // can, and check_placement then decides whether that is acceptable.
    return region != 0 ? region : m_platform.reserve(0, size);
}

std::optional<LoadError> MemoryModule::check_placement(const GuestRegion& image) const {
    // Unrelocated code away from its base would run with every absolute address wrong.
    if (image.base() != m_nt_headers.optional_header.image_base && !is_relocatable()) {
        return LoadError::not_relocatable;
    }
    return std::nullopt;
}

std::optional<LoadError> MemoryModule::copy_image(std::span<const std::uint8_t> data,
                                                  const GuestRegion& image) const {
    // Headers go to offset 0; the region's bounds check turns any write past its end into
    // copy_failed.
    if (!image.write(0, data.first(m_nt_headers.optional_header.size_of_headers))) {
        return LoadError::copy_failed;
    }
    for (const SectionHeader& section : m_section_headers) {
        // Copying stops at the first section whose virtual address is 0; sections after it are not
        // copied.
        if (section.virtual_address == 0) break;
        const auto raw = data.subspan(section.pointer_to_raw_data, section.size_of_raw_data);
        if (!image.write(section.virtual_address, raw)) return LoadError::copy_failed;
    }
    return std::nullopt;
}

std::optional<LoadError> MemoryModule::apply_relocations(const GuestRegion& image) const {
    if (!is_relocatable()) return std::nullopt;
    // Unsigned subtraction wraps, so adding delta moves values down as well as up. Based at
    // 0x10000000 but placed at 0x00010000, delta is 0xF0010000 and 0x10001234 becomes 0x00011234.
    const std::uint32_t delta = image.base() - m_nt_headers.optional_header.image_base;
    const DataDirectory& table = directory(kDirectoryBaseRelocation);
    const std::uint64_t table_end = std::uint64_t{table.virtual_address} + table.size;
    std::array<std::uint16_t, kEntriesPerRead> entries{};
    for (std::uint64_t offset = table.virtual_address; offset < table_end;) {
        // A block header that crosses the table's end counts as damage, as does an unreadable one.
        if (offset + sizeof(BaseRelocationBlock) > table_end) return LoadError::bad_relocations;
        const auto block = image.read_struct<BaseRelocationBlock>(offset);
        if (!block) return LoadError::bad_relocations;
        // A block with virtual address 0 ends the table early.
        if (block->virtual_address == 0) break;
        // The whole block must lie in the table and in the region before its entries are read.
        if (block->size_of_block < sizeof(BaseRelocationBlock) ||
            offset + block->size_of_block > table_end ||
            !image.contains(offset, block->size_of_block)) {
            return LoadError::bad_relocations;
        }
        // Entries are 16 bits each after the block header; an odd trailing byte is ignored.
        const std::uint64_t count = (block->size_of_block - sizeof(BaseRelocationBlock)) / 2;
        // Entries are read in chunks into one fixed buffer, so a large block needs no allocation.
        for (std::uint64_t first = 0; first < count; first += kEntriesPerRead) {
            const auto chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(kEntriesPerRead, count - first));
            const std::span entry_bytes(reinterpret_cast<std::uint8_t*>(entries.data()),
                                        chunk * sizeof(std::uint16_t));
            if (!image.read(offset + sizeof(BaseRelocationBlock) + first * 2, entry_bytes)) {
                return LoadError::bad_relocations;
            }
            for (const std::uint16_t entry : std::span(entries.data(), chunk)) {
                // The top four bits give the entry's type and the low twelve its offset from the
                // block's address; only one type is applied and the others are skipped.
                if ((entry >> 12) != kRelocationHighlow) continue;
                const std::uint64_t target =
                    std::uint64_t{block->virtual_address} + (entry & 0x0FFF);
                const auto value = image.read_u32(target);
                // Each target is read and written through the region, so a target outside the
                // image fails the load instead of touching other memory.
                if (!value || !image.write_u32(target, *value + delta)) {
                    return LoadError::bad_relocations;
                }
            }
        }
        offset += block->size_of_block;
    }
    return std::nullopt;
}

std::optional<LoadError> MemoryModule::resolve_imports(const GuestRegion& image) const {
    const DataDirectory& table = directory(kDirectoryImport);
    // An image without an import directory has nothing to resolve.
    if (table.virtual_address == 0) return std::nullopt;
    // The descriptor array ends at the first descriptor whose first_thunk is 0; an unreadable
    // descriptor fails the load.
    for (std::uint64_t offset = table.virtual_address;; offset += sizeof(ImportDescriptor)) {
        const auto descriptor = image.read_struct<ImportDescriptor>(offset);
        if (!descriptor) return LoadError::bad_imports;
        if (descriptor->first_thunk == 0) return std::nullopt;
        const auto library_name = image.read_text(descriptor->name, kMaxNameLength);
        if (!library_name) return LoadError::bad_imports;
        const std::uint32_t library = m_platform.find_library(*library_name);
        if (library == 0) return LoadError::library_not_found;

        // Slots are 32-bit and end at a 0 entry; each is overwritten in place with the address the
        // platform found.
        for (std::uint64_t slot = descriptor->first_thunk;; slot += 4) {
            const auto entry = image.read_u32(slot);
            if (!entry) return LoadError::bad_imports;
            if (*entry == 0) break;
            std::uint32_t routine = 0;
            if ((*entry & kImportByOrdinal) != 0) {
                // The ordinal is the entry's low 16 bits.
                routine =
                    m_platform.find_routine(library, static_cast<std::uint16_t>(*entry & 0xFFFF));
            } else {
                // The name follows a 16-bit hint.
                const auto name = image.read_text(std::uint64_t{*entry} + 2, kMaxNameLength);
                if (!name) return LoadError::bad_imports;
                routine = m_platform.find_routine(library, *name);
            }
            // A routine the platform cannot find stops the whole load, as a missing library does
            // above.
            if (routine == 0) return LoadError::routine_not_found;
            if (!image.write_u32(slot, routine)) return LoadError::bad_imports;
        }
    }
}

std::optional<LoadError> MemoryModule::start(const GuestRegion& image) const {
    // An image that is no DLL is mapped but not started.
    if (!is_dll()) return std::nullopt;
    const std::uint32_t entry_rva = m_nt_headers.optional_header.address_of_entry_point;
    // A DLL without an entry point has nothing to start; base + 0 is its headers.
    if (entry_rva == 0) return std::nullopt;
    if (entry_rva >= image.size()) return LoadError::bad_entry_point;
    const std::uint32_t entry = image.base() + entry_rva;
    // Attach and detach pass three arguments with the first and last set to 0.
    const std::array<std::uint32_t, 3> attach{0, kDllProcessAttach, 0};
    const auto answer = m_platform.call(entry, attach);
    // No answer means the routine did not run to its return; the region is then released without a
    // detach call.
    if (!answer) return LoadError::entry_faulted;
    if (*answer == 0) {
        const std::array<std::uint32_t, 3> detach{0, kDllProcessDetach, 0};
        // Detach follows a refusal and its own answer is ignored; the region is released when
        // map_and_start returns.
        m_platform.call(entry, detach);
        return LoadError::entry_refused;
    }
    return std::nullopt;
}

std::uint32_t MemoryModule::find_export(std::string_view name) const {
    const DataDirectory& table = directory(kDirectoryExport);
    // Nothing is exported from an unloaded module or from one without an export directory.
    if (m_base == 0 || table.size == 0) return 0;
    const GuestRegion image(m_platform, m_base, m_size);
    const auto exports = image.read_struct<ExportDirectory>(table.virtual_address);
    if (!exports) return 0;

    std::array<std::uint32_t, kNamesPerRead> names{};
    // Name pointers are read kNamesPerRead at a time and compared one by one, so the search is
    // linear in the number of names.
    for (std::uint64_t first = 0; first < exports->number_of_names; first += kNamesPerRead) {
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(kNamesPerRead, exports->number_of_names - first));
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
            // The ordinal table holds 16-bit little-endian indexes into the function table,
            // bounded here by number_of_functions.
            const std::uint32_t k = ordinal_bytes[0] | (ordinal_bytes[1] << 8);
            if (k >= exports->number_of_functions) return 0;
            const auto function =
                image.read_u32(std::uint64_t{exports->address_of_functions} + std::uint64_t{k} * 4);
            // Function entries are image-relative, so the base is added.
            return function ? m_base + *function : 0;
        }
    }
    return 0;
}

void MemoryModule::unload() {
    if (m_base == 0) return;
    const std::uint32_t entry_rva = m_nt_headers.optional_header.address_of_entry_point;
    // Detach is sent only for a DLL whose entry lies inside the image, as start required; its
    // answer is ignored and the region is released regardless.
    if (is_dll() && entry_rva != 0 && entry_rva < m_size) {
        const std::array<std::uint32_t, 3> detach{0, kDllProcessDetach, 0};
        m_platform.call(m_base + entry_rva, detach);
    }
    m_platform.release(m_base);
    m_base = 0;
    m_size = 0;
}

std::uint32_t MemoryModule::entry_address() const {
    // With an entry RVA of 0 this is the base itself.
    return m_base == 0 ? 0 : m_base + m_nt_headers.optional_header.address_of_entry_point;
}

// An image counts as relocatable when its relocation directory is non-empty.
bool MemoryModule::is_relocatable() const { return directory(kDirectoryBaseRelocation).size > 0; }

bool MemoryModule::is_dll() const {
    return (m_nt_headers.file_header.characteristics & kFileDll) != 0;
}

// Called here only with the kDirectory index constants.
const DataDirectory& MemoryModule::directory(std::uint32_t index) const {
    return m_nt_headers.optional_header.data_directory[index];
}

}  // namespace vardelle::skin
