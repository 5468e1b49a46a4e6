#pragma once

// The loader tests' standard DLL and the host library it imports.
//
// Code (.text at 0x1000): the entry routine reports its reason to the host's
// `record` and answers `entry_answer`; exports `answer` (42), `base_of_data`
// (the relocated pointer stored at 0x2000, which points at 0x2008),
// `call_host` (the host's `add` of its two arguments) and `call_seven` (the
// host routine imported by ordinal). Data at 0x2000, imports at 0x3000,
// exports at 0x4000, base relocations at 0x5000.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe_image_builder.h"
#include "pe_tables.h"
#include "skin/emulator/host_module.h"

namespace vardelle::skin::test_support {

inline constexpr std::uint32_t kTestImageBase = 0x10000000;
inline constexpr std::uint32_t kDataRva = 0x2000;
// Holds image base + 0x100; a type-0 relocation entry points at it.
inline constexpr std::uint32_t kUntouchedRva = 0x2004;
inline constexpr std::uint32_t kImportRva = 0x3000;
inline constexpr std::uint32_t kRelocationRva = 0x5000;
inline constexpr std::uint32_t kSevenOrdinalEntry = 0x8ABC0007;

struct TestDllOptions {
    std::uint32_t image_base = kTestImageBase;
    std::uint32_t entry_answer = 1;
    std::uint32_t entry_rva = 0x1000;  // 0: no entry routine
    bool dll = true;
    bool relocations = true;
    std::string host_library = "test_host.dll";
    std::string record_name = "record";
    // Replace the standard relocation blocks, or the size the directory states.
    std::optional<std::vector<RelocationBlock>> relocation_blocks{};
    std::optional<std::uint32_t> relocation_directory_size{};
};

PeImageBuilder test_dll_builder(const TestDllOptions& options = {});
std::vector<std::uint8_t> test_dll(const TestDllOptions& options = {});

// `record` (stdcall, 1 argument) appends to `reasons`; `add` (stdcall, 2) adds;
// `seven` (ordinal 7, stdcall, none) answers 7.
HostModule test_host_module(std::vector<std::uint32_t>* reasons);

}  // namespace vardelle::skin::test_support
