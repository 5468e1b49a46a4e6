/*
 * Tests GuestArena on its own, over a UnicornEngine whose mappings are probed directly with
 * uc_mem_read. Regions are rounded to whole pages and placed on 0x10000 boundaries between a guard
 * below 0x10000 and the constants at 0x7F000000; they are released only by their base address.
 * Constants get one page-aligned mapping per distinct storage in an 8 MB range that reserved_bytes
 * does not count.
 */
#include "skin/emulator/guest_arena.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace vardelle::skin {
namespace {

struct GuestArenaTest : ::testing::Test {
    UnicornEngine engine;
    GuestArena arena{engine, 0x100000};

    bool mapped(std::uint32_t address) const {
        // A one-byte read succeeds exactly where the engine has memory mapped.
        std::array<std::uint8_t, 1> byte{};
        return uc_mem_read(engine.get(), address, byte.data(), byte.size()) == UC_ERR_OK;
    }
};

TEST_F(GuestArenaTest, RegionsAreWholePagesAndReleasedOnlyByTheirBase) {
    ASSERT_TRUE(engine);
    // 0x1801 bytes round up to two pages, 0x2000, with the last byte at region + 0x1FFF.
    const std::uint32_t region = arena.reserve(0, 0x1801);
    ASSERT_NE(region, 0u);
    EXPECT_EQ(arena.region_size(region), 0x2000u);
    EXPECT_TRUE(mapped(region + 0x1FFF));
    EXPECT_FALSE(mapped(region + 0x2000));
    EXPECT_EQ(arena.region_size(region + 0x1000), std::nullopt);

    // An address inside the region is not a base, so this release changes nothing.
    arena.release(region + 0x1000);
    EXPECT_EQ(arena.reserved_bytes(), 0x2000u);
    EXPECT_TRUE(mapped(region));

    arena.release(region);
    EXPECT_EQ(arena.region_size(region), std::nullopt);
    EXPECT_EQ(arena.reserved_bytes(), 0u);
    EXPECT_FALSE(mapped(region));
}

TEST_F(GuestArenaTest, AReleasedGapIsFilledFirstWhenItIsLargeEnough) {
    const std::uint32_t a = arena.reserve(0, 0x1000);
    const std::uint32_t b = arena.reserve(0, 0x1000);
    const std::uint32_t c = arena.reserve(0, 0x1000);
    ASSERT_EQ(b, a + 0x10000);
    ASSERT_EQ(c, b + 0x10000);
    arena.release(b);
    // Freeing b leaves a gap of 0x10000 between a and c, too small for 0x20000, so that region
    // goes past c; the next 0x10000 then fits the gap.
    EXPECT_EQ(arena.reserve(0, 0x20000), c + 0x10000) << "the gap is one region boundary wide";
    EXPECT_EQ(arena.reserve(0, 0x10000), b);
}

TEST_F(GuestArenaTest, RegionsStayBetweenTheNullGuardAndTheConstants) {
    EXPECT_EQ(arena.reserve(0, 0x1000), 0x10000u);
    // 0x7EFF0000 + 0x10001 passes 0x7F000000 by one byte.
    EXPECT_EQ(arena.reserve(0x7EFF0000, 0x10001), 0u) << "would reach the constants";
    EXPECT_EQ(arena.reserve(0x7EFF0000, 0x10000), 0x7EFF0000u);
    EXPECT_EQ(arena.reserve(0x7F000000, 0x1000), 0u);
}

TEST_F(GuestArenaTest, ConstantsAreMappedOncePerStorageAndOnlyWhileTheyFit) {
    static const std::array<std::uint8_t, 3> first{1, 2, 3};
    static const std::array<std::uint8_t, 3> same_bytes{1, 2, 3};
    const std::uint32_t a = arena.address_of(first);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(arena.address_of(first), a);
    std::array<std::uint8_t, 3> seen{};
    ASSERT_EQ(uc_mem_read(engine.get(), a, seen.data(), seen.size()), UC_ERR_OK);
    EXPECT_EQ(seen, first);
    const std::uint32_t b = arena.address_of(same_bytes);
    // Equal bytes held in other storage still get their own page.
    EXPECT_EQ(b, a + 0x1000) << "other storage is another constant, on its own page";
    EXPECT_EQ(arena.address_of(std::span<const std::uint8_t>()), 0u);

    // The constants' range is 8 MB, two pages of it taken.
    const std::vector<std::uint8_t> one_byte_too_many(0x800000 - 0x2000 + 1, 0x5A);
    EXPECT_EQ(arena.address_of(one_byte_too_many), 0u);
    const std::vector<std::uint8_t> the_rest(0x800000 - 0x2000, 0x5A);
    // With two pages gone, 0x800000 - 0x2000 bytes remain; one more byte does not fit.
    EXPECT_EQ(arena.address_of(the_rest), b + 0x1000);
    EXPECT_EQ(arena.address_of(std::span(first).first(1)), 0u) << "full";
    EXPECT_EQ(arena.reserved_bytes(), 0u) << "constants are not reserved regions";
}

}  // namespace
}  // namespace vardelle::skin
