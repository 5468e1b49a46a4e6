/*
 * Writes import, export and relocation tables into a SectionBytes for the loader's tests. Each
 * function takes the section's RVA and the table's RVA and writes at their difference inside the
 * section. It stores RVAs in the table's fields and answers the directory RVA and size to pass to
 * PeImageBuilder::directory.
 */
#include "pe_tables.h"

namespace vardelle::skin::test_support {

ImportLayout write_imports(SectionBytes& section, std::uint32_t section_rva, std::uint32_t rva,
                           const std::vector<ImportLibrary>& libraries) {
    ImportLayout layout;
    // Section offset of the table; the fields written below hold RVAs, which are this offset plus
    // section_rva.
    const std::uint32_t descriptors = rva - section_rva;
    // Descriptors with a zero one after them, then per library its slots and names.
    std::uint32_t next = descriptors + 20 * static_cast<std::uint32_t>(libraries.size() + 1);
    // Only the terminating descriptor's slot field is written explicitly; its other fields keep
    // whatever the section holds.
    section.put_u32(next - 20 + 16, 0);
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const ImportLibrary& library = libraries[i];
        const std::uint32_t descriptor = descriptors + 20 * static_cast<std::uint32_t>(i);
        const std::uint32_t slots = next;
        // Reserves one 4-byte slot per entry plus a zero slot ending the list, before any name is
        // placed after them.
        next += 4 * static_cast<std::uint32_t>(library.entries.size() + 1);
        section.put_u32(slots + 4 * static_cast<std::uint32_t>(library.entries.size()), 0);
        std::vector<std::uint32_t> slot_rvas;
        for (std::size_t e = 0; e < library.entries.size(); ++e) {
            const ImportEntry& entry = library.entries[e];
            const std::uint32_t slot = slots + 4 * static_cast<std::uint32_t>(e);
            // An ordinal entry is stored in the slot as given. Otherwise the slot points to a
            // 2-byte hint and a NUL-terminated name, so "abc" takes 6 bytes.
            if (entry.ordinal_entry != 0) {
                section.put_u32(slot, entry.ordinal_entry);
            } else {
                section.put_u16(next, 0);  // hint
                section.put_text(next + 2, entry.name);
                section.put_u32(slot, section_rva + next);
                next += 2 + static_cast<std::uint32_t>(entry.name.size()) + 1;
            }
            slot_rvas.push_back(section_rva + slot);
        }
        section.put_text(next, library.name);
        // Field 12 takes the library name's RVA and field 16 the slot list's RVA; the descriptor's
        // other fields are not written.
        section.put_u32(descriptor + 12, section_rva + next);
        next += static_cast<std::uint32_t>(library.name.size()) + 1;
        section.put_u32(descriptor + 16, section_rva + slots);
        layout.slot_rvas.push_back(std::move(slot_rvas));
    }
    // The size covers the terminator too: two libraries give 60 bytes.
    layout.directory = {rva, 20 * static_cast<std::uint32_t>(libraries.size() + 1)};
    return layout;
}

DirectoryEntry write_exports(SectionBytes& section, std::uint32_t section_rva, std::uint32_t rva,
                             const std::vector<ExportEntry>& entries,
                             const ExportOptions& options) {
    const std::uint32_t directory = rva - section_rva;
    const auto count = static_cast<std::uint32_t>(entries.size());
    // Layout: a 40-byte directory, then function RVAs, name RVAs and 16-bit ordinals, one of each
    // per entry, then the names. Three entries put the names at directory + 70.
    const std::uint32_t functions = directory + 40;
    const std::uint32_t names = functions + 4 * count;
    const std::uint32_t ordinals = names + 4 * count;
    std::uint32_t next = ordinals + 2 * count;

    section.put_u32(directory + 16, 1);  // ordinal base
    // The overrides let these counts disagree with the arrays actually written.
    section.put_u32(directory + 20, options.number_of_functions.value_or(count));
    section.put_u32(directory + 24, options.number_of_names.value_or(count));
    section.put_u32(directory + 28, section_rva + functions);
    section.put_u32(directory + 32, section_rva + names);
    section.put_u32(directory + 36, section_rva + ordinals);
    for (std::uint32_t i = 0; i < count; ++i) {
        section.put_u32(functions + 4 * i, entries[i].function_rva);
        section.put_u32(names + 4 * i, section_rva + next);
        // name_ordinals replaces the ordinal for the indices it covers; later entries keep their
        // own index.
        section.put_u16(ordinals + 2 * i, i < options.name_ordinals.size()
                                              ? options.name_ordinals[i]
                                              : static_cast<std::uint16_t>(i));
        section.put_text(next, entries[i].name);
        next += static_cast<std::uint32_t>(entries[i].name.size()) + 1;
    }
    // The size runs from the directory to the end of the last name.
    return {rva, next - directory};
}

DirectoryEntry write_relocations(SectionBytes& section, std::uint32_t section_rva,
                                 std::uint32_t rva, const std::vector<RelocationBlock>& blocks) {
    const std::uint32_t start = rva - section_rva;
    std::uint32_t offset = start;
    for (const RelocationBlock& block : blocks) {
        // A block's natural size is an 8-byte header plus 2 bytes per entry, so 3 entries give 14.
        const auto natural = 8 + 2 * static_cast<std::uint32_t>(block.entries.size());
        section.put_u32(offset, block.page_rva);
        section.put_u32(offset + 4, block.size_of_block.value_or(natural));
        for (std::size_t i = 0; i < block.entries.size(); ++i) {
            section.put_u16(offset + 8 + 2 * static_cast<std::uint32_t>(i), block.entries[i]);
        }
        // The next block follows the entries actually written, even when size_of_block was
        // overridden.
        offset += natural;
    }
    return {rva, offset - start};
}

}  // namespace vardelle::skin::test_support
