#include "skin/theme/skin_startup.h"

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
            const std::uint32_t length = call.argument(1);
            if (!sink || length > kMaxSkinSize) return 0;
            const auto bytes = call.read(call.argument(0), length);
            if (!bytes) return 0;
            sink(*bytes);
            return 1;
        },
    };
    return HostModule{.name = std::string(kSkinHostLibraryName), .routines = {std::move(apply)}};
}

void load_skin_library(MemoryModule& skin_module) {
    // Start-up goes on whether or not the library could be mapped.
    skin_module.load(skin_library_image);
}

std::uint32_t attach_skin(MemoryModule& skin_module) {
    ModulePlatform& platform = skin_module.platform();
    const std::uint32_t address = skin_module.find_export(kSkinAttachExportName);
    if (address == 0) return 0;
    const std::uint32_t skin = platform.address_of(skin_data);
    return call_address(platform, address, skin, static_cast<std::uint32_t>(skin_data.size()));
}

}  // namespace vardelle::skin
