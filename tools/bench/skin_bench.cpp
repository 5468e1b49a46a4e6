// The skin at start-up and the cost of crossing between host and guest code.

#include <benchmark/benchmark.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "skin/emulator/emulated_host.h"
#include "skin/loader/call_address.h"
#include "skin/loader/memory_module.h"
#include "skin/theme/skin_startup.h"
#include "test_images.h"

namespace {

using namespace vardelle::skin;

// What start-up does: a host, load_skin_library, then the attach from the created event.
void BM_load_skin_library_and_attach_skin(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t applied = 0;
        EmulatedHost host(
            {skin_host_module([&](std::string_view skin) { applied = skin.size(); })});
        MemoryModule skin_module(host);
        attach_skin_at_start_up(load_skin_library(skin_module), skin_module, std::cerr);
        if (applied != 8700) state.SkipWithError("the skin was not applied");
    }
}
BENCHMARK(BM_load_skin_library_and_attach_skin)->Unit(benchmark::kMillisecond);

// The two start-up steps alone, on a host that already exists.
void BM_skin_steps_on_a_ready_host(benchmark::State& state) {
    std::size_t applied = 0;
    EmulatedHost host({skin_host_module([&](std::string_view skin) { applied = skin.size(); })});
    for (auto _ : state) {
        MemoryModule skin_module(host);
        attach_skin_at_start_up(load_skin_library(skin_module), skin_module, std::cerr);
        state.PauseTiming();
        if (applied != 8700) state.SkipWithError("the skin was not applied");
        skin_module.unload();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_skin_steps_on_a_ready_host)->Unit(benchmark::kMicrosecond);

// A library whose entry routine refuses, as start-up would meet it: a fresh host, then a
// load that maps the library, starts it, hears the refusal, detaches and releases it.
// Run alone (--benchmark_filter=refused) the first iteration is the process's first
// release of a region where code ran.
void BM_refused_library_load(benchmark::State& state) {
    const std::vector<std::uint8_t> image = test_support::test_dll({.entry_answer = 0});
    for (auto _ : state) {
        std::vector<std::uint32_t> reasons;
        EmulatedHost host({test_support::test_host_module(&reasons)});
        MemoryModule module(host);
        const auto loaded = module.try_load(image);
        if (loaded || loaded.error() != LoadError::entry_refused || host.reserved_bytes() != 0) {
            state.SkipWithError("the library was not refused and released");
        }
    }
}
BENCHMARK(BM_refused_library_load)->Unit(benchmark::kMillisecond);

// One call_address round trip to a routine that answers its first argument.
void BM_call_address_round_trip(benchmark::State& state) {
    EmulatedHost host;
    const std::uint32_t routine = host.reserve(0, 0x1000);
    // mov eax, [esp + 4]; ret 40
    const std::vector<std::uint8_t> code{0x8B, 0x44, 0x24, 0x04, 0xC2, 0x28, 0x00};
    host.write(routine, code);
    std::uint32_t i = 0;
    for (auto _ : state) {
        ++i;
        if (call_address(host, routine, i) != i) state.SkipWithError("wrong result");
    }
}
BENCHMARK(BM_call_address_round_trip)->Unit(benchmark::kNanosecond);

// Guest code calling a stdcall host routine through its thunk, 1000 times per run.
void BM_guest_to_host_call(benchmark::State& state) {
    constexpr std::uint32_t kCalls = 1000;
    std::uint64_t seen = 0;
    HostModule module{
        .name = "bench.dll",
        .routines = {{.name = "count", .argument_count = 1, .body = [&](const GuestCall& call) {
                          seen += call.argument(0);
                          return call.argument(0);
                      }}}};
    EmulatedHost host({module});
    const std::uint32_t thunk = host.find_routine(host.find_library("bench.dll"), "count");
    const std::uint32_t routine = host.reserve(0, 0x1000);
    // mov ecx, kCalls; again: push ecx; push 1; mov eax, thunk; call eax; pop ecx; loop again; ret
    std::vector<std::uint8_t> code{0xB9, kCalls & 0xFF, kCalls >> 8, 0, 0, 0x51, 0x6A, 0x01, 0xB8};
    for (int shift = 0; shift < 32; shift += 8)
        code.push_back(static_cast<std::uint8_t>(thunk >> shift));
    code.insert(code.end(), {0xFF, 0xD0, 0x59, 0xE2, 0xF3, 0xC3});
    host.write(routine, code);
    for (auto _ : state) {
        const std::uint64_t before = seen;
        call_address(host, routine);
        if (seen - before != kCalls) state.SkipWithError("the host routine was not called");
    }
    state.counters["per_call"] = benchmark::Counter(
        kCalls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_guest_to_host_call)->Unit(benchmark::kMicrosecond);

}  // namespace
