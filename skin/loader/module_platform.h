#pragma once

// What the module loader needs from the machine that runs the image: memory for
// the image, the libraries and routines it imports, and calling its code. Every
// address is a 32-bit address as the image's code sees it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vardelle::skin {

class ModulePlatform {
public:
    ModulePlatform() = default;
    ModulePlatform(const ModulePlatform&) = delete;
    ModulePlatform& operator=(const ModulePlatform&) = delete;
    virtual ~ModulePlatform() = default;

    // Readable, writable, executable, zero-filled memory of `size` bytes, at
    // `preferred`, or anywhere when `preferred` is 0; 0 when that cannot be had.
    virtual std::uint32_t reserve(std::uint32_t preferred, std::uint32_t size) = 0;
    // Gives back a region that reserve() answered.
    virtual void release(std::uint32_t region) = 0;
    virtual bool read(std::uint32_t address, std::span<std::uint8_t> bytes) = 0;
    virtual bool write(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;

    // A handle of the named library (already present or loaded now), 0 when there is none.
    virtual std::uint32_t find_library(std::string_view name) = 0;
    virtual std::uint32_t find_routine(std::uint32_t library, std::string_view name) = 0;
    virtual std::uint32_t find_routine(std::uint32_t library, std::uint16_t ordinal) = 0;

    // Runs the routine at `address` with `arguments` (the first one is the first
    // argument the routine receives) and answers its 32-bit result, or nothing
    // when the routine could not be run to its return.
    virtual std::optional<std::uint32_t> call(std::uint32_t address,
                                              std::span<const std::uint32_t> arguments) = 0;

    // The address at which routines on this platform see the constant bytes; 0
    // when they cannot see them.
    virtual std::uint32_t address_of(std::span<const std::uint8_t> constant) = 0;
};

}  // namespace vardelle::skin
