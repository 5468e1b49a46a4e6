#pragma once

// Lays out a 32-bit PE file image for the loader's tests: DOS header, NT
// headers, section table and section data, with every field the loader reads
// settable, including to values no linker would write.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vardelle::skin::test_support {

struct TestSection {
    std::string name;
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;  // 0: the raw size
    std::vector<std::uint8_t> raw;
};

class PeImageBuilder {
public:
    static constexpr std::uint32_t kFileAlignment = 0x200;

    PeImageBuilder& image_base(std::uint32_t value);
    PeImageBuilder& characteristics(std::uint16_t value);
    PeImageBuilder& entry_point(std::uint32_t rva);
    PeImageBuilder& section_alignment(std::uint32_t value);
    PeImageBuilder& nt_offset(std::uint32_t value);
    PeImageBuilder& size_of_optional_header(std::uint16_t value);
    PeImageBuilder& size_of_headers(std::uint32_t value);
    PeImageBuilder& number_of_sections(std::uint16_t value);
    PeImageBuilder& directory(std::size_t index, std::uint32_t rva, std::uint32_t size);
    PeImageBuilder& section(TestSection section);

    std::vector<std::uint8_t> build() const;

    // Where build() puts things, for tests that damage the image afterwards.
    std::uint32_t nt_offset() const { return m_nt_offset; }
    std::uint32_t section_table_offset() const { return m_nt_offset + 248; }
    std::uint32_t headers_size() const;

private:
    std::uint32_t m_image_base = 0x10000000;
    std::uint16_t m_characteristics = 0x2102;  // executable, 32-bit, DLL
    std::uint32_t m_entry_point = 0;
    std::uint32_t m_section_alignment = 0x1000;
    std::uint32_t m_nt_offset = 0x40;
    std::uint16_t m_size_of_optional_header = 224;
    std::optional<std::uint32_t> m_size_of_headers;
    std::optional<std::uint16_t> m_number_of_sections;
    std::array<std::array<std::uint32_t, 2>, 16> m_directories{};
    std::vector<TestSection> m_sections;
};

}  // namespace vardelle::skin::test_support
