/*
 * Serializes the builder's settings into a 32-bit PE file image. The setters only record values
 * and return the builder for chaining. build writes the DOS header with its offset to the NT
 * headers, then the file and optional headers and sixteen data directories. It follows them with
 * one 40-byte section table entry per section and each section's raw bytes at file-aligned offsets
 * after the headers. The header-size and section-count overrides are written exactly as given, so
 * tests can make them disagree with the layout.
 */
#include "pe_image_builder.h"

#include <algorithm>

#include "section_bytes.h"

namespace vardelle::skin::test_support {

namespace {

// Rounds up to a multiple: (0x1801, 0x1000) gives 0x2000. Alignment 0 would divide by zero, which
// is why build passes 1 in its place.
std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

PeImageBuilder& PeImageBuilder::image_base(std::uint32_t value) {
    m_image_base = value;
    return *this;
}

PeImageBuilder& PeImageBuilder::characteristics(std::uint16_t value) {
    m_characteristics = value;
    return *this;
}

PeImageBuilder& PeImageBuilder::entry_point(std::uint32_t rva) {
    m_entry_point = rva;
    return *this;
}

PeImageBuilder& PeImageBuilder::section_alignment(std::uint32_t value) {
    m_section_alignment = value;
    return *this;
}

PeImageBuilder& PeImageBuilder::nt_offset(std::uint32_t value) {
    m_nt_offset = value;
    return *this;
}

PeImageBuilder& PeImageBuilder::size_of_optional_header(std::uint16_t value) {
    m_size_of_optional_header = value;
    return *this;
}

PeImageBuilder& PeImageBuilder::size_of_headers(std::uint32_t value) {
    m_size_of_headers = value;
    return *this;
}

PeImageBuilder& PeImageBuilder::number_of_sections(std::uint16_t value) {
    m_number_of_sections = value;
    return *this;
}

PeImageBuilder& PeImageBuilder::directory(std::size_t index, std::uint32_t rva,
                                          std::uint32_t size) {
    // at throws std::out_of_range for an index past the 16 directories.
    m_directories.at(index) = {rva, size};
    return *this;
}

PeImageBuilder& PeImageBuilder::section(TestSection section) {
    m_sections.push_back(std::move(section));
    return *this;
}

std::uint32_t PeImageBuilder::headers_size() const {
    // Table offset plus 40 bytes per section, rounded to 0x200: with nt offset 0x40 the table
    // starts at 0x138, and two sections end at 0x188, giving 0x200.
    return align_up(section_table_offset() + 40 * static_cast<std::uint32_t>(m_sections.size()),
                    kFileAlignment);
}

std::vector<std::uint8_t> PeImageBuilder::build() const {
    SectionBytes file;
    file.put_u16(0, 0x5A4D);
    file.put_u32(60, m_nt_offset);

    const std::uint32_t nt = m_nt_offset;
    file.put_u32(nt, 0x00004550);
    file.put_u16(nt + 4, 0x014C);
    // An override lets the written count disagree with the sections actually laid out.
    file.put_u16(nt + 6,
                 m_number_of_sections.value_or(static_cast<std::uint16_t>(m_sections.size())));
    file.put_u16(nt + 20, m_size_of_optional_header);
    file.put_u16(nt + 22, m_characteristics);

    const std::uint32_t optional = nt + 24;
    // The image size is the furthest section end, rounded to the section alignment, with each
    // section counted at the larger of its virtual and raw sizes. A section at 0x1000 with 0x10
    // raw bytes makes it 0x2000.
    std::uint32_t image_end =
        align_up(headers_size(), m_section_alignment ? m_section_alignment : 1);
    for (const TestSection& s : m_sections) {
        const auto size =
            std::max<std::uint32_t>(s.virtual_size, static_cast<std::uint32_t>(s.raw.size()));
        image_end = std::max(image_end, align_up(s.virtual_address + size,
                                                 m_section_alignment ? m_section_alignment : 1));
    }
    file.put_u16(optional, 0x010B);
    file.put_u32(optional + 16, m_entry_point);
    file.put_u32(optional + 28, m_image_base);
    file.put_u32(optional + 32, m_section_alignment);
    file.put_u32(optional + 36, kFileAlignment);
    file.put_u32(optional + 56, image_end);
    // The computed header size is written unless a test set another.
    file.put_u32(optional + 60, m_size_of_headers.value_or(headers_size()));
    file.put_u16(optional + 68, 3);
    file.put_u32(optional + 92, 16);
    for (std::size_t i = 0; i < m_directories.size(); ++i) {
        file.put_u32(optional + 96 + 8 * i, m_directories[i][0]);
        file.put_u32(optional + 100 + 8 * i, m_directories[i][1]);
    }

    // Raw data starts where the headers end, and each nonempty section follows the last, padded to
    // 0x200. An empty section gets pointer 0 and takes no file space.
    std::uint32_t raw_offset = headers_size();
    file.resize(raw_offset);
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
        const TestSection& s = m_sections[i];
        const std::uint32_t entry = section_table_offset() + 40 * static_cast<std::uint32_t>(i);
        std::array<std::uint8_t, 8> name{};
        // Longer names are cut to 8 bytes; shorter ones stay zero-padded.
        std::copy_n(s.name.begin(), std::min<std::size_t>(8, s.name.size()), name.begin());
        file.put_bytes(entry, name);
        // A virtual size of 0 is written as the raw size, matching TestSection's default.
        file.put_u32(entry + 8,
                     s.virtual_size ? s.virtual_size : static_cast<std::uint32_t>(s.raw.size()));
        file.put_u32(entry + 12, s.virtual_address);
        file.put_u32(entry + 16, static_cast<std::uint32_t>(s.raw.size()));
        file.put_u32(entry + 20, s.raw.empty() ? 0 : raw_offset);
        if (!s.raw.empty()) {
            file.put_bytes(raw_offset, s.raw);
            raw_offset =
                align_up(raw_offset + static_cast<std::uint32_t>(s.raw.size()), kFileAlignment);
            file.resize(raw_offset);
        }
    }
    return file.bytes();
}

}  // namespace vardelle::skin::test_support
