/*
 * Assembles the loader tests' standard DLL from hand-written sections. The import table is laid
 * out first, because the code embeds the absolute addresses of its slots. Code, data, exports and
 * relocations then go into their own SectionBytes, which are handed to a PeImageBuilder together
 * with their directory entries. test_dll turns that builder into bytes, and test_host_module
 * supplies the routines the imports resolve to.
 */
#include "test_images.h"

#include "pe_tables.h"
#include "section_bytes.h"

namespace vardelle::skin::test_support {

namespace {

// RVA of the first byte of .text; code addresses below are RVAs, and subtracting this turns them
// into offsets in the text section.
constexpr std::uint32_t kTextRva = 0x1000;
constexpr std::uint32_t kExportRva = 0x4000;

void put_code(SectionBytes& text, std::uint32_t rva, std::vector<std::uint8_t> code) {
    text.put_bytes(rva - kTextRva, code);
}

}  // namespace

PeImageBuilder test_dll_builder(const TestDllOptions& options) {
    const std::uint32_t base = options.image_base;

    SectionBytes idata;
    // The table starts at the section's first byte. The third entry is imported by ordinal with an
    // empty name; its raw entry has the top bit set and 7 in its low 16 bits, matching the host's
    // ordinal 7.
    const ImportLayout imports =
        write_imports(idata, kImportRva, kImportRva,
                      {{options.host_library,
                        {{options.record_name, 0}, {"add", 0}, {"", kSevenOrdinalEntry}}}});
    // Slot RVAs plus the base give the absolute addresses the indirect calls below read. Each one
    // is also listed in the relocation blocks, so a moved image gets them patched.
    const std::uint32_t record_slot = base + imports.slot_rvas[0][0];
    const std::uint32_t add_slot = base + imports.slot_rvas[0][1];
    const std::uint32_t seven_slot = base + imports.slot_rvas[0][2];

    SectionBytes text;
    // Entry: push [esp+8]; call [record]; mov eax, answer; ret 12
    put_code(text, 0x1000, {0xFF, 0x74, 0x24, 0x08, 0xFF, 0x15});
    // Fills the 32-bit operand of the FF 15 at 0x1004, so the call reads through the record slot.
    text.put_u32(0x1006 - kTextRva, record_slot);
    text.put_u8(0x100A - kTextRva, 0xB8);
    text.put_u32(0x100B - kTextRva, options.entry_answer);
    put_code(text, 0x100F, {0xC2, 0x0C, 0x00});
    // answer: mov eax, 42; ret
    put_code(text, 0x1020, {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});
    // base_of_data: mov eax, [base + 0x2000]; ret
    text.put_u8(0x1030 - kTextRva, 0xA1);
    text.put_u32(0x1031 - kTextRva, base + kDataRva);
    text.put_u8(0x1035 - kTextRva, 0xC3);
    // call_host: push [esp+8]; push [esp+8]; call [add]; ret 8
    put_code(text, 0x1040, {0xFF, 0x74, 0x24, 0x08, 0xFF, 0x74, 0x24, 0x08, 0xFF, 0x15});
    text.put_u32(0x104A - kTextRva, add_slot);
    put_code(text, 0x104E, {0xC2, 0x08, 0x00});
    // call_seven: call [seven]; ret
    put_code(text, 0x1050, {0xFF, 0x15});
    text.put_u32(0x1052 - kTextRva, seven_slot);
    put_code(text, 0x1056, {0xC3});

    SectionBytes data;
    // The word at 0x2000 holds the absolute address of 0x2008; base_of_data returns it, relocated
    // when the image moves.
    data.put_u32(0, base + kDataRva + 8);
    data.put_u32(kUntouchedRva - kDataRva, base + 0x100);
    data.put_u32(8, 0x600DF00D);

    SectionBytes edata;
    // Names stay in ascending order, as write_exports requires.
    const DirectoryEntry exports = write_exports(edata, kExportRva, kExportRva,
                                                 {{"answer", 0x1020},
                                                  {"base_of_data", 0x1030},
                                                  {"call_host", 0x1040},
                                                  {"call_seven", 0x1050}});

    // The first block ends with a type-0 entry that points at a value shaped like an address.
    SectionBytes reloc;
    // The page 0x1000 entries patch 0x1006, 0x1031, 0x104A and 0x1052, the four absolute addresses
    // written into the code. The page 0x2000 block patches the pointer at 0x2000 and ends with a
    // type-0 entry for 0x2004, whose base + 0x100 must stay unchanged.
    const DirectoryEntry relocations = write_relocations(
        reloc, kRelocationRva, kRelocationRva,
        options.relocation_blocks.value_or(std::vector<RelocationBlock>{
            {kDataRva, {highlow(0x000), absolute(kUntouchedRva - kDataRva)}},
            {kTextRva, {highlow(0x006), highlow(0x031), highlow(0x04A), highlow(0x052)}}}));

    PeImageBuilder builder;
    // Directory 1 holds the imports and directory 0 the exports. The two characteristics values
    // differ only in 0x2000, which is set when options.dll is true.
    builder.image_base(base)
        .characteristics(options.dll ? 0x2102 : 0x0102)
        .entry_point(options.entry_rva)
        .section({".text", kTextRva, 0, text.bytes()})
        .section({".data", kDataRva, 0x100, data.bytes()})
        .section({".idata", kImportRva, 0, idata.bytes()})
        .section({".edata", kExportRva, 0, edata.bytes()})
        .directory(1, imports.directory.rva, imports.directory.size)
        .directory(0, exports.rva, exports.size);
    // Without relocations, the .reloc section and directory 5 are left out.
    // relocation_directory_size can state a size other than the table's real one.
    if (options.relocations) {
        builder.section({".reloc", kRelocationRva, 0, reloc.bytes()})
            .directory(5, relocations.rva,
                       options.relocation_directory_size.value_or(relocations.size));
    }
    return builder;
}

std::vector<std::uint8_t> test_dll(const TestDllOptions& options) {
    return test_dll_builder(options).build();
}

// reasons may be null, in which case record only answers 0. The pointer itself is captured, so the
// vector must outlive any call into the module.
HostModule test_host_module(std::vector<std::uint32_t>* reasons) {
    return HostModule{
        .name = "TEST_HOST.DLL",
        .routines = {
            {.name = "record",
             .argument_count = 1,
             .body = [reasons](const GuestCall& call) -> std::uint32_t {
                 if (reasons != nullptr) reasons->push_back(call.argument(0));
                 return 0;
             }},
            {.name = "add",
             .argument_count = 2,
             .body = [](const GuestCall& call) { return call.argument(0) + call.argument(1); }},
            {.name = "seven",
             .ordinal = 7,
             .body = [](const GuestCall&) -> std::uint32_t { return 7; }},
        }};
}

}  // namespace vardelle::skin::test_support
