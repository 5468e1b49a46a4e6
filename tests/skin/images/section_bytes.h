#pragma once

// The raw bytes of one section of a test image, written at offsets; it grows
// to fit whatever is written.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vardelle::skin::test_support {

class SectionBytes {
public:
    void put_u8(std::size_t offset, std::uint8_t value);
    void put_u16(std::size_t offset, std::uint16_t value);
    void put_u32(std::size_t offset, std::uint32_t value);
    void put_bytes(std::size_t offset, std::span<const std::uint8_t> bytes);
    // The text and its terminating zero.
    void put_text(std::size_t offset, std::string_view text);
    void resize(std::size_t size);

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }

private:
    void reach(std::size_t end);

    std::vector<std::uint8_t> m_bytes;
};

}  // namespace vardelle::skin::test_support
