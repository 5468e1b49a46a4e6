#pragma once

// Bounds-checked access to one mapped image region. Offsets are relative to the
// region's start and checked in 64 bits, so no offset or size from an image can
// reach memory outside the region, whatever it holds.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "skin/loader/module_platform.h"

namespace vardelle::skin {

class GuestRegion {
public:
    GuestRegion(ModulePlatform& platform, std::uint32_t base, std::uint32_t size);

    std::uint32_t base() const { return m_base; }
    std::uint32_t size() const { return m_size; }
    bool contains(std::uint64_t offset, std::uint64_t length) const;

    bool read(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
    bool write(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
    std::optional<std::uint32_t> read_u32(std::uint64_t offset) const;
    bool write_u32(std::uint64_t offset, std::uint32_t value) const;

    template <typename T>
    std::optional<T> read_struct(std::uint64_t offset) const {
        T value{};
        if (!read(offset, std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof(T)))) {
            return std::nullopt;
        }
        return value;
    }

    // The zero-terminated text at `offset`; nothing when no zero byte comes
    // before the region ends or within `max_length` bytes.
    std::optional<std::string> read_text(std::uint64_t offset, std::size_t max_length) const;
    // Whether the zero-terminated text at `offset` equals `text` exactly.
    bool text_equals(std::uint64_t offset, std::string_view text) const;

private:
    ModulePlatform& m_platform;
    std::uint32_t m_base;
    std::uint32_t m_size;
};

}  // namespace vardelle::skin
