#pragma once

// The ".SHE" skin format: a 32-byte header, then the skin's name and a Qt style
// sheet, both UTF-8, at the offsets the header gives.
//
//   0  ".SHE"            4  version (16 bits, 1)   6  header size (16 bits, 32)
//   8  total length     12  style sheet offset    16  style sheet length
//  20  name offset      24  name length           28  reserved, 0

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vardelle::skin {

inline constexpr std::string_view kSkinMagic = ".SHE";
inline constexpr std::uint16_t kSkinVersion = 1;
inline constexpr std::uint32_t kSkinHeaderSize = 32;

struct SkinContents {
    std::string name;
    std::string style_sheet;
};

// The skin's parts; nothing when the bytes are not a whole, consistent skin.
std::optional<SkinContents> read_skin(std::string_view skin_bytes);
// The skin's style sheet, empty when the bytes are not a skin.
std::string skin_style_sheet(std::string_view skin_bytes);

}  // namespace vardelle::skin
