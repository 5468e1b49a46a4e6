#pragma once

// The part of the guest address space that an EmulatedHost hands out: regions reserved
// on request, on 64 KB boundaries above a null guard, and read-only copies of the
// program's constants above them. It maps and unmaps the emulator's memory for them;
// what runs there, and the host's own fixed ranges above `end`, are the host's concern.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "skin/emulator/unicorn_engine.h"

namespace vardelle::skin {

class GuestArena {
public:
    // Nothing the arena hands out reaches this address.
    static constexpr std::uint32_t kEnd = 0x7F800000;

    // `engine` must be open and outlive the arena.
    GuestArena(UnicornEngine& engine, std::uint32_t max_region_size);
    GuestArena(const GuestArena&) = delete;
    GuestArena& operator=(const GuestArena&) = delete;

    // Zero-filled memory of `size` bytes, rounded up to whole pages, at `preferred`, or
    // at the lowest free region boundary when `preferred` is 0; 0 when that cannot be had.
    std::uint32_t reserve(std::uint32_t preferred, std::uint32_t size);
    // The mapped size of the region reserved at `base`; nothing when none starts there.
    std::optional<std::uint32_t> region_size(std::uint32_t base) const;
    // Unmaps the region reserved at `base`; nothing happens when none starts there.
    void release(std::uint32_t base);
    // Bytes of the regions reserved and not yet released.
    std::uint64_t reserved_bytes() const;

    // The guest address of a read-only copy of `constant`, mapped at its first request
    // and answered again for the same storage; 0 when it is empty or does not fit.
    std::uint32_t address_of(std::span<const std::uint8_t> constant);

private:
    struct Constant {
        const std::uint8_t* data;
        std::size_t size;
        std::uint32_t address;
    };

    bool range_is_free(std::uint64_t begin, std::uint64_t size) const;
    std::uint32_t map_region(std::uint32_t address, std::uint32_t size);

    UnicornEngine& m_engine;
    std::uint32_t m_max_region_size;
    std::map<std::uint32_t, std::uint32_t> m_regions;  // base -> size
    std::vector<Constant> m_constants;
    std::uint32_t m_next_constant;
};

}  // namespace vardelle::skin
