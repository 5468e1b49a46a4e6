/*
 * Writes little-endian integers, raw bytes and zero-terminated text at offsets into a growing byte
 * vector. Every writer first calls reach, which zero-fills any gap, so writes may land past the
 * current end and in any order.
 */
#include "section_bytes.h"

#include <algorithm>

namespace vardelle::skin::test_support {

void SectionBytes::reach(std::size_t end) {
    if (m_bytes.size() < end) m_bytes.resize(end, 0);
}

void SectionBytes::put_u8(std::size_t offset, std::uint8_t value) {
    reach(offset + 1);
    m_bytes[offset] = value;
}

// Low byte first, so 0x1234 is stored as 34 12; put_u32 builds on this the same way.
void SectionBytes::put_u16(std::size_t offset, std::uint16_t value) {
    put_u8(offset, static_cast<std::uint8_t>(value));
    put_u8(offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void SectionBytes::put_u32(std::size_t offset, std::uint32_t value) {
    put_u16(offset, static_cast<std::uint16_t>(value));
    put_u16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void SectionBytes::put_bytes(std::size_t offset, std::span<const std::uint8_t> bytes) {
    reach(offset + bytes.size());
    std::ranges::copy(bytes, m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void SectionBytes::put_text(std::size_t offset, std::string_view text) {
    reach(offset + text.size() + 1);
    std::ranges::copy(text, m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    m_bytes[offset + text.size()] = 0;
}

// Unlike reach, this can also shrink the bytes, dropping whatever lay beyond size.
void SectionBytes::resize(std::size_t size) { m_bytes.resize(size, 0); }

}  // namespace vardelle::skin::test_support
