/*
 * Tests the embedded skin library and skin data as they run in the emulated host. MemoryModule
 * loads the library image, and its attach export calls the host routine SkinH_AttachRes, whose
 * sink receives the skin bytes. The tests cover the fixed sizes of the constants, loading and
 * relocation, every load and attach failure with its start-up text, the exact arguments passed to
 * the host routine, and damaged skins that the library must refuse while still taking an intact
 * one at the same address.
 */
#include "skin/theme/skin_startup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "skin/emulator/emulated_host.h"
#include "skin/loader/call_address.h"
#include "skin/theme/skin_constants.h"
#include "skin/theme/skin_format.h"

namespace vardelle::skin {
namespace {

// Makes a view with no copy, so it stays valid only while the bytes it views are alive.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(SkinConstants, HaveTheirFixedSizesAndSignatures) {
    EXPECT_EQ(skin_library_image.size(), 88576u);
    EXPECT_TRUE(as_text(skin_library_image).starts_with("MZ"));
    // 8700 is also the length argument the library is expected to pass, as checked in the
    // argument-recording test.
    EXPECT_EQ(skin_data.size(), 8700u);
    EXPECT_TRUE(as_text(skin_data).starts_with(".SHE"));
    const auto skin = read_skin(as_text(skin_data));
    ASSERT_TRUE(skin.has_value());
    EXPECT_EQ(skin->name, "Vardelle Slate");
    for (const char* widget : {"QPushButton", "QLineEdit", "QTreeView", "QHeaderView::section",
                               "QStatusBar", "QGroupBox", "QComboBox"}) {
        EXPECT_NE(skin->style_sheet.find(widget), std::string::npos) << widget;
    }
    EXPECT_EQ(skin->style_sheet.find('\0'), std::string::npos);
}

// Members are built in declaration order: applied exists before the host's sink can append to it,
// and the host exists before skin_module refers to it.
class SkinStartupTest : public ::testing::Test {
protected:
    std::vector<std::string> applied;
    EmulatedHost host{
        {skin_host_module([this](std::string_view bytes) { applied.emplace_back(bytes); })}};
    MemoryModule skin_module{host};
};

TEST_F(SkinStartupTest, LibraryLoadsAndAttachSkinHandsTheWholeSkinToTheSink) {
    const auto loaded = load_skin_library(skin_module);
    ASSERT_TRUE(loaded) << load_error_name(loaded.error());
    ASSERT_NE(skin_module.base_address(), 0u);
    // Loading the library must not apply the skin; only attach_skin does.
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(attach_skin(skin_module), 1u);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], as_text(skin_data));
    EXPECT_FALSE(skin_style_sheet(applied[0]).empty());
}

TEST_F(SkinStartupTest, LibraryRelocatedToAnotherBaseStillAttaches) {
    const std::uint32_t preferred = 0x10000000;
    // Takes the library's preferred base first, so the loader must place it somewhere else. Attach
    // still works there, which shows the library's addresses were adjusted for the new base.
    ASSERT_EQ(host.reserve(preferred, 0x10000), preferred);
    const auto loaded = load_skin_library(skin_module);
    ASSERT_TRUE(loaded) << load_error_name(loaded.error());
    ASSERT_NE(skin_module.base_address(), 0u);
    EXPECT_NE(skin_module.base_address(), preferred);
    EXPECT_EQ(attach_skin(skin_module), 1u);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], as_text(skin_data));
}

TEST_F(SkinStartupTest, WithoutTheLibraryNothingIsCalled) {
    // skin_module was never loaded, so both attach paths fail before any guest code runs.
    EXPECT_EQ(attach_skin(skin_module), 0u);
    const auto attached = try_attach_skin(skin_module);
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error(), AttachError::library_not_loaded);
    EXPECT_TRUE(applied.empty());
}

TEST(SkinStartup, LibraryWithoutItsHostLibraryIsNotLoaded) {
    // The host has no modules, so the library's import cannot be found. reserved_bytes being 0
    // shows the failed load gave back all the memory it took.
    EmulatedHost host;
    MemoryModule skin_module(host);
    const auto loaded = load_skin_library(skin_module);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), LoadError::library_not_found);
    EXPECT_EQ(skin_module.base_address(), 0u);
    EXPECT_EQ(attach_skin(skin_module), 0u);
    EXPECT_EQ(host.reserved_bytes(), 0u);
}

// What start-up writes when the windows stay plain: the reason of the first step that
// failed, once.
std::string start_up_output(EmulatedHost& host) {
    // Uses a fresh module on each call, so a host can be reused afterwards, as the next test does.
    MemoryModule skin_module(host);
    std::ostringstream errors;
    attach_skin_at_start_up(load_skin_library(skin_module), skin_module, errors);
    return errors.str();
}

TEST(SkinStartup, LibraryThatDidNotLoadIsToldOnceWithItsReason) {
    EmulatedHost host;
    EXPECT_EQ(start_up_output(host),
              "skin: not applied: the skin library did not load: imported library not found\n");
}

TEST(SkinStartup, AttachThatDoesNotReturnIsToldWithItsReason) {
    HostModule failing{.name = std::string(kSkinHostLibraryName),
                       .routines = {{.name = std::string(kSkinApplyRoutineName),
                                     .argument_count = 10,
                                     .body = [](const GuestCall&) -> std::uint32_t {
                                         // The throw stops the guest call, so the attach never
                                         // returns. Ten arguments is the count the library pushes.
                                         throw std::runtime_error("no window to dress");
                                     }}}};
    EmulatedHost host({failing});
    EXPECT_EQ(start_up_output(host), "skin: not applied: SkinH_AttachRes did not return\n");
    MemoryModule skin_module(host);
    // The host still loads the library after start_up_output's module is gone, so the failure
    // comes from the routine and not from the load.
    ASSERT_TRUE(load_skin_library(skin_module));
    const auto attached = try_attach_skin(skin_module);
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error(), AttachError::call_failed);
    EXPECT_EQ(attach_skin(skin_module), 0u);
}

TEST(SkinStartup, SkinRefusedByTheLibraryIsToldWithItsReason) {
    // Without a sink the host routine answers 0, which the library hands back.
    EmulatedHost host{{skin_host_module(nullptr)}};
    EXPECT_EQ(start_up_output(host), "skin: not applied: SkinH_AttachRes answered 0\n");
}

TEST_F(SkinStartupTest, AppliedSkinIsNotTold) {
    // With a working sink the skin is applied once and nothing is written.
    EXPECT_EQ(start_up_output(host), "");
    EXPECT_EQ(applied.size(), 1u);
}

TEST(SkinStartup, EveryReasonHasItsOwnText) {
    std::set<std::string> texts;
    for (const LoadError load :
         {LoadError::already_loaded, LoadError::library_not_found, LoadError::entry_refused}) {
        texts.insert(skin_not_applied_text(load));
    }
    for (const AttachError attach : {AttachError::library_not_loaded, AttachError::no_attach_export,
                                     AttachError::call_failed, AttachError::refused}) {
        texts.insert(skin_not_applied_text(attach));
    }
    // Three load reasons and four attach reasons give seven texts, so no two reasons share a text.
    EXPECT_EQ(texts.size(), 7u);
    for (const std::string& text : texts) EXPECT_TRUE(text.starts_with("skin: not applied: "));
}

TEST(SkinStartup, SkinHAttachResReceivesTheSkinItsLengthAndEightZeros) {
    std::vector<std::uint32_t> received;
    HostModule recorder{.name = std::string(kSkinHostLibraryName),
                        .routines = {{.name = std::string(kSkinApplyRoutineName),
                                      .argument_count = 10,
                                      .body = [&](const GuestCall& call) -> std::uint32_t {
                                          for (std::size_t i = 0; i < 10; ++i)
                                              received.push_back(call.argument(i));
                                          // The return value is unusual on purpose. attach_skin
                                          // returning it unchanged shows the library hands back
                                          // the host's answer as is.
                                          return 0x80000005;
                                      }}}};
    EmulatedHost host({recorder});
    MemoryModule skin_module(host);
    ASSERT_TRUE(load_skin_library(skin_module));
    ASSERT_NE(skin_module.base_address(), 0u);
    const std::uint32_t stack_before = host.stack_pointer();

    EXPECT_EQ(attach_skin(skin_module), 0x80000005u);
    // An unchanged stack pointer shows the call left the stack balanced after ten arguments.
    EXPECT_EQ(host.stack_pointer(), stack_before);
    // The first argument must be the guest address of skin_data. Reading that memory back confirms
    // the skin was not changed on the way.
    const std::uint32_t skin = host.address_of(skin_data);
    ASSERT_NE(skin, 0u);
    EXPECT_EQ(received, (std::vector<std::uint32_t>{skin, 8700, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<std::uint8_t> seen(skin_data.size());
    ASSERT_TRUE(host.read(skin, seen));
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), skin_data.begin()));
}

struct DamagedSkinCase {
    const char* name;
    std::size_t offset;  // where the damage goes; SIZE_MAX: cut the skin to `value` bytes
    std::uint32_t value;
    // A non-zero value replaces the length passed to the attach export, while the skin buffer
    // stays the same.
    std::uint32_t length_argument;  // 0: the skin's length
};

const DamagedSkinCase damaged_skin_cases[] = {
    {"Magic", 0, 0x45485358, 0},
    {"Version", 4, 2, 0},
    {"HeaderSizeBelowThirtyTwo", 6, 16, 0},
    {"DeclaredLengthDiffers", 8, 8699, 0},
    {"StyleSheetOffsetPastTheEnd", 12, 8701, 0},
    {"StyleSheetLongerThanTheRest", 16, 8700, 0},
    {"StyleSheetLengthWrapsAround", 16, 0xFFFFFFF0, 0},
    {"LengthArgumentBelowTheHeader", SIZE_MAX, 0, 31},
};

class DamagedSkinTest : public SkinStartupTest,
                        public ::testing::WithParamInterface<DamagedSkinCase> {};

TEST_P(DamagedSkinTest, IsRefusedByTheLibrary) {
    const DamagedSkinCase& c = GetParam();
    std::vector<std::uint8_t> skin(skin_data.begin(), skin_data.end());
    if (c.offset != SIZE_MAX) {
        // Offsets 4 and 6 hold the 16-bit version and header-size fields; every other damaged
        // field is 32-bit.
        const std::size_t width = c.offset == 4 || c.offset == 6 ? 2 : 4;
        std::memcpy(skin.data() + c.offset, &c.value, width);
    }
    const std::uint32_t length =
        c.length_argument ? c.length_argument : static_cast<std::uint32_t>(skin.size());
    ASSERT_TRUE(load_skin_library(skin_module));
    ASSERT_NE(skin_module.base_address(), 0u);
    // Passing address 0 lets the host choose where to place the damaged copy.
    const std::uint32_t copy = host.reserve(0, static_cast<std::uint32_t>(skin.size()));
    ASSERT_TRUE(host.write(copy, skin));

    const std::uint32_t attach = skin_module.find_export(kSkinAttachExportName);
    // A refusal returns 0 and must not reach the sink.
    EXPECT_EQ(call_address(host, attach, copy, length), 0u);
    EXPECT_TRUE(applied.empty());
    // read_skin rejects the same first `length` bytes, so the library and the host-side parser
    // agree on what is damaged.
    EXPECT_EQ(read_skin(std::string_view(reinterpret_cast<const char*>(skin.data()), length)),
              std::nullopt);
    EXPECT_EQ(call_address(host, attach, 0, length), 0u) << "null skin";
    // The undamaged skin at the same place is taken.
    ASSERT_TRUE(host.write(copy, skin_data));
    // The same address with the intact skin returns 1. This shows the refusal came from the
    // damage, not from the address or from earlier calls.
    EXPECT_EQ(call_address(host, attach, copy, 8700), 1u);
    EXPECT_EQ(applied.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedSkinTest, ::testing::ValuesIn(damaged_skin_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vardelle::skin
