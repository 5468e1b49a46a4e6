// libFuzzer target: any bytes through MemoryModule::load, then find_export,
// on the real emulated host. A crash, a sanitizer report, a hang or memory left
// reserved after unload fails the run.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "skin/emulator/emulated_host.h"
#include "skin/loader/memory_module.h"
#include "skin/theme/skin_startup.h"
#include "test_images.h"

namespace {

vardelle::skin::EmulatedHost& fuzz_host() {
    // One host for all inputs: a fresh emulator per input would cost more than the load.
    // Small regions keep each input fast: the emulator clears a region when it maps it.
    static vardelle::skin::EmulatedHost host(
        {vardelle::skin::test_support::test_host_module(nullptr),
         vardelle::skin::skin_host_module([](std::string_view) {})},
        {.max_instructions = 200'000,
         .timeout = std::chrono::milliseconds(200),
         .max_region_size = 2u << 20});
    return host;
}

// FIXME: Unicorn 2.0.1 aborts the whole process ("tcg fatal error", tcg.c:3073) when it
// translates a far call or jump through a register (FF /3 or FF /5 with a register
// operand, such as FF DC or FF EC), which should raise an invalid-opcode fault instead.
// The program only ever runs its own skin library, which holds no such bytes; until the
// emulator is mended, images that hold them anywhere are not run here.
bool holds_far_branch_through_register(std::span<const std::uint8_t> image) {
    for (std::size_t i = 0; i + 1 < image.size(); ++i) {
        const unsigned modrm = image[i + 1];
        const unsigned reg = (modrm >> 3) & 7;
        if (image[i] == 0xFF && (modrm & 0xC0) == 0xC0 && (reg == 3 || reg == 5)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (holds_far_branch_through_register(std::span(data, size))) return 0;
    auto& host = fuzz_host();
    vardelle::skin::MemoryModule module(host);
    if (module.load(std::span(data, size))) {
        for (const char* name : {"answer", "call_seven", "SkinH_AttachRes", "", "MZ"}) {
            module.find_export(name);
        }
        module.unload();
    }
    if (host.reserved_bytes() != 0) std::abort();
    return 0;
}
