#pragma once

// The skin at start-up: load_skin_library maps the embedded skin library into
// skin_module, attach_skin hands it the embedded skin. The library gives the
// skin's bytes back to the host routine that skin_host_module() provides, which
// passes them to the application's sink.

#include <cstdint>
#include <functional>
#include <string_view>

#include "skin/emulator/host_module.h"
#include "skin/loader/memory_module.h"

namespace vardelle::skin {

inline constexpr std::string_view kSkinHostLibraryName = "vardelle_host.dll";
inline constexpr std::string_view kSkinApplyRoutineName = "SkinHost_ApplySkin";
inline constexpr std::string_view kSkinAttachExportName = "SkinH_AttachRes";
// A skin handed back by guest code longer than this is refused.
inline constexpr std::uint32_t kMaxSkinSize = 1u << 20;

using SkinSink = std::function<void(std::string_view skin_bytes)>;

// The host library the skin library imports. Its routine SkinHost_ApplySkin
// (ten 32-bit arguments: skin address, skin length, eight reserved) reads the
// skin from guest memory, gives it to `sink` and answers 1; 0 when it cannot.
HostModule skin_host_module(SkinSink sink);

void load_skin_library(MemoryModule& skin_module);
// The result of SkinH_AttachRes; 0 without calling anything when the library
// was not loaded or lacks the export.
std::uint32_t attach_skin(MemoryModule& skin_module);

}  // namespace vardelle::skin
