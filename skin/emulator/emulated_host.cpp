#include "skin/emulator/emulated_host.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "skin/emulator/guest_call.h"

namespace vardelle::skin {

namespace {

// The host's own ranges, above all that the arena hands out.
constexpr std::uint32_t kStackBase = 0x7FC00000;
constexpr std::uint32_t kStackSize = 0x00100000;
constexpr std::uint32_t kModuleHandleBase = 0x7FE00000;
constexpr std::uint32_t kModuleHandleStride = 0x1000;
constexpr std::uint32_t kThunkBase = 0x7FFE0000;
constexpr std::uint32_t kThunkRangeSize = 0x10000;
constexpr std::uint32_t kThunkStride = 16;
// Calls from the host return here, where the thunk hook stops the run. (Stopping
// by a hook costs about a tenth of what the emulator's own end address does,
// which makes it translate code again on every run.)
constexpr std::uint32_t kReturnAddress = kThunkBase + kThunkRangeSize - kThunkStride;
// The run's end address: never mapped, so reaching it means the code went astray. The
// emulator translates the code of the end address's page again on every run.
constexpr std::uint32_t kStrayAddress = 0xFFFFFFF0;
constexpr std::size_t kMaxThunks = kReturnAddress / kThunkStride - kThunkBase / kThunkStride;
constexpr std::size_t kMaxArguments = 16;
constexpr std::uint8_t kInt3 = 0xCC;
static_assert(GuestArena::kEnd <= kStackBase);

bool same_library_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

const char* call_error_name(CallError error) {
    switch (error) {
        case CallError::no_engine:
            return "no emulator";
        case CallError::null_address:
            return "address 0";
        case CallError::busy:
            return "a call is already running";
        case CallError::too_many_arguments:
            return "too many arguments";
        case CallError::fault:
            return "the code faulted";
        case CallError::timed_out:
            return "the call timed out";
        case CallError::instruction_limit:
            return "the call ran past its instruction limit";
        case CallError::host_routine_failed:
            return "a host routine failed";
    }
    return "unknown";
}

EmulatedHost::EmulatedHost(std::vector<HostModule> modules, EmulatorLimits limits)
    : m_arena(m_engine, limits.max_region_size),
      m_modules(std::move(modules)),
      m_limits(limits),
      m_stack_pointer(kStackBase + kStackSize - 16) {
    for (std::size_t m = 0; m < m_modules.size(); ++m) {
        for (std::size_t r = 0; r < m_modules[m].routines.size(); ++r) {
            m_thunks.push_back({m, r});
        }
    }
    m_usable = m_engine && m_thunks.size() <= kMaxThunks && map_fixed_ranges();
}

bool EmulatedHost::map_fixed_ranges() {
    uc_engine* uc = m_engine.get();
    if (uc_mem_map(uc, kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK) {
        return false;
    }
    // Each thunk is the return instruction of its routine's convention; the
    // hook runs the host routine just before that instruction executes.
    std::vector<std::uint8_t> thunks(kThunkRangeSize, kInt3);
    for (std::size_t i = 0; i < m_thunks.size(); ++i) {
        const HostRoutine& routine = m_modules[m_thunks[i].module].routines[m_thunks[i].routine];
        std::uint8_t* code = thunks.data() + i * kThunkStride;
        if (routine.convention == CallConvention::stdcall && routine.argument_count > 0) {
            const std::uint32_t pop = routine.argument_count * 4;
            code[0] = 0xC2;  // ret imm16
            code[1] = static_cast<std::uint8_t>(pop);
            code[2] = static_cast<std::uint8_t>(pop >> 8);
        } else {
            code[0] = 0xC3;  // ret
        }
    }
    uc_hook hook{};
    return uc_mem_map(uc, kThunkBase, kThunkRangeSize, UC_PROT_ALL) == UC_ERR_OK &&
           uc_mem_write(uc, kThunkBase, thunks.data(), thunks.size()) == UC_ERR_OK &&
           uc_mem_protect(uc, kThunkBase, kThunkRangeSize, UC_PROT_READ | UC_PROT_EXEC) ==
               UC_ERR_OK &&
           uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&EmulatedHost::on_thunk),
                       this, kThunkBase, kThunkBase + kThunkRangeSize - 1) == UC_ERR_OK &&
           uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&EmulatedHost::on_block),
                       this, 1, 0) == UC_ERR_OK;
}

std::uint32_t EmulatedHost::reserve(std::uint32_t preferred, std::uint32_t size) {
    if (!m_usable) return 0;
    return m_arena.reserve(preferred, size);
}

void EmulatedHost::release(std::uint32_t region) {
    const auto size = m_arena.region_size(region);
    if (!size) return;
    // Code translated from the old contents must not run when the range is mapped again.
    forget_code(region, *size);
    m_arena.release(region);
}

bool EmulatedHost::read(std::uint32_t address, std::span<std::uint8_t> bytes) {
    if (!m_usable) return false;
    return uc_mem_read(m_engine.get(), address, bytes.data(), bytes.size()) == UC_ERR_OK;
}

bool EmulatedHost::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (!m_usable) return false;
    if (uc_mem_write(m_engine.get(), address, bytes.data(), bytes.size()) != UC_ERR_OK)
        return false;
    // The emulator keeps running code it translated before the write.
    forget_code(address, bytes.size());
    return true;
}

bool EmulatedHost::can_read(std::uint32_t address, std::uint64_t size) const {
    if (!m_usable || size > m_limits.max_read_size) return false;
    uc_mem_region* listed = nullptr;
    std::uint32_t count = 0;
    if (uc_mem_regions(m_engine.get(), &listed, &count) != UC_ERR_OK) return false;
    const std::unique_ptr<uc_mem_region, void (*)(uc_mem_region*)> regions(
        listed, [](uc_mem_region* list) { uc_free(list); });
    // Walks from mapping to adjoining mapping until the whole range is covered.
    const std::uint64_t end = std::uint64_t{address} + size;
    for (std::uint64_t next = address; next < end;) {
        const auto* covering =
            std::find_if(regions.get(), regions.get() + count, [&](const uc_mem_region& region) {
                return region.begin <= next && next <= region.end;
            });
        if (covering == regions.get() + count) return false;
        next = covering->end + 1;
    }
    return true;
}

void EmulatedHost::forget_code(std::uint32_t address, std::uint64_t size) {
    // Nothing can be translated before the first run, which keeps loading (all writes,
    // then the entry routine) free of this.
    if (!m_code_translated || size == 0) return;
    // Only what was translated from this range. Flushing all translated code instead
    // costs 0.2 s on each engine, and 2 to 3 s the first time in a process (Unicorn
    // 2.0.1); a library refused at start-up would pay that on its release.
    uc_ctl_remove_cache(m_engine.get(), address, std::uint64_t{address} + size);
}

std::uint32_t EmulatedHost::find_library(std::string_view name) {
    for (std::size_t m = 0; m < m_modules.size(); ++m) {
        if (same_library_name(m_modules[m].name, name)) {
            return kModuleHandleBase + static_cast<std::uint32_t>(m) * kModuleHandleStride;
        }
    }
    return 0;
}

std::optional<std::size_t> EmulatedHost::module_index(std::uint32_t library) const {
    if (library < kModuleHandleBase ||
        (library - kModuleHandleBase) % kModuleHandleStride != 0) {
        return std::nullopt;
    }
    const std::size_t module = (library - kModuleHandleBase) / kModuleHandleStride;
    if (module >= m_modules.size()) return std::nullopt;
    return module;
}

std::uint32_t EmulatedHost::find_thunk(
    std::uint32_t library, const std::function<bool(const HostRoutine&)>& wanted) const {
    const auto module = module_index(library);
    if (!m_usable || !module) return 0;
    for (std::size_t i = 0; i < m_thunks.size(); ++i) {
        if (m_thunks[i].module == *module &&
            wanted(m_modules[*module].routines[m_thunks[i].routine])) {
            return kThunkBase + static_cast<std::uint32_t>(i) * kThunkStride;
        }
    }
    return 0;
}

std::uint32_t EmulatedHost::find_routine(std::uint32_t library, std::string_view name) {
    return find_thunk(library, [&](const HostRoutine& routine) { return routine.name == name; });
}

std::uint32_t EmulatedHost::find_routine(std::uint32_t library, std::uint16_t ordinal) {
    if (ordinal == 0) return 0;
    return find_thunk(library,
                      [&](const HostRoutine& routine) { return routine.ordinal == ordinal; });
}

std::optional<std::uint32_t> EmulatedHost::call(std::uint32_t address,
                                                std::span<const std::uint32_t> arguments) {
    const auto answer = try_call(address, arguments);
    if (!answer) return std::nullopt;
    return *answer;
}

base::Expected<std::uint32_t, CallError> EmulatedHost::try_call(
    std::uint32_t address, std::span<const std::uint32_t> arguments) {
    if (!m_usable) return base::unexpected(CallError::no_engine);
    if (address == 0) return base::unexpected(CallError::null_address);
    if (m_running) return base::unexpected(CallError::busy);
    if (arguments.size() > kMaxArguments) return base::unexpected(CallError::too_many_arguments);

    // The frame as a call instruction leaves it: return address, then argument 1 upwards.
    std::array<std::uint32_t, kMaxArguments + 1> frame{};
    frame[0] = kReturnAddress;
    std::ranges::copy(arguments, frame.begin() + 1);
    const std::uint32_t frame_size = static_cast<std::uint32_t>((arguments.size() + 1) * 4);
    std::uint32_t esp = m_stack_pointer - frame_size;
    std::uint32_t eflags = 0x2;  // direction flag clear, as every routine expects
    uc_engine* uc = m_engine.get();
    if (uc_mem_write(uc, esp, frame.data(), frame_size) != UC_ERR_OK ||
        uc_reg_write(uc, UC_X86_REG_ESP, &esp) != UC_ERR_OK ||
        uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags) != UC_ERR_OK) {
        return base::unexpected(CallError::fault);
    }

    m_running = true;
    m_code_translated = true;
    m_returned = false;
    m_stop_reason.reset();
    m_deadline = std::chrono::steady_clock::now() + m_limits.timeout;
    const uc_err run = uc_emu_start(uc, address, kStrayAddress, 0, m_limits.max_instructions);
    m_running = false;

    std::uint32_t eip = 0;
    std::uint32_t eax = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    // The caller's stack is as before, whether the routine removed its arguments or not.
    uc_reg_write(uc, UC_X86_REG_ESP, &m_stack_pointer);

    if (m_stop_reason) return base::unexpected(*m_stop_reason);
    if (run != UC_ERR_OK || eip == kStrayAddress) return base::unexpected(CallError::fault);
    if (!m_returned || eip != kReturnAddress) return base::unexpected(CallError::instruction_limit);
    return eax;
}

std::uint32_t EmulatedHost::address_of(std::span<const std::uint8_t> constant) {
    if (!m_usable) return 0;
    return m_arena.address_of(constant);
}

std::uint32_t EmulatedHost::stack_pointer() const { return m_stack_pointer; }

std::uint64_t EmulatedHost::reserved_bytes() const { return m_arena.reserved_bytes(); }

void EmulatedHost::on_thunk(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<EmulatedHost*>(self)->run_host_routine(static_cast<std::uint32_t>(address));
}

void EmulatedHost::run_host_routine(std::uint32_t address) {
    uc_engine* uc = m_engine.get();
    if (address == kReturnAddress) {
        m_returned = true;
        uc_emu_stop(uc);
        return;
    }
    const std::uint32_t offset = address - kThunkBase;
    // Only a thunk's first byte enters a routine; a return after a host call lands here too.
    if (offset % kThunkStride != 0 || offset / kThunkStride >= m_thunks.size()) return;
    const Thunk& thunk = m_thunks[offset / kThunkStride];
    const HostRoutine& routine = m_modules[thunk.module].routines[thunk.routine];

    std::uint32_t esp = 0;
    std::array<std::uint32_t, kMaxArguments> arguments{};
    const std::size_t count = std::min<std::size_t>(routine.argument_count, kMaxArguments);
    uc_reg_read(uc, UC_X86_REG_ESP, &esp);
    if (uc_mem_read(uc, std::uint64_t{esp} + 4, arguments.data(), count * 4) != UC_ERR_OK) {
        m_stop_reason = CallError::fault;
        uc_emu_stop(uc);
        return;
    }
    std::uint32_t result = 0;
    try {
        if (routine.body)
            result = routine.body(GuestCall(*this, std::span(arguments.data(), count)));
    } catch (...) {
        // No exception may cross the emulator's C frames.
        m_stop_reason = CallError::host_routine_failed;
        uc_emu_stop(uc);
        return;
    }
    uc_reg_write(uc, UC_X86_REG_EAX, &result);
}

void EmulatedHost::on_block(uc_engine* engine, std::uint64_t, std::uint32_t, void* self) {
    auto* host = static_cast<EmulatedHost*>(self);
    if (std::chrono::steady_clock::now() > host->m_deadline) {
        host->m_stop_reason = CallError::timed_out;
        uc_emu_stop(engine);
    }
}

}  // namespace vardelle::skin
