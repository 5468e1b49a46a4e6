// libFuzzer target: any bytes through MemoryModule::load, then find_export,
// on the real emulated host. A crash, a sanitizer report, a hang or memory left
// reserved after unload fails the run.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "skin/emulated_host.h"
#include "skin/memory_module.h"
#include "skin/skin_startup.h"
#include "test_images.h"

namespace {

vardelle::skin::EmulatedHost& fuzz_host() {
    // One host for all inputs: a fresh emulator per input would cost more than the load.
    // Small regions keep each input fast: the emulator clears a region when it maps it.
    static vardelle::skin::EmulatedHost host(
        {vardelle::skin::testing::test_host_module(nullptr),
         vardelle::skin::skin_host_module([](std::string_view) {})},
        {.max_instructions = 200'000,
         .timeout = std::chrono::milliseconds(200),
         .max_region_size = 2u << 20});
    return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
