/*
 * Checks every offset and length against the region size in 64 bits, then forwards the access to
 * the platform at base plus offset. The word, structure and text helpers all go through read and
 * write, so they share that one check. Text is read in chunks of at most 64 bytes, so an
 * unterminated string never needs a large buffer.
 */
#include "skin/loader/guest_region.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vardelle::skin {

GuestRegion::GuestRegion(ModulePlatform& platform, std::uint32_t base, std::uint32_t size)
    : m_platform(platform), m_base(base), m_size(size) {}

bool GuestRegion::contains(std::uint64_t offset, std::uint64_t length) const {
    // Written as a subtraction so nothing overflows. In a 0x1000-byte region, offset 0xFFC with
    // length 4 fits, 0xFFD with length 4 does not, and 0x1000 with length 0 does.
    return offset <= m_size && length <= m_size - offset;
}

bool GuestRegion::read(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
    if (!contains(offset, bytes.size())) return false;
    // An empty access inside the bounds succeeds without touching the platform.
    if (bytes.empty()) return true;
    return m_platform.read(m_base + static_cast<std::uint32_t>(offset), bytes);
}

bool GuestRegion::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
    if (!contains(offset, bytes.size())) return false;
    if (bytes.empty()) return true;
    return m_platform.write(m_base + static_cast<std::uint32_t>(offset), bytes);
}

std::optional<std::uint32_t> GuestRegion::read_u32(std::uint64_t offset) const {
    std::array<std::uint8_t, 4> bytes{};
    if (!read(offset, bytes)) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

bool GuestRegion::write_u32(std::uint64_t offset, std::uint32_t value) const {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &value, sizeof value);
    return write(offset, bytes);
}

std::optional<std::string> GuestRegion::read_text(std::uint64_t offset,
                                                  std::size_t max_length) const {
    std::string text;
    std::array<std::uint8_t, 64> chunk{};
    while (contains(offset, 1)) {
        const std::size_t room =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), m_size - offset));
        if (!read(offset, std::span(chunk.data(), room))) return std::nullopt;
        const auto* end = std::find(chunk.data(), chunk.data() + room, std::uint8_t{0});
        text.append(reinterpret_cast<const char*>(chunk.data()),
                    static_cast<std::size_t>(end - chunk.data()));
        // Checked after each chunk, so text of exactly max_length passes and one byte more fails.
        if (text.size() > max_length) return std::nullopt;
        if (end != chunk.data() + room) return text;
        offset += room;
    }
    return std::nullopt;
}

bool GuestRegion::text_equals(std::uint64_t offset, std::string_view text) const {
    if (text.find('\0') != std::string_view::npos) return false;
    // The text and its terminating zero must both lie in the region.
    std::string bytes(text.size() + 1, '\0');
    if (!read(offset, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()))) {
        return false;
    }
    return bytes.back() == '\0' && std::string_view(bytes).substr(0, text.size()) == text;
}

}  // namespace vardelle::skin
