/*
 * Drives MemoryModule against a real EmulatedHost, using the standard test DLL and damaged
 * variants of it. Successful loads check the choice of base, relocation, import linking, and the
 * entry calls that the host's record routine logs into reasons. Parameterized tables check that
 * each refused image reports its expected LoadError and leaves nothing reserved. A platform
 * wrapper makes one write fail, to cover copy failures at each stage. Every test gets a fresh host
 * and module.
 */
#include "skin/loader/memory_module.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "pe_image_builder.h"
#include "pe_tables.h"
#include "section_bytes.h"
#include "skin/emulator/emulated_host.h"
#include "skin/loader/call_address.h"
#include "test_images.h"

namespace vardelle::skin {
namespace {

using test_support::PeImageBuilder;
using test_support::RelocationBlock;
using test_support::SectionBytes;
using test_support::test_dll;
using test_support::test_dll_builder;
using test_support::kTestImageBase;
using test_support::TestDllOptions;

// A failed read is reported as a non-fatal expectation naming the address in hex, and the
// zero-initialized bytes then yield 0.
std::uint32_t read_u32(ModulePlatform& platform, std::uint32_t address) {
    std::array<std::uint8_t, 4> bytes{};
    EXPECT_TRUE(platform.read(address, bytes)) << std::hex << address;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4);
    return value;
}

// There is no bounds check: offset + 4 must lie within bytes.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Where the raw data of section `index` ends in the file.
std::size_t raw_end(const PeImageBuilder& builder, const std::vector<std::uint8_t>& bytes,
                    std::size_t index) {
    // Section headers are 40 bytes each. At +16 sits SizeOfRawData and at +20 PointerToRawData, so
    // their sum is the file offset where the section's raw data ends.
    const std::size_t entry = builder.section_table_offset() + 40 * index;
    return get_u32(bytes, entry + 20) + get_u32(bytes, entry + 16);
}

// Members are built in declaration order: reasons comes before the host whose record routine
// appends to it, and the host before the module built on it. They are destroyed in reverse order.
class MemoryModuleTest : public ::testing::Test {
protected:
    std::vector<std::uint32_t> reasons;
    EmulatedHost host{{test_support::test_host_module(&reasons)}};
    MemoryModule module{host};
};

TEST_F(MemoryModuleTest, LoadsAtItsBaseLinksAndStarts) {
    const auto loaded = module.try_load(test_dll());
    ASSERT_TRUE(loaded) << load_error_name(loaded.error());
    const std::uint32_t base = module.base_address();
    EXPECT_EQ(base, kTestImageBase);
    EXPECT_EQ(module.entry_address(), base + 0x1000);
    // Loading makes exactly one entry call, and it carries the attach reason.
    EXPECT_EQ(reasons, std::vector<std::uint32_t>{kDllProcessAttach});

    EXPECT_EQ(call_address(host, module.find_export("answer")), 42u);
    // Loaded at its preferred base, the pointer at 0x2000 already holds base + 0x2008 without
    // patching.
    EXPECT_EQ(call_address(host, module.find_export("base_of_data")), base + 0x2008);
    // call_host forwards both arguments to the host's add, so 5 + 37 gives 42.
    EXPECT_EQ(call_address(host, module.find_export("call_host"), 5, 37), 42u);
    EXPECT_EQ(call_address(host, module.find_export("call_seven")), 7u);
    // The mapped headers keep the preferred base.
    EXPECT_EQ(read_u32(host, base + 0x40 + 24 + 28), kTestImageBase);
}

TEST_F(MemoryModuleTest, RelocatesWhenItsBaseIsTaken) {
    // Taking 0x10000 bytes at the preferred base forces the loader to pick another address and
    // apply the relocation blocks.
    ASSERT_EQ(host.reserve(kTestImageBase, 0x10000), kTestImageBase);
    const auto loaded = module.try_load(test_dll());
    ASSERT_TRUE(loaded) << load_error_name(loaded.error());
    const std::uint32_t base = module.base_address();
    ASSERT_NE(base, kTestImageBase);
    ASSERT_NE(base, 0u);

    EXPECT_EQ(reasons, std::vector<std::uint32_t>{kDllProcessAttach});
    // The HIGHLOW entry added the distance between the new base and kTestImageBase to the stored
    // pointer.
    EXPECT_EQ(read_u32(host, base + test_support::kDataRva), base + 0x2008);
    // The type-0 entry that ends the first block changed nothing; the next block was applied.
    EXPECT_EQ(read_u32(host, base + test_support::kUntouchedRva), kTestImageBase + 0x100);
    EXPECT_EQ(call_address(host, module.find_export("base_of_data")), base + 0x2008);
    // The call [add] operand was relocated too; 0xFFFFFFFF + 2 wraps to 1 in 32 bits.
    EXPECT_EQ(call_address(host, module.find_export("call_host"), 0xFFFFFFFF, 2), 1u);
}

TEST_F(MemoryModuleTest, ResolvesImportsByNameAndByTheLowBitsOfAnOrdinal) {
    ASSERT_TRUE(module.load(test_dll()));
    const std::uint32_t library = host.find_library("test_host.dll");
    ASSERT_NE(library, 0u);
    // Slots +0, +4 and +8 hold record, add and the ordinal import, in the order test_dll_builder
    // lists them; +12 is the zero that ends the list.
    const std::uint32_t slots = module.base_address() + test_support::kImportRva + 40;
    EXPECT_EQ(read_u32(host, slots), host.find_routine(library, "record"));
    EXPECT_EQ(read_u32(host, slots + 4), host.find_routine(library, "add"));
    // The raw entry 0x8ABC0007 is resolved through its low 16 bits, as ordinal 7.
    EXPECT_EQ(read_u32(host, slots + 8), host.find_routine(library, std::uint16_t{7}));
    EXPECT_EQ(read_u32(host, slots + 12), 0u);
    // Guards against both sides being 0, which would happen if the ordinal lookup failed.
    EXPECT_NE(read_u32(host, slots + 8), 0u);
}

// image is a factory, so each of the test's two load attempts gets fresh bytes.
// preferred_base_taken reserves the base first, so that relocation checks are reached.
struct RefusedCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> image;
    LoadError expected;
    bool preferred_base_taken = false;
};

// Applies a byte-level change to a standard DLL built with options.
std::vector<std::uint8_t> damaged(std::function<void(std::vector<std::uint8_t>&)> change,
                                  TestDllOptions options = {}) {
    auto bytes = test_dll(options);
    change(bytes);
    return bytes;
}

// File offset of the NT headers as PeImageBuilder places them. test_dll_builder never changes it,
// so it matches the standard DLL.
const std::uint32_t nt = PeImageBuilder().nt_offset();

const RefusedCase refused_cases[] = {
    {"SixtyThreeBytes", [] { return damaged([](auto& b) { b.resize(63); }); }, LoadError::too_short},
    {"NoMz", [] { return damaged([](auto& b) { b[0] = 'X'; }); }, LoadError::no_dos_signature},
    {"NtHeadersEndPastTheData",
     [] {
         // Sets e_lfanew at offset 60. A PE32 signature, file header and 224-byte optional header
         // span 248 bytes, so starting 247 bytes before the end leaves them one byte short.
         return damaged(
             [](auto& b) { put_u32(b, 60, static_cast<std::uint32_t>(b.size()) - 247); });
     },
     LoadError::nt_headers_past_data},
    {"NegativeNtOffset", [] { return damaged([](auto& b) { put_u32(b, 60, 0x80000000); }); },
     LoadError::nt_headers_past_data},
    {"NoPeSignature", [] { return damaged([](auto& b) { b[nt + 1] = 'X'; }); },
     LoadError::no_nt_signature},
    {"NotExecutable", [] { return test_dll_builder().characteristics(0x2100).build(); },
     LoadError::not_executable},
    {"SixtyFourBitOptionalHeader",
     [] { return test_dll_builder().size_of_optional_header(240).build(); }, LoadError::not_pe32},
    {"SectionTablePastTheData",
     [] {
         // Forty section headers are claimed but only one is written, so the table would run past
         // the built bytes.
         return PeImageBuilder()
             .section({".bss", 0x1000, 0x1000, {}})
             .number_of_sections(40)
             .build();
     },
     LoadError::section_table_past_data},
    {"LastSectionOneBytePast",
     [] {
         // Section 4 is .reloc, the last of the five sections test_dll_builder adds. Cutting its
         // raw data one byte short must be refused, while the exact end is accepted in a later
         // test.
         const auto builder = test_dll_builder();
         auto bytes = builder.build();
         bytes.resize(raw_end(builder, bytes, 4) - 1);
         return bytes;
     },
     LoadError::section_past_data},
    {"HeadersPastTheData", [] { return test_dll_builder().size_of_headers(0x100000).build(); },
     LoadError::headers_past_data},
    {"SectionAlignmentZero", [] { return test_dll_builder().section_alignment(0).build(); },
     LoadError::bad_image_size},
    {"ImageBeyondFourGigabytes",
     [] {
         // 0xFFFFF000 + 0x2000 exceeds 32 bits, so the image size cannot be expressed.
         return test_dll_builder().section({".far", 0xFFFFF000, 0x2000, {}}).build();
     },
     LoadError::bad_image_size},
    {"ImageLargerThanTheHostGives",
     [] {
         return test_dll_builder().section({".big", 0x6000, 0x4000000, {}}).build();
     },
     LoadError::no_memory},
    {"AwayFromItsBaseWithoutRelocations", [] { return test_dll({.relocations = false}); },
     LoadError::not_relocatable, true},
    {"RelocationBlockPastTheTable", [] { return test_dll({.relocation_directory_size = 10}); },
     LoadError::bad_relocations, true},
    {"RelocationBlockBelowEightBytes",
     [] {
         // The first block claims size 4, less than its own 8-byte header; a valid block follows
         // it.
         return test_dll({.relocation_blocks = std::vector<RelocationBlock>{
                              {test_support::kDataRva, {}, 4}, {test_support::kDataRva, {}}}});
     },
     LoadError::bad_relocations, true},
    {"RelocationBlockOfSizeZero",
     [] {
         // A zero-size block would not advance the walk to the next block.
         return test_dll({.relocation_blocks = std::vector<RelocationBlock>{
                              {test_support::kDataRva, {}, 0}, {test_support::kDataRva, {}}}});
     },
     LoadError::bad_relocations, true},
    {"RelocationBlockLargerThanTheImage",
     [] {
         // The block and the directory both claim 0xFFFFFFF0 bytes, so only the block's size
         // compared with the image can refuse it.
         return test_dll(
             {.relocation_blocks =
                  std::vector<RelocationBlock>{{test_support::kDataRva, {}, 0xFFFFFFF0}},
              .relocation_directory_size = 0xFFFFFFF0});
     },
     LoadError::bad_relocations, true},
    {"RelocationTargetOutsideTheImage",
     [] {
         // Page 0x7FFFF000 plus offset 0xFFE lies far past the image's end.
         return test_dll({.relocation_blocks = std::vector<RelocationBlock>{
                              {0x7FFFF000, {test_support::highlow(0xFFE)}}}});
     },
     LoadError::bad_relocations, true},
    {"UnknownLibrary", [] { return test_dll({.host_library = "missing.dll"}); },
     LoadError::library_not_found},
    {"RoutineNameInOtherLetterCase", [] { return test_dll({.record_name = "Record"}); },
     LoadError::routine_not_found},
    {"UnknownOrdinal",
     [] {
         // The import table's file offset is the PointerToRawData (+20) of the third section
         // header. Raw entry 0x80000008 asks for ordinal 8, which the host does not have.
         return damaged([](auto& b) {
             // The ordinal entry is the third slot of the import table's first library.
             const std::size_t idata =
                 get_u32(b, PeImageBuilder().section_table_offset() + 2 * 40 + 20);
             put_u32(b, idata + 40 + 8, 0x80000008);
         });
     },
     LoadError::routine_not_found},
    {"ImportNameRunsOffTheImage",
     [] {
         return damaged([](auto& b) {
             const std::size_t idata =
                 get_u32(b, PeImageBuilder().section_table_offset() + 2 * 40 + 20);
             put_u32(b, idata + 40, 0x5FFE);  // the hint fits, the name starts at the image's end
         });
     },
     LoadError::bad_imports},
    {"EntryPointOutsideTheImage", [] { return test_dll({.entry_rva = 0x900000}); },
     LoadError::bad_entry_point},
};

class RefusedImageTest : public MemoryModuleTest,
                         public ::testing::WithParamInterface<RefusedCase> {};

// Each case is loaded twice, through try_load and through load, and both must fail. taken accounts
// for the test's own reservation, so reserved_bytes shows the loader released everything it took.
TEST_P(RefusedImageTest, IsRefusedWithNothingMapped) {
    const RefusedCase& c = GetParam();
    std::uint64_t taken = 0;
    if (c.preferred_base_taken) {
        ASSERT_EQ(host.reserve(kTestImageBase, 0x10000), kTestImageBase);
        taken = 0x10000;
    }
    const auto loaded = module.try_load(c.image());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.expected) << "got: " << load_error_name(loaded.error());
    EXPECT_FALSE(module.load(c.image()));
    EXPECT_EQ(module.base_address(), 0u);
    EXPECT_EQ(module.entry_address(), 0u);
    EXPECT_EQ(module.find_export("answer"), 0u);
    EXPECT_EQ(host.reserved_bytes(), taken);
    // Refused images must fail before any entry call.
    EXPECT_TRUE(reasons.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedImageTest, ::testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The emulated host's memory, except that a write touching one address fails, as it
// would on memory the platform cannot write.
class WriteRefusingPlatform final : public ModulePlatform {
public:
    WriteRefusingPlatform(EmulatedHost& host, std::uint32_t refused)
        : m_host(host), m_refused(refused) {}

    std::uint32_t reserve(std::uint32_t preferred, std::uint32_t size) override {
        return m_host.reserve(preferred, size);
    }
    void release(std::uint32_t region) override { m_host.release(region); }
    bool read(std::uint32_t address, std::span<std::uint8_t> bytes) override {
        return m_host.read(address, bytes);
    }
    bool write(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
        // True when address <= refused < address + size, written this way to avoid overflow in
        // address + size. Example: address 0x10000000 with 0x1000 bytes and refused 0x10000040
        // gives 0x40 < 0x1000, so the write is refused.
        if (address <= m_refused && m_refused - address < bytes.size()) return false;
        return m_host.write(address, bytes);
    }
    std::uint32_t find_library(std::string_view name) override { return m_host.find_library(name); }
    std::uint32_t find_routine(std::uint32_t library, std::string_view name) override {
        return m_host.find_routine(library, name);
    }
    std::uint32_t find_routine(std::uint32_t library, std::uint16_t ordinal) override {
        return m_host.find_routine(library, ordinal);
    }
    std::optional<std::uint32_t> call(std::uint32_t address,
                                      std::span<const std::uint32_t> arguments) override {
        return m_host.call(address, arguments);
    }
    std::uint32_t address_of(std::span<const std::uint8_t> constant) override {
        return m_host.address_of(constant);
    }

private:
    EmulatedHost& m_host;
    std::uint32_t m_refused;
};

struct CopyFailureCase {
    const char* name;
    std::uint32_t refused_rva;
};

// Gives gtest a readable name for the parameter in failure messages.
void PrintTo(const CopyFailureCase& c, std::ostream* os) { *os << c.name; }

class CopyFailureTest : public MemoryModuleTest,
                        public ::testing::WithParamInterface<CopyFailureCase> {};

TEST_P(CopyFailureTest, IsReportedAsACopyFailureWithTheRegionReleased) {
    // The refused address assumes the module lands at kTestImageBase, which is free in a fresh
    // host.
    WriteRefusingPlatform platform(host, kTestImageBase + GetParam().refused_rva);
    MemoryModule refused(platform);
    const auto loaded = refused.try_load(test_dll());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), LoadError::copy_failed) << "got: " << load_error_name(loaded.error());
    EXPECT_FALSE(refused.load(test_dll()));
    EXPECT_EQ(refused.base_address(), 0u);
    // Checked on the shared host, so this shows the region reserved through the wrapper was
    // released.
    EXPECT_EQ(host.reserved_bytes(), 0u);
    EXPECT_TRUE(reasons.empty());
}

// The headers at 0x40, the first section at 0x1000 and .reloc at 0x5000, so a failing write is
// covered at each stage of the copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFailureTest,
    ::testing::Values(CopyFailureCase{"Headers", 0x40}, CopyFailureCase{"FirstSection", 0x1000},
                      CopyFailureCase{"LastSection", test_support::kRelocationRva}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryModuleTest, LastSectionEndingExactlyAtTheDataEndIsAccepted) {
    const auto builder = test_dll_builder();
    auto bytes = builder.build();
    // The file ends exactly where the last section's raw data ends, with no trailing bytes.
    bytes.resize(raw_end(builder, bytes, 4));
    const auto loaded = module.try_load(bytes);
    EXPECT_TRUE(loaded) << load_error_name(loaded.error());
}

TEST_F(MemoryModuleTest, SecondLoadFailsAndKeepsTheFirstImage) {
    ASSERT_TRUE(module.load(test_dll()));
    const std::uint32_t base = module.base_address();
    // The second image differs in its base and its entry point.
    const auto second = test_dll({.image_base = 0x20000000, .entry_rva = 0});
    const auto loaded = module.try_load(second);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), LoadError::already_loaded);
    EXPECT_FALSE(module.load(second));
    EXPECT_EQ(module.base_address(), base);
    // The first image's headers are still the ones the module reads.
    EXPECT_EQ(module.entry_address(), base + 0x1000);
    EXPECT_EQ(read_u32(host, base + 0x40 + 24 + 28), kTestImageBase);
    EXPECT_EQ(call_address(host, module.find_export("answer")), 42u);
    // Only the first load's attach reached the entry routine.
    EXPECT_EQ(reasons.size(), 1u);
}

TEST_F(MemoryModuleTest, EntryRoutineAnsweringZeroSeesAttachThenDetach) {
    const auto loaded = module.try_load(test_dll({.entry_answer = 0}));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), LoadError::entry_refused);
    // The refusing entry routine is sent detach before the image is released.
    EXPECT_EQ(reasons, (std::vector<std::uint32_t>{kDllProcessAttach, kDllProcessDetach}));
    EXPECT_EQ(module.base_address(), 0u);
    EXPECT_EQ(host.reserved_bytes(), 0u);
}

TEST_F(MemoryModuleTest, RefusedLibraryLeavesNoCodeBehindAtItsAddress) {
    const auto refused = module.try_load(test_dll({.entry_answer = 0}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), LoadError::entry_refused);
    EXPECT_EQ(host.reserved_bytes(), 0u);
    // The same address again, with an entry routine that accepts: the load only succeeds
    // when that routine runs, not the refusing one translated there before.
    const auto accepted = module.try_load(test_dll({.entry_answer = 1}));
    ASSERT_TRUE(accepted) << load_error_name(accepted.error());
    EXPECT_EQ(module.base_address(), kTestImageBase);
    EXPECT_EQ(reasons, (std::vector<std::uint32_t>{kDllProcessAttach, kDllProcessDetach,
                                                   kDllProcessAttach}));
    EXPECT_EQ(call_address(host, module.find_export("answer")), 42u);
}

TEST_F(MemoryModuleTest, ImageThatIsNoDllIsNotStarted) {
    // Without the DLL bit the entry routine is never called, neither on load nor on unload.
    ASSERT_TRUE(module.load(test_dll({.dll = false})));
    EXPECT_TRUE(reasons.empty());
    module.unload();
    EXPECT_TRUE(reasons.empty());
}

TEST_F(MemoryModuleTest, DllWithoutEntryPointLoadsWithoutRunningItsHeaders) {
    ASSERT_TRUE(module.load(test_dll({.entry_rva = 0})));
    EXPECT_TRUE(reasons.empty());
    // With entry_rva 0 the entry address equals the base.
    EXPECT_EQ(module.entry_address(), module.base_address());
    EXPECT_EQ(call_address(host, module.find_export("answer")), 42u);
}

TEST_F(MemoryModuleTest, UnloadDetachesReleasesAndAllowsLoadingAgain) {
    ASSERT_TRUE(module.load(test_dll()));
    module.unload();
    EXPECT_EQ(reasons, (std::vector<std::uint32_t>{kDllProcessAttach, kDllProcessDetach}));
    EXPECT_EQ(module.base_address(), 0u);
    EXPECT_EQ(module.find_export("answer"), 0u);
    EXPECT_EQ(host.reserved_bytes(), 0u);
    // A second unload is a no-op and sends no further detach.
    module.unload();
    EXPECT_EQ(reasons.size(), 2u);
    ASSERT_TRUE(module.load(test_dll()));
    EXPECT_EQ(module.base_address(), kTestImageBase);
}

TEST_F(MemoryModuleTest, SectionWithAddressZeroStopsTheCopy) {
    const std::vector<std::uint8_t> early(16, 0x11);
    const std::vector<std::uint8_t> late(16, 0xAB);
    auto image = [&](bool with_zero_section) {
        PeImageBuilder builder;
        builder.characteristics(0x0102).section({".early", 0x1000, 0, early});
        if (with_zero_section)
            builder.section({".zero", 0, 0, std::vector<std::uint8_t>(16, 0x22)});
        return builder.section({".late", 0x3000, 0, late}).build();
    };
    // Control case: without the zero section, .late is copied.
    ASSERT_TRUE(module.load(image(false)));
    EXPECT_EQ(read_u32(host, module.base_address() + 0x3000), 0xABABABABu);
    module.unload();

    ASSERT_TRUE(module.load(image(true)));
    EXPECT_EQ(read_u32(host, module.base_address() + 0x1000), 0x11111111u);
    // Once a section at RVA 0 is met, the sections after it are not copied, so .late reads as
    // zero.
    EXPECT_EQ(read_u32(host, module.base_address() + 0x3000), 0u);
}

TEST_F(MemoryModuleTest, MemoryPastTheRawDataIsZeroEvenWhereItWasUsedBefore) {
    // Fills the future .data area with 0xEE and releases it. A zero read afterwards at 0x2010 or
    // 0x20FC, past the 12 raw bytes of .data, then shows that memory was cleared on the new load.
    const std::uint32_t region = host.reserve(kTestImageBase, 0x6000);
    ASSERT_EQ(region, kTestImageBase);
    ASSERT_TRUE(host.write(region + 0x2000, std::vector<std::uint8_t>(0x1000, 0xEE)));
    host.release(region);
    ASSERT_TRUE(module.load(test_dll()));
    EXPECT_EQ(read_u32(host, kTestImageBase + 0x2010), 0u);
    EXPECT_EQ(read_u32(host, kTestImageBase + 0x20FC), 0u);
}

struct ExportCase {
    const char* name;
    const char* lookup;
    std::uint32_t expected_rva;  // 0: not found
};

class FindExportTest : public MemoryModuleTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(FindExportTest, FindsExactNamesOnly) {
    const ExportCase& c = GetParam();
    // An unloaded module answers 0 for every name.
    EXPECT_EQ(module.find_export(c.lookup), 0u) << "before load";
    ASSERT_TRUE(module.load(test_dll()));
    // Found exports are absolute addresses: the base plus the function's RVA.
    const std::uint32_t expected = c.expected_rva ? module.base_address() + c.expected_rva : 0;
    EXPECT_EQ(module.find_export(c.lookup), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindExportTest,
                         ::testing::Values(ExportCase{"First", "answer", 0x1020},
                                           ExportCase{"Last", "call_seven", 0x1050},
                                           ExportCase{"OtherLetterCase", "Answer", 0},
                                           ExportCase{"Prefix", "answe", 0},
                                           ExportCase{"Longer", "answers", 0},
                                           ExportCase{"Unknown", "SkinH_AttachRes", 0},
                                           ExportCase{"Empty", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// An image with only an export table, for exports no linker would write.
std::vector<std::uint8_t> export_image(const test_support::ExportOptions& options,
                                       std::uint32_t directory_size = 0) {
    // The section and the table both start at 0x1000; alpha and beta point at 0x1800 and 0x1900
    // inside it.
    SectionBytes edata;
    const auto exports = test_support::write_exports(
        edata, 0x1000, 0x1000, {{"alpha", 0x1800}, {"beta", 0x1900}}, options);
    // A directory_size of 0 keeps the size write_exports reported.
    return PeImageBuilder()
        .characteristics(0x0102)
        .section({".edata", 0x1000, 0x1000, edata.bytes()})
        .directory(0, exports.rva, directory_size ? directory_size : exports.size)
        .build();
}

TEST_F(MemoryModuleTest, ExportWhoseOrdinalIndexIsBeyondTheFunctionsIsNotFound) {
    // beta's name ordinal 2 indexes past the two functions (0 and 1), so only alpha resolves.
    ASSERT_TRUE(module.load(export_image({.name_ordinals = {0, 2}, .number_of_functions = 2})));
    EXPECT_EQ(module.find_export("alpha"), module.base_address() + 0x1800);
    EXPECT_EQ(module.find_export("beta"), 0u);
}

TEST_F(MemoryModuleTest, ExportTablesReachingPastTheImageAnswerZero) {
    // The name count reaches far past the image, yet the lookup must still find alpha and answer 0
    // for gamma without reading outside the image.
    ASSERT_TRUE(module.load(export_image({.number_of_names = 0x40000000})));
    EXPECT_EQ(module.find_export("alpha"), module.base_address() + 0x1800);
    EXPECT_EQ(module.find_export("gamma"), 0u);
    module.unload();

    ASSERT_TRUE(module.load(
        export_image({.name_ordinals = {0, 0xFFFF}, .number_of_functions = 0x40000000})));
    EXPECT_EQ(module.find_export("beta"), 0u);
}

}  // namespace
}  // namespace vardelle::skin
