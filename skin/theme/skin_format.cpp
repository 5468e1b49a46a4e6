/*
 * Checks a .SHE skin and copies out its name and style sheet. read_skin tests size, magic,
 * version, header size and exact total length; then part() bounds each offset and length pair
 * before a substring is taken. skin_style_sheet turns any failure into an empty string.
 */
#include "skin/theme/skin_format.h"

#include <cstring>

namespace vardelle::skin {

namespace {

template <typename T>
T field(std::string_view bytes, std::size_t offset) {
    T value{};
    // memcpy reads at any alignment; read_skin reads only below byte 32, after checking the size.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The part [offset, offset + length) of the skin, or nothing when it does not fit.
std::optional<std::string_view> part(std::string_view bytes, std::uint32_t offset,
                                     std::uint32_t length) {
    // A part may not start inside the header, and comparing length with size - offset cannot wrap
    // as offset + length could: with 100 bytes, offset 40 allows up to 60.
    if (offset < kSkinHeaderSize || offset > bytes.size() || length > bytes.size() - offset) {
        return std::nullopt;
    }
    return bytes.substr(offset, length);
}

}  // namespace

std::optional<SkinContents> read_skin(std::string_view skin_bytes) {
    if (skin_bytes.size() < kSkinHeaderSize || !skin_bytes.starts_with(kSkinMagic)) {
        return std::nullopt;
    }
    if (field<std::uint16_t>(skin_bytes, 4) != kSkinVersion ||
        field<std::uint16_t>(skin_bytes, 6) != kSkinHeaderSize ||
        field<std::uint32_t>(skin_bytes, 8) != skin_bytes.size()) {
        return std::nullopt;
    }
    const auto sheet = part(skin_bytes, field<std::uint32_t>(skin_bytes, 12),
                            field<std::uint32_t>(skin_bytes, 16));
    const auto name = part(skin_bytes, field<std::uint32_t>(skin_bytes, 20),
                           field<std::uint32_t>(skin_bytes, 24));
    if (!sheet || !name) return std::nullopt;
    return SkinContents{std::string(*name), std::string(*sheet)};
}

std::string skin_style_sheet(std::string_view skin_bytes) {
    auto contents = read_skin(skin_bytes);
    return contents ? std::move(contents->style_sheet) : std::string();
}

}  // namespace vardelle::skin
