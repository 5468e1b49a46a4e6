#pragma once

// A library that the host provides to guest code: named routines, each reached
// through a thunk, that run host code when guest code calls them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "skin/emulator/guest_call.h"

namespace vardelle::skin {

enum class CallConvention {
    stdcall,  // the routine removes its arguments
    cdecl,    // the caller removes them
};

struct HostRoutine {
    std::string name;
    std::uint16_t ordinal = 0;  // 0: reachable by name only
    std::uint32_t argument_count = 0;
    CallConvention convention = CallConvention::stdcall;
    std::function<std::uint32_t(const GuestCall&)> body{};
};

struct HostModule {
    std::string name;  // found regardless of letter case, as library names are
    std::vector<HostRoutine> routines{};
};

}  // namespace vardelle::skin
