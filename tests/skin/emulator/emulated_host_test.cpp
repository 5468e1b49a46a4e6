/*
 * Runs hand-assembled x86 routines inside an EmulatedHost and checks both what each call answers
 * and what it leaves behind. Each test builds instruction bytes with the small encoders below and
 * copies them into freshly reserved guest memory with place. It then calls them through
 * call_address, call_address_with, host.call or host.try_call; only try_call also names the reason
 * a call failed. Most tests compare the stack pointer before and after, so routines that pop their
 * own arguments and routines that leave them must both leave it unchanged. A HostModule fixture
 * supplies host routines that guest code reaches through thunk addresses found by library and
 * routine name or ordinal, and later tests cover runaway code, region reservation and read-only
 * constants.
 */
#include "skin/emulator/emulated_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "skin/loader/call_address.h"

namespace vardelle::skin {
namespace {

using Code = std::vector<std::uint8_t>;

// Index 1 reads the first argument, because on entry [esp] holds the return address; index 10
// gives displacement 40, the tenth argument.
Code mov_eax_arg(std::uint8_t index) {  // mov eax, [esp + 4 * index]
    return {0x8B, 0x44, 0x24, static_cast<std::uint8_t>(4 * index)};
}
// Same addressing as mov_eax_arg, but it folds the argument into eax, so several arguments can be
// combined into one result.
Code or_eax_arg(std::uint8_t index) {
    return {0x0B, 0x44, 0x24, static_cast<std::uint8_t>(4 * index)};
}
Code sub_eax_arg(std::uint8_t index) {
    return {0x2B, 0x44, 0x24, static_cast<std::uint8_t>(4 * index)};
}
// Lays the value out low byte first: 0x12345678 becomes 78 56 34 12.
Code le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}
// A nonzero pop gives the form that drops that many argument bytes on return, as stdcall routines
// do; pop 12 encodes as C2 0C 00. Zero gives the plain return a cdecl routine uses, which leaves
// the arguments to the caller.
Code ret(std::uint16_t pop = 0) {
    if (pop == 0) return {0xC3};
    return {0xC2, static_cast<std::uint8_t>(pop), static_cast<std::uint8_t>(pop >> 8)};
}
// Concatenates the parts in the order given, so instruction sequences read top to bottom.
Code join(std::initializer_list<Code> parts) {
    Code code;
    for (const Code& part : parts) code.insert(code.end(), part.begin(), part.end());
    return code;
}
// Immediate load: the opcode byte followed by the value in little-endian order.
Code mov_eax(std::uint32_t value) { return join({{0xB8}, le32(value)}); }

// Puts code into fresh guest memory and answers its address.
std::uint32_t place(EmulatedHost& host, const Code& code) {
    // Preferred address 0 lets the host pick the address; 0 back means the reservation failed.
    const std::uint32_t address = host.reserve(0, 0x1000);
    EXPECT_NE(address, 0u);
    EXPECT_TRUE(host.write(address, code));
    return address;
}

// Fills the stack below the stack pointer so that an argument nobody passed cannot read as 0.
void dirty_stack(EmulatedHost& host) {
    // With 0xA5 everywhere below the stack pointer, an argument nobody passed would read as
    // 0xA5A5A5A5 rather than 0. OmittedArgumentsAreZero can therefore only pass if the call really
    // writes zeros.
    const std::vector<std::uint8_t> junk(512, 0xA5);
    ASSERT_TRUE(host.write(host.stack_pointer() - 512, junk));
}

struct CallCase {
    const char* name;
    Code code;
    std::vector<std::uint32_t> arguments;
    std::uint32_t expected;
};

// Slots past the given values keep their value-initialized 0.
CallArguments all_ten(const std::vector<std::uint32_t>& given) {
    CallArguments arguments{};
    std::copy(given.begin(), given.end(), arguments.begin());
    return arguments;
}

// The cases pair routines that pop 0, 8, 12 or 40 bytes with the arguments they read. The shared
// test checks the stack pointer in every case, so the call must restore it whatever the routine
// popped. For ArgumentOneIsTheFirstArgument, 10 minus 3 gives 7.
const CallCase call_cases[] = {
    {"StdcallOfThreeArgumentsPopsTwelve",
     join({mov_eax_arg(1), ret(12)}),
     {0x12345678, 2, 3},
     0x12345678},
    {"StdcallOfTenArgumentsPopsForty",
     join({mov_eax_arg(10), ret(40)}),
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     10},
    {"CdeclLeavesItsArguments",
     join({mov_eax_arg(10), ret()}),
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     10},
    {"ArgumentOneIsTheFirstArgument", join({mov_eax_arg(1), sub_eax_arg(2), ret()}), {10, 3}, 7},
    {"OmittedArgumentsAreZero",
     join({mov_eax_arg(3), or_eax_arg(4), or_eax_arg(5), or_eax_arg(6), or_eax_arg(7),
           or_eax_arg(8), or_eax_arg(9), or_eax_arg(10), ret()}),
     {1, 2},
     0},
    {"ResultZero", join({{0x31, 0xC0}, ret(8)}), {5, 6}, 0},
    {"ResultWithTheTopBitSet", join({mov_eax(0x80000001), ret()}), {}, 0x80000001},
    {"ResultAllOnes", join({mov_eax_arg(2), ret(12)}), {0, 0xFFFFFFFF, 0}, 0xFFFFFFFF},
};

class CallAddressTest : public ::testing::TestWithParam<CallCase> {
protected:
    EmulatedHost host;
};

TEST_P(CallAddressTest, AnswersTheResultAndLeavesTheStackAsItWas) {
    const CallCase& c = GetParam();
    const std::uint32_t routine = place(host, c.code);
    dirty_stack(host);
    const std::uint32_t stack_before = host.stack_pointer();
    // Three rounds on one host show that a call leaves nothing behind, such as a shifted stack
    // pointer, that would change the next call's result.
    for (int round = 0; round < 3; ++round) {
        // call_address_with answers only the value; try_call below answers an error instead when
        // the call did not run to its return.
        EXPECT_EQ(call_address_with(host, routine, all_ten(c.arguments)), c.expected)
            << "round " << round;
        EXPECT_EQ(host.stack_pointer(), stack_before);
        // The same call with its reason: it ran to its return.
        const auto answer = host.try_call(routine, all_ten(c.arguments));
        ASSERT_TRUE(answer) << call_error_name(answer.error());
        EXPECT_EQ(*answer, c.expected) << "round " << round;
        EXPECT_EQ(host.stack_pointer(), stack_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CallAddressTest, ::testing::ValuesIn(call_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallAddress, AddressZeroIsNeverCalled) {
    EmulatedHost host;
    // Every entry point refuses address 0: call_address answers 0, call answers an empty optional
    // and try_call the null_address error.
    EXPECT_EQ(call_address(host, 0, 1, 2), 0u);
    EXPECT_FALSE(host.call(0, {}).has_value());
    const auto answer = host.try_call(0, {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), CallError::null_address);
}

TEST(CallAddress, VariadicFormPassesItsArgumentsInOrder) {
    EmulatedHost host;
    const std::uint32_t routine = place(host, join({mov_eax_arg(3), sub_eax_arg(4), ret()}));
    // Arguments 3 and 4 are 100 and 58, so the routine answers 100 - 58 = 42; the two leading
    // zeros only fill positions 1 and 2.
    EXPECT_EQ(call_address(host, routine, 0, 0, 100, 58), 42u);
}

// A host library whose routines record what guest code passed them.
struct HostFixture : ::testing::Test {
    // Arguments that subtract received, in argument order.
    std::vector<std::uint32_t> seen;
    // Set only by the call-back test, so the call_back routine can reach the host that is running
    // it.
    EmulatedHost* self = nullptr;
    // Starts at 1, so an emptied optional shows that the nested call was made and answered
    // nothing.
    std::optional<std::uint32_t> nested_answer = 1;
    std::optional<CallError> nested_error;

    // subtract takes the default convention, which the first host test shows pops its own two
    // arguments. subtract_cdecl can also be reached by ordinal 3 and leaves popping to the caller.
    // fail throws, and call_back tries to re-enter the host.
    HostModule module() {
        return HostModule{
            .name = "Guest_Services.dll",
            .routines = {
                {.name = "subtract",
                 .argument_count = 2,
                 .body =
                     [this](const GuestCall& call) {
                         // The guest pushes 3 then 10, so argument 0 is the last value pushed:
                         // seen becomes {10, 3} and the result is 10 - 3 = 7.
                         seen.assign({call.argument(0), call.argument(1)});
                         return call.argument(0) - call.argument(1);
                     }},
                {.name = "subtract_cdecl",
                 .ordinal = 3,
                 .argument_count = 2,
                 .convention = CallConvention::cdecl,
                 .body = [](const GuestCall& call) { return call.argument(0) - call.argument(1); }},
                {.name = "fail",
                 .body = [](const GuestCall&) -> std::uint32_t {
                     // The host turns this exception into the host_routine_failed error and ends
                     // the guest call.
                     throw std::runtime_error("refused");
                 }},
                {.name = "call_back",
                 .body = [this](const GuestCall&) -> std::uint32_t {
                     const std::uint32_t subtract =
                         self->find_routine(self->find_library("guest_services.dll"), "subtract");
                     // Made while the outer guest call is still running; the test expects call to
                     // answer nothing and try_call to report busy.
                     nested_answer = self->call(subtract, {});
                     const auto nested = self->try_call(subtract, {});
                     if (!nested) nested_error = nested.error();
                     // An outer result of 5 proves the outer call still finished normally after
                     // the refused nested calls.
                     return 5;
                 }},
            }};
    }

    std::uint32_t thunk(EmulatedHost& host, const char* name) {
        // The module declares the name in mixed case, so this upper-case lookup depends on library
        // names matching in any letter case.
        return host.find_routine(host.find_library("GUEST_SERVICES.DLL"), name);
    }
};

// push 3; push 10; mov eax, routine; call eax; [add esp, 8]; ret
Code calls_host(std::uint32_t routine, bool caller_pops) {
    // Pushing 3 then 10 makes 10 the first argument, so subtract answers 7. With caller_pops, 8 is
    // added to esp after the call, which undoes the two 4-byte pushes as a cdecl caller must.
    Code code = join({{0x6A, 0x03, 0x6A, 0x0A}, mov_eax(routine), {0xFF, 0xD0}});
    if (caller_pops) code = join({code, {0x83, 0xC4, 0x08}});
    return join({code, ret()});
}

TEST_F(HostFixture, GuestCallsAStdcallHostRoutineThatPopsItsArguments) {
    EmulatedHost host({module()});
    // No caller-side pop here: the stdcall routine must drop its 8 bytes itself, or the final ret
    // would take the pushed 10 as its return address.
    const std::uint32_t routine = place(host, calls_host(thunk(host, "subtract"), false));
    EXPECT_EQ(call_address(host, routine), 7u);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{10, 3}));
}

TEST_F(HostFixture, GuestCallsACdeclHostRoutineAndPopsItself) {
    EmulatedHost host({module()});
    const std::uint32_t by_ordinal =
        host.find_routine(host.find_library("guest_services.dll"), std::uint16_t{3});
    // The ordinal and the name must lead to the same thunk address.
    ASSERT_EQ(by_ordinal, thunk(host, "subtract_cdecl"));
    const std::uint32_t routine = place(host, calls_host(by_ordinal, true));
    EXPECT_EQ(call_address(host, routine), 7u);
}

TEST_F(HostFixture, HostRoutineThatThrowsEndsTheCallAndTheHostStaysUsable) {
    EmulatedHost host({module()});
    // Read before anything runs, so the check after the failure shows that the thrown call unwound
    // the whole guest stack.
    const std::uint32_t stack_before = host.stack_pointer();
    const std::uint32_t failing =
        place(host, join({mov_eax(thunk(host, "fail")), {0xFF, 0xD0}, ret()}));
    EXPECT_FALSE(host.call(failing, {}).has_value());
    const auto answer = host.try_call(failing, {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), CallError::host_routine_failed);
    EXPECT_EQ(host.stack_pointer(), stack_before);
    // The same host must still run host routines normally after one of them threw.
    const std::uint32_t routine = place(host, calls_host(thunk(host, "subtract"), false));
    EXPECT_EQ(call_address(host, routine), 7u);
}

TEST_F(HostFixture, HostRoutineCannotCallBackIntoGuestCode) {
    EmulatedHost host({module()});
    self = &host;
    const std::uint32_t routine =
        place(host, join({mov_eax(thunk(host, "call_back")), {0xFF, 0xD0}, ret()}));
    EXPECT_EQ(call_address(host, routine), 5u);
    // The nested call answered nothing, which replaced the fixture's initial 1.
    EXPECT_FALSE(nested_answer.has_value());
    EXPECT_EQ(nested_error, CallError::busy);
}

TEST_F(HostFixture, LibrariesAreFoundInAnyLetterCaseRoutinesOnlyExactly) {
    EmulatedHost host({module()});
    const std::uint32_t library = host.find_library("guest_services.DLL");
    ASSERT_NE(library, 0u);
    // Without its extension the library name does not match.
    EXPECT_EQ(host.find_library("guest_services"), 0u);
    EXPECT_EQ(host.find_library("other.dll"), 0u);
    EXPECT_NE(host.find_routine(library, "subtract"), 0u);
    // Routine names compare exactly, so one capital letter misses.
    EXPECT_EQ(host.find_routine(library, "Subtract"), 0u);
    // Only ordinal 3 is declared in the module; 0 and 4 find nothing.
    EXPECT_EQ(host.find_routine(library, std::uint16_t{0}), 0u);
    EXPECT_EQ(host.find_routine(library, std::uint16_t{4}), 0u);
    // A library handle that is off by one, or 0, names no library.
    EXPECT_EQ(host.find_routine(library + 1, "subtract"), 0u);
    EXPECT_EQ(host.find_routine(0, "subtract"), 0u);
}

struct RunawayCase {
    const char* name;
    Code code;
    EmulatorLimits limits;
    CallError expected;
};

// The first two loops differ only in which limit trips: an instruction count of UINT64_MAX / 2
// cannot be reached within 20 ms, so the timeout ends that one. The address 0x7FFE0000 is the
// first thunk, per the comment above that case, and writing there faults.
const RunawayCase runaway_cases[] = {
    {"EndlessLoopMeetsTheInstructionCount",
     {0xEB, 0xFE},
     {.max_instructions = 100'000, .timeout = std::chrono::seconds(60)},
     CallError::instruction_limit},
    {"EndlessLoopMeetsTheTimeOut",
     {0xEB, 0xFE},
     {.max_instructions = UINT64_MAX / 2, .timeout = std::chrono::milliseconds(20)},
     CallError::timed_out},
    {"ReadOfAddressZeroFaults", {0xA1, 0, 0, 0, 0, 0xC3}, {}, CallError::fault},
    {"JumpIntoUnmappedMemoryFaults",
     join({mov_eax(0x00500000), {0xFF, 0xE0}}),
     {},
     CallError::fault},
    // mov dword [first thunk], 0x90909090; ret
    {"WriteToTheThunksFaults",
     join({{0xC7, 0x05}, le32(0x7FFE0000), le32(0x90909090), ret()}),
     {},
     CallError::fault},
    {"BreakpointFaults", {0xCC}, {}, CallError::fault},
};

class RunawayTest : public ::testing::TestWithParam<RunawayCase> {};

TEST_P(RunawayTest, EndsTheCallAndKeepsTheHostUsable) {
    const RunawayCase& c = GetParam();
    EmulatedHost host({}, c.limits);
    const std::uint32_t stack_before = host.stack_pointer();
    const std::uint32_t bad = place(host, c.code);
    EXPECT_FALSE(host.call(bad, {}).has_value());
    const auto answer = host.try_call(bad, {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected) << call_error_name(answer.error());
    // After a failure, call_address answers 0, the same as for address 0.
    EXPECT_EQ(call_address(host, bad), 0u);
    EXPECT_EQ(host.stack_pointer(), stack_before);
    // Running a plain routine afterwards shows that the runaway left the host usable.
    const std::uint32_t good = place(host, join({mov_eax(99), ret()}));
    EXPECT_EQ(call_address(host, good), 99u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunawayTest, ::testing::ValuesIn(runaway_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmulatedHostMemory, ReservesAtThePreferredAddressOnlyWhenFreeAndAligned) {
    // Traced case by case: 0x10000000 of 0x3000 bytes is free, and asking for it again finds it
    // taken. 0x0FFF0000 of 0x20000 would cover it, and 0x10001000 is off the 0x10000 region
    // boundary. 0x7FFF0000 lies in the host area. 0x0FFF0000 of 0x10000 ends exactly at
    // 0x10000000, so it fits. 0x200000 exceeds max_region_size, and size 0 is refused.
    EmulatedHost host({}, {.max_region_size = 0x100000});
    EXPECT_EQ(host.reserve(0x10000000, 0x3000), 0x10000000u);
    EXPECT_EQ(host.reserve(0x10000000, 0x1000), 0u) << "taken";
    EXPECT_EQ(host.reserve(0x0FFF0000, 0x20000), 0u) << "overlaps";
    EXPECT_EQ(host.reserve(0x10001000, 0x1000), 0u) << "not on a region boundary";
    EXPECT_EQ(host.reserve(0x7FFF0000, 0x1000), 0u) << "host area";
    EXPECT_EQ(host.reserve(0x10000000 - 0x10000, 0x10000), 0x0FFF0000u) << "adjacent";
    EXPECT_EQ(host.reserve(0, 0x200000), 0u) << "over the limit";
    EXPECT_EQ(host.reserve(0, 0), 0u);
    const std::uint32_t a = host.reserve(0, 0x1800);
    const std::uint32_t b = host.reserve(0, 0x1000);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // a was rounded up to 0x2000 bytes, so b must start at or past a + 0x2000, or end before a.
    EXPECT_TRUE(b >= a + 0x2000 || a >= b + 0x1000);
    EXPECT_EQ(a % 0x10000, 0u);
    // Sizes count in whole pages, so the 0x1800 request counts as 0x2000.
    EXPECT_EQ(host.reserved_bytes(), 0x3000u + 0x10000 + 0x2000 + 0x1000);
    host.release(a);
    // Releasing twice subtracts a's 0x2000 only once, and afterwards a can no longer be read.
    host.release(a);
    EXPECT_EQ(host.reserved_bytes(), 0x3000u + 0x10000 + 0x1000);
    std::array<std::uint8_t, 4> bytes{};
    EXPECT_FALSE(host.read(a, bytes));
}

TEST(EmulatedHostMemory, CodeInARegionReservedAgainIsRunAfresh) {
    EmulatedHost host;
    // Each round reuses the same address with a new constant; answering the old one would mean
    // that code which ran before was reused.
    for (std::uint32_t answer : {1u, 2u, 3u}) {
        const std::uint32_t region = host.reserve(0x10000000, 0x1000);
        ASSERT_EQ(region, 0x10000000u);
        ASSERT_TRUE(host.write(region, join({mov_eax(answer), ret()})));
        EXPECT_EQ(call_address(host, region), answer);
        // A second call in the same round must see the same new code as the first.
        EXPECT_EQ(call_address(host, region), answer);
        host.release(region);
    }
}

TEST(EmulatedHostMemory, CodeWrittenOverCodeThatRanIsRunAfresh) {
    EmulatedHost host;
    const std::uint32_t region = host.reserve(0, 0x1000);
    for (std::uint32_t answer : {1u, 2u, 3u}) {
        ASSERT_TRUE(host.write(region, join({mov_eax(answer), ret()})));
        EXPECT_EQ(call_address(host, region), answer);
    }
}

TEST(EmulatedHostMemory, ConstantsAreSharedReadOnlyAndMappedOnce) {
    static const std::array<std::uint8_t, 5> constant{'.', 'S', 'H', 'E', 7};
    EmulatedHost host;
    const std::uint32_t address = host.address_of(constant);
    ASSERT_NE(address, 0u);
    // Asking again for the same storage answers the same address rather than mapping a second
    // copy.
    EXPECT_EQ(host.address_of(constant), address);
    std::array<std::uint8_t, 5> seen{};
    ASSERT_TRUE(host.read(address, seen));
    EXPECT_EQ(seen, constant);
    // mov byte [address], 0; ret
    const Code writer = join({{0xC6, 0x05}, le32(address), {0x00}, ret()});
    const std::uint32_t writing = place(host, writer);
    EXPECT_FALSE(host.call(writing, {}).has_value());
    const auto answer = host.try_call(writing, {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), CallError::fault);
    ASSERT_TRUE(host.read(address, seen));
    EXPECT_EQ(seen, constant);
}

}  // namespace
}  // namespace vardelle::skin
