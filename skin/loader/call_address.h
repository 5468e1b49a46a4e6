#pragma once

// Calls a routine by its address with up to ten 32-bit arguments; omitted
// arguments are 0, and all ten are always passed.

#include <array>
#include <concepts>
#include <cstdint>

#include "skin/loader/module_platform.h"

namespace vardelle::skin {

inline constexpr std::size_t kCallAddressArgumentCount = 10;
using CallArguments = std::array<std::uint32_t, kCallAddressArgumentCount>;

// The routine's 32-bit result unchanged; 0 when `address` is 0 (nothing is
// called then) or the routine could not be run to its return.
std::uint32_t call_address_with(ModulePlatform& platform, std::uint32_t address,
                                const CallArguments& arguments);

template <std::convertible_to<std::uint32_t>... Arguments>
requires(sizeof...(Arguments) <= kCallAddressArgumentCount) std::uint32_t
    call_address(ModulePlatform& platform, std::uint32_t address, Arguments... arguments) {
    return call_address_with(platform, address,
                             CallArguments{static_cast<std::uint32_t>(arguments)...});
}

}  // namespace vardelle::skin
