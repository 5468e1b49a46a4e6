/*
 * Wires the embedded skin through the memory-loaded skin library. A host routine takes skin bytes
 * from guest code and forwards them to a sink. load_skin_library and try_attach_skin are the two
 * start-up steps, and the second needs the first, since it looks up SkinH_AttachRes in the mapped
 * image. The error helpers turn either failure into one line.
 */
#include "skin/theme/skin_startup.h"

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "skin/loader/call_address.h"
#include "skin/theme/skin_constants.h"

namespace vardelle::skin {

HostModule skin_host_module(SkinSink sink) {
    HostRoutine apply{
        .name = std::string(kSkinApplyRoutineName),
        .ordinal = 1,
        .argument_count = 10,
        .convention = CallConvention::stdcall,
        .body = [sink = std::move(sink)](const GuestCall& call) -> std::uint32_t {
            // Argument 0 is the skin's guest address and 1 its length; the other eight are not
            // read.
            const std::uint32_t length = call.argument(1);
            // The length is checked before any read, so no read over 1 MiB is attempted: 1048576
            // passes, 1048577 answers 0.
            if (!sink || length > kMaxSkinSize) return 0;
            const auto bytes = call.read(call.argument(0), length);
            if (!bytes) return 0;
            sink(*bytes);
            return 1;
        },
    };
    return HostModule{.name = std::string(kSkinHostLibraryName), .routines = {std::move(apply)}};
}

const char* attach_error_name(AttachError error) {
    switch (error) {
        case AttachError::library_not_loaded:
            return "the skin library is not loaded";
        case AttachError::no_attach_export:
            return "the skin library has no SkinH_AttachRes";
        case AttachError::call_failed:
            return "SkinH_AttachRes did not return";
        case AttachError::refused:
            return "SkinH_AttachRes answered 0";
    }
    return "unknown";
}

std::string skin_not_applied_text(const SkinError& error) {
    std::string text = "skin: not applied: ";
    if (const auto* load = std::get_if<LoadError>(&error)) {
        text += "the skin library did not load: ";
        text += load_error_name(*load);
    } else {
        // The variant holds one of two alternatives, so anything not a LoadError is an
        // AttachError.
        text += attach_error_name(std::get<AttachError>(error));
    }
    return text;
}

base::Expected<void, LoadError> load_skin_library(MemoryModule& skin_module) {
    return skin_module.try_load(skin_library_image);
}

base::Expected<std::uint32_t, AttachError> try_attach_skin(MemoryModule& skin_module) {
    // A zero base means no image is mapped, and nothing is looked up then.
    if (skin_module.base_address() == 0) return base::unexpected(AttachError::library_not_loaded);
    ModulePlatform& platform = skin_module.platform();
    const std::uint32_t address = skin_module.find_export(kSkinAttachExportName);
    if (address == 0) return base::unexpected(AttachError::no_attach_export);
    const std::uint32_t skin = platform.address_of(skin_data);
    // SkinH_AttachRes receives the skin's address first and its byte count second, here 8700.
    CallArguments arguments{skin, static_cast<std::uint32_t>(skin_data.size())};
    const std::optional<std::uint32_t> answer = platform.call(address, arguments);
    if (!answer) return base::unexpected(AttachError::call_failed);
    // A call that returned 0 is a refusal, kept apart from a call that never returned.
    if (*answer == 0) return base::unexpected(AttachError::refused);
    return *answer;
}

std::uint32_t attach_skin(MemoryModule& skin_module) {
    return try_attach_skin(skin_module).value_or(0);
}

void attach_skin_at_start_up(const base::Expected<void, LoadError>& loaded,
                             MemoryModule& skin_module, std::ostream& errors) {
    if (!loaded) {
        // Only the load failure is written and the attach step is skipped, so start-up writes one
        // line at most.
        errors << skin_not_applied_text(loaded.error()) << std::endl;
        return;
    }
    const auto attached = try_attach_skin(skin_module);
    if (!attached) errors << skin_not_applied_text(attached.error()) << std::endl;
}

}  // namespace vardelle::skin
