#include "skin/emulator/guest_call.h"

#include "skin/emulator/emulated_host.h"

namespace vardelle::skin {

GuestCall::GuestCall(EmulatedHost& host, std::span<const std::uint32_t> arguments)
    : m_host(host), m_arguments(arguments) {}

std::uint32_t GuestCall::argument(std::size_t index) const {
    return index < m_arguments.size() ? m_arguments[index] : 0;
}

std::optional<std::string> GuestCall::read(std::uint32_t address, std::uint32_t size) const {
    // The guest chooses the size (up to 4 GiB): nothing is allocated for it before the
    // host has checked it against its limit and found every byte mapped.
    if (!m_host.can_read(address, size)) return std::nullopt;
    std::string bytes(size, '\0');
    if (!m_host.read(address, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), size))) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace vardelle::skin
