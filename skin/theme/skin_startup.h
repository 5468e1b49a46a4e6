#pragma once

// The skin at start-up: load_skin_library maps the embedded skin library into
// skin_module, attach_skin hands it the embedded skin. The library gives the
// skin's bytes back to the host routine that skin_host_module() provides, which
// passes them to the application's sink. Either step can fail; the program then
// runs without the skin, and attach_skin_at_start_up says why, once.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.h"
#include "skin/emulator/host_module.h"
#include "skin/loader/memory_module.h"

namespace vardelle::skin {

inline constexpr std::string_view kSkinHostLibraryName = "vardelle_host.dll";
inline constexpr std::string_view kSkinApplyRoutineName = "SkinHost_ApplySkin";
inline constexpr std::string_view kSkinAttachExportName = "SkinH_AttachRes";
// A skin handed back by guest code longer than this is refused.
inline constexpr std::uint32_t kMaxSkinSize = 1u << 20;

using SkinSink = std::function<void(std::string_view skin_bytes)>;

// Why attaching the skin came to nothing.
enum class AttachError {
    library_not_loaded,
    no_attach_export,  // the library lacks SkinH_AttachRes
    call_failed,       // SkinH_AttachRes did not run to its return
    refused,           // SkinH_AttachRes answered 0: the library took no skin
};

const char* attach_error_name(AttachError error);

// Why start-up left the windows without the skin: its library did not load, or the skin
// could not be attached to the library that did.
using SkinError = std::variant<LoadError, AttachError>;

// What start-up writes to standard error for `error`: "skin: not applied: <reason>".
std::string skin_not_applied_text(const SkinError& error);

// The host library the skin library imports. Its routine SkinHost_ApplySkin
// (ten 32-bit arguments: skin address, skin length, eight reserved) reads the
// skin from guest memory, gives it to `sink` and answers 1; 0 when it cannot.
HostModule skin_host_module(SkinSink sink);

// Maps the embedded skin library; why not, when it could not. Start-up goes on either way.
base::Expected<void, LoadError> load_skin_library(MemoryModule& skin_module);

// Hands the library the embedded skin: the result of SkinH_AttachRes, or why nothing
// was called, the call did not return or the library answered 0.
base::Expected<std::uint32_t, AttachError> try_attach_skin(MemoryModule& skin_module);
// try_attach_skin's quiet answer: the result of SkinH_AttachRes; 0 without calling
// anything when the library was not loaded or lacks the export.
std::uint32_t attach_skin(MemoryModule& skin_module);

// Start-up's second step, from the search window's created event, after
// load_skin_library answered `loaded`: attaches the skin when the library loaded. When no
// skin was applied it writes skin_not_applied_text to `errors`, once: with the first
// step's reason when that one failed, so that a library that did not load is not told
// again as a skin that could not be attached.
void attach_skin_at_start_up(const base::Expected<void, LoadError>& loaded,
                             MemoryModule& skin_module, std::ostream& errors);

}  // namespace vardelle::skin
