#pragma once

// One call from guest code into a host routine: its arguments as the guest
// pushed them, and read access to guest memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vardelle::skin {

class EmulatedHost;

class GuestCall {
public:
    GuestCall(EmulatedHost& host, std::span<const std::uint32_t> arguments);

    // Argument `index` counted from 0; 0 for one the routine does not take.
    std::uint32_t argument(std::size_t index) const;
    std::size_t argument_count() const { return m_arguments.size(); }
    // `size` bytes of guest memory at `address`; nothing when any of them is not mapped
    // or when `size` is over the host's read limit.
    std::optional<std::string> read(std::uint32_t address, std::uint32_t size) const;

private:
    EmulatedHost& m_host;
    std::span<const std::uint32_t> m_arguments;
};

}  // namespace vardelle::skin
