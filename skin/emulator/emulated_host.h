#pragma once

// The module platform for 32-bit x86 code on this machine: a 32-bit guest
// address space run by the Unicorn emulator. Its GuestArena hands out the memory;
// guest code reaches host routines through thunks in a hooked code range; every
// run is bounded by a time-out and an instruction count so that bad code cannot
// hang the program. One thread at a time may use a host.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "skin/emulator/guest_arena.h"
#include "skin/emulator/host_module.h"
#include "skin/emulator/unicorn_engine.h"
#include "skin/loader/module_platform.h"

namespace vardelle::skin {

struct EmulatorLimits {
    std::uint64_t max_instructions = 20'000'000;
    std::chrono::milliseconds timeout{500};
    std::uint32_t max_region_size = 16u << 20;
    // The most that one host routine may read from guest memory at once (GuestCall::read).
    std::uint32_t max_read_size = 1u << 20;
};

// Why a call did not run to its return.
enum class CallError {
    no_engine,
    null_address,
    busy,  // a host routine tried to call back into guest code
    too_many_arguments,
    fault,
    timed_out,
    instruction_limit,
    host_routine_failed,
};

const char* call_error_name(CallError error);

class EmulatedHost final : public ModulePlatform {
public:
    explicit EmulatedHost(std::vector<HostModule> modules = {}, EmulatorLimits limits = {});
    ~EmulatedHost() override = default;

    std::uint32_t reserve(std::uint32_t preferred, std::uint32_t size) override;
    void release(std::uint32_t region) override;
    bool read(std::uint32_t address, std::span<std::uint8_t> bytes) override;
    bool write(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    std::uint32_t find_library(std::string_view name) override;
    std::uint32_t find_routine(std::uint32_t library, std::string_view name) override;
    std::uint32_t find_routine(std::uint32_t library, std::uint16_t ordinal) override;
    // try_call's answer without the reason, as the loader asks.
    std::optional<std::uint32_t> call(std::uint32_t address,
                                      std::span<const std::uint32_t> arguments) override;
    std::uint32_t address_of(std::span<const std::uint8_t> constant) override;

    // Runs the routine at `address` with `arguments` (the first one is the first argument
    // it receives): its 32-bit result, or why it did not run to its return.
    base::Expected<std::uint32_t, CallError> try_call(std::uint32_t address,
                                                      std::span<const std::uint32_t> arguments);

    bool usable() const { return m_usable; }
    // Whether one read of `size` bytes at `address` is within the read limit and every
    // byte of it mapped, checked before anything is allocated for it.
    bool can_read(std::uint32_t address, std::uint64_t size) const;
    // The guest stack pointer between calls.
    std::uint32_t stack_pointer() const;
    // Bytes of guest memory handed out by reserve() and not yet released.
    std::uint64_t reserved_bytes() const;

private:
    struct Thunk {
        std::size_t module;
        std::size_t routine;
    };

    static void on_thunk(uc_engine* engine, std::uint64_t address, std::uint32_t size, void* self);
    static void on_block(uc_engine* engine, std::uint64_t address, std::uint32_t size, void* self);
    void run_host_routine(std::uint32_t address);
    bool map_fixed_ranges();
    void forget_code(std::uint32_t address, std::uint64_t size);
    std::optional<std::size_t> module_index(std::uint32_t library) const;
    std::uint32_t find_thunk(std::uint32_t library,
                             const std::function<bool(const HostRoutine&)>& wanted) const;

    UnicornEngine m_engine;
    GuestArena m_arena;
    bool m_usable = false;
    std::vector<HostModule> m_modules;
    std::vector<Thunk> m_thunks;
    EmulatorLimits m_limits;
    std::uint32_t m_stack_pointer;
    bool m_running = false;
    bool m_returned = false;
    bool m_code_translated = false;  // a run has happened since the engine began
    std::chrono::steady_clock::time_point m_deadline;
    // Why a hook stopped the run under way, if one did.
    std::optional<CallError> m_stop_reason;
};

}  // namespace vardelle::skin
