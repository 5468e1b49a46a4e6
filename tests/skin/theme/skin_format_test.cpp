/*
 * Checks read_skin and skin_style_sheet against skins built byte by byte. make_skin writes a valid
 * header, the name, the style sheet and zero padding. Each BadSkinCase then damages one field of a
 * 200-byte skin, and both readers must reject it: read_skin gives nullopt and skin_style_sheet
 * gives an empty string.
 */
#include "skin/theme/skin_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace vardelle::skin {
namespace {

// Writes the value in the machine's own byte order, the same order make_skin uses for the 16-bit
// fields.
void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

// A well-formed skin: header, name, style sheet, zero padding up to `total`.
std::string make_skin(std::string_view name, std::string_view sheet, std::size_t total) {
    // Header fields by offset: magic at 0, version at 4 and header size at 6 (both 16-bit), total
    // length at 8, style-sheet offset and length at 12 and 16, name offset and length at 20 and
    // 24. For make_skin("Test", sheet, 200), the sheet offset is header + 4 and its length is 31.
    constexpr std::uint32_t header = kSkinHeaderSize;
    std::string bytes(total, '\0');
    std::memcpy(bytes.data(), kSkinMagic.data(), kSkinMagic.size());
    std::memcpy(bytes.data() + 4, &kSkinVersion, 2);
    const auto header_size = static_cast<std::uint16_t>(header);
    std::memcpy(bytes.data() + 6, &header_size, 2);
    put_u32(bytes, 8, static_cast<std::uint32_t>(total));
    put_u32(bytes, 12, static_cast<std::uint32_t>(header + name.size()));
    put_u32(bytes, 16, static_cast<std::uint32_t>(sheet.size()));
    put_u32(bytes, 20, header);
    put_u32(bytes, 24, static_cast<std::uint32_t>(name.size()));
    bytes.replace(header, name.size(), name);
    bytes.replace(header + name.size(), sheet.size(), sheet);
    return bytes;
}

const std::string sheet = "QPushButton { color: #123456; }";

TEST(SkinFormat, ReadsNameAndStyleSheet) {
    const auto skin = read_skin(make_skin("Test", sheet, 200));
    ASSERT_TRUE(skin.has_value());
    EXPECT_EQ(skin->name, "Test");
    EXPECT_EQ(skin->style_sheet, sheet);
    // Builds a skin with an empty name and no padding, so the style sheet ends exactly at the end
    // of the bytes.
    EXPECT_EQ(skin_style_sheet(make_skin("", sheet, kSkinHeaderSize + sheet.size())), sheet);
}

struct BadSkinCase {
    const char* name;
    std::function<void(std::string&)> damage;
};

// The wrapping cases only fail if offset + length is checked against 32-bit overflow: 0xFFFFFFF0 +
// 31 wraps to a small number. NamePastTheEnd puts a 4-byte name at 199, so it ends at 203 in a
// 200-byte skin.
const BadSkinCase bad_skin_cases[] = {
    {"Empty", [](std::string& b) { b.clear(); }},
    {"ShorterThanTheHeader", [](std::string& b) { b.resize(31); }},
    {"Magic", [](std::string& b) { b[1] = 's'; }},
    {"Version", [](std::string& b) { b[4] = 2; }},
    {"HeaderSize", [](std::string& b) { b[6] = 40; }},
    {"CutShort", [](std::string& b) { b.resize(b.size() - 1); }},
    {"StyleSheetInsideTheHeader", [](std::string& b) { put_u32(b, 12, 8); }},
    {"StyleSheetPastTheEnd", [](std::string& b) { put_u32(b, 16, 1000); }},
    {"StyleSheetLengthWraps", [](std::string& b) { put_u32(b, 16, 0xFFFFFFFF); }},
    {"StyleSheetOffsetWraps", [](std::string& b) { put_u32(b, 12, 0xFFFFFFF0); }},
    {"NamePastTheEnd", [](std::string& b) { put_u32(b, 20, 199); }},
};

class BadSkinTest : public ::testing::TestWithParam<BadSkinCase> {};

TEST_P(BadSkinTest, IsNoSkin) {
    std::string bytes = make_skin("Test", sheet, 200);
    GetParam().damage(bytes);
    EXPECT_EQ(read_skin(bytes), std::nullopt);
    EXPECT_EQ(skin_style_sheet(bytes), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSkinTest, ::testing::ValuesIn(bad_skin_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vardelle::skin
