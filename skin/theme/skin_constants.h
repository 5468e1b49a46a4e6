#pragma once

// The two constants the program carries: the skin library's file image and the
// skin handed to it. Both are built from sources in library/ and data/ beside this header.
// The sizes below are the only place they are written: the build makes the assembly's
// include from them (CMakeLists.txt beside this header).

#include <cstddef>
#include <cstdint>
#include <span>

namespace vardelle::skin {

inline constexpr std::size_t kSkinLibraryImageSize = 88576;
inline constexpr std::size_t kSkinDataSize = 8700;

}  // namespace vardelle::skin

extern "C" {
extern const std::uint8_t vardelle_skin_library_image_bytes[vardelle::skin::kSkinLibraryImageSize];
extern const std::uint8_t vardelle_skin_data_bytes[vardelle::skin::kSkinDataSize];
}

namespace vardelle::skin {

inline constexpr std::span<const std::uint8_t, kSkinLibraryImageSize> skin_library_image{
    vardelle_skin_library_image_bytes};
inline constexpr std::span<const std::uint8_t, kSkinDataSize> skin_data{vardelle_skin_data_bytes};

}  // namespace vardelle::skin
