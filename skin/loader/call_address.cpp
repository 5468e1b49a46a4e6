/*
 * Forwards a ten-argument call to the platform, turning a null address or failed run into 0.
 */
#include "skin/loader/call_address.h"

namespace vardelle::skin {

std::uint32_t call_address_with(ModulePlatform& platform, std::uint32_t address,
                                const CallArguments& arguments) {
    if (address == 0) return 0;
    return platform.call(address, arguments).value_or(0);
}

}  // namespace vardelle::skin
