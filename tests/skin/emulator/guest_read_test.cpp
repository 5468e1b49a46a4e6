// Host routines reading guest memory: the size is the guest's to choose, so a read is
// checked against the host's limit and the mapped memory before anything is allocated
// for it. Operator new is replaced in this program to see the largest allocation.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "skin/emulator/emulated_host.h"
#include "skin/loader/call_address.h"

namespace {

std::atomic<std::size_t> largest_allocation{0};

}  // namespace

void* operator new(std::size_t size) {
    std::size_t largest = largest_allocation.load();
    while (size > largest && !largest_allocation.compare_exchange_weak(largest, size)) {
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace vardelle::skin {
namespace {

constexpr std::uint32_t kRegionSize = 0x20000;
constexpr std::uint32_t kUnmapped = 0x00500000;

enum class Where {
    region,    // `at` counts from the start of a mapped region of kRegionSize bytes
    absolute,  // `at` is the address itself
};

struct ReadCase {
    const char* name;
    EmulatorLimits limits;
    Where where;
    std::uint32_t at;
    std::uint32_t size;
    bool answered;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase read_cases[] = {
    {"WithinTheLimit", {.max_read_size = 0x10000}, Where::region, 0x100, 0x10000, true},
    {"OverTheLimit", {.max_read_size = 0x10000}, Where::region, 0x100, 0x10001, false},
    {"AllOfTheGuestAddressSpace", {}, Where::region, 0, 0xFFFFFFFF, false},
    {"RunningPastTheMappedEnd", {}, Where::region, kRegionSize - 0x100, 0x8000, false},
    {"UnmappedWithinTheLimit", {}, Where::absolute, kUnmapped, 0x8000, false},
    {"WrappingPastTheTopOfTheAddressSpace", {}, Where::absolute, 0xFFFFF000, 0x8000, false},
};

class GuestReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(GuestReadTest, AnswersOnlyMappedReadsWithinTheLimitAndAllocatesNoMoreThanItReads) {
    const ReadCase& c = GetParam();
    std::optional<std::string> seen;
    HostModule reader{.name = "reader.dll",
                      .routines = {{.name = "read",
                                    .argument_count = 2,
                                    .body = [&](const GuestCall& call) -> std::uint32_t {
                                        seen = call.read(call.argument(0), call.argument(1));
                                        return seen ? 1 : 0;
                                    }}}};
    EmulatedHost host({reader}, c.limits);
    const std::uint32_t region = host.reserve(0, kRegionSize);
    ASSERT_NE(region, 0u);
    std::vector<std::uint8_t> pattern(kRegionSize);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(host.write(region, pattern));
    const std::uint32_t thunk = host.find_routine(host.find_library("reader.dll"), "read");

    // Guest code handing its two arguments on: push [esp + 8] twice (size, then
    // address); mov eax, thunk; call eax; ret.
    const std::uint32_t code = host.reserve(0, 0x1000);
    std::vector<std::uint8_t> forward{0xFF, 0x74, 0x24, 0x08, 0xFF, 0x74, 0x24, 0x08, 0xB8};
    for (int shift = 0; shift < 32; shift += 8)
        forward.push_back(static_cast<std::uint8_t>(thunk >> shift));
    forward.insert(forward.end(), {0xFF, 0xD0, 0xC3});
    ASSERT_TRUE(host.write(code, forward));

    const std::uint32_t address = c.where == Where::region ? region + c.at : c.at;
    const CallArguments arguments{address, c.size};
    largest_allocation = 0;
    const auto answer = host.try_call(code, arguments);
    const std::size_t largest = largest_allocation;

    ASSERT_TRUE(answer) << call_error_name(answer.error());
    EXPECT_EQ(*answer, c.answered ? 1u : 0u);
    if (c.answered) {
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, std::string(pattern.begin() + c.at, pattern.begin() + c.at + c.size));
    } else {
        EXPECT_FALSE(seen.has_value());
        EXPECT_LT(largest, 0x1000u) << "allocated for a read that was refused";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GuestReadTest, testing::ValuesIn(read_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vardelle::skin
