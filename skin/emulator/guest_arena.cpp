/*
 * Hands out guest memory below kEnd in two areas. The first holds zero-filled regions, reserved
 * first-fit on 64 KB boundaries from 0x10000 and kept in an address-ordered map of base to
 * page-rounded size. The second holds read-only constant copies, stacked upward from 0x7F000000
 * and never unmapped. Each reservation, release or new constant maps or unmaps engine memory at
 * once.
 */
#include "skin/emulator/guest_arena.h"

#include <algorithm>

namespace vardelle::skin {

namespace {

// Unicorn maps only whole 4 KB pages, so every size passed to it is rounded to this.
constexpr std::uint64_t kPageSize = 0x1000;
// Regions start on 64 KB boundaries, as the system's allocator hands them out.
constexpr std::uint64_t kRegionGranularity = 0x10000;
// Nothing is ever mapped below this, so a null pointer always faults.
constexpr std::uint64_t kRegionsBegin = 0x00010000;
constexpr std::uint64_t kRegionsEnd = 0x7F000000;
constexpr std::uint32_t kConstantsBegin = 0x7F000000;
constexpr std::uint32_t kConstantsEnd = GuestArena::kEnd;

// 5000 bytes become 8192 (0x2000), and 0 stays 0.
std::uint64_t round_to_pages(std::uint64_t size) {
    return (size + kPageSize - 1) / kPageSize * kPageSize;
}

}  // namespace

GuestArena::GuestArena(UnicornEngine& engine, std::uint32_t max_region_size)
    : m_engine(engine), m_max_region_size(max_region_size), m_next_constant(kConstantsBegin) {}

std::uint32_t GuestArena::reserve(std::uint32_t preferred, std::uint32_t size) {
    if (size == 0 || size > m_max_region_size) return 0;
    const std::uint64_t length = round_to_pages(size);
    if (preferred != 0) {
        // A requested base gets no fallback here: it must be a region boundary with the whole
        // rounded range free.
        if (preferred % kRegionGranularity != 0 || !range_is_free(preferred, length)) return 0;
        return map_region(preferred, static_cast<std::uint32_t>(length));
    }
    // First fit, on region boundaries, past the regions in address order.
    std::uint64_t candidate = kRegionsBegin;
    for (const auto& [base, region_size] : m_regions) {
        // The map runs in address order, so the first gap that fits is the lowest. With regions
        // 0x10000+0x3000 and 0x30000+0x1000, a request for 0x20000 bytes tries 0x10000, then
        // 0x20000, and lands at 0x40000.
        if (candidate + length <= base) break;
        const std::uint64_t end = std::uint64_t{base} + region_size;
        candidate = std::max(
            candidate, (end + kRegionGranularity - 1) / kRegionGranularity * kRegionGranularity);
    }
    if (candidate + length > kRegionsEnd) return 0;
    return map_region(static_cast<std::uint32_t>(candidate), static_cast<std::uint32_t>(length));
}

bool GuestArena::range_is_free(std::uint64_t begin, std::uint64_t size) const {
    if (begin < kRegionsBegin || begin + size > kRegionsEnd) return false;
    // This is a half-open overlap test, so ranges that only touch do not clash.
    return std::ranges::none_of(m_regions, [&](const auto& region) {
        return begin < std::uint64_t{region.first} + region.second && region.first < begin + size;
    });
}

std::uint32_t GuestArena::map_region(std::uint32_t address, std::uint32_t size) {
    // Fresh emulator memory is zero-filled.
    if (uc_mem_map(m_engine.get(), address, size, UC_PROT_ALL) != UC_ERR_OK) return 0;
    // The region is recorded only after the engine has mapped it, so a failed map leaves no entry.
    m_regions.emplace(address, size);
    return address;
}

std::optional<std::uint32_t> GuestArena::region_size(std::uint32_t base) const {
    const auto found = m_regions.find(base);
    if (found == m_regions.end()) return std::nullopt;
    return found->second;
}

void GuestArena::release(std::uint32_t base) {
    const auto found = m_regions.find(base);
    if (found == m_regions.end()) return;
    uc_mem_unmap(m_engine.get(), found->first, found->second);
    m_regions.erase(found);
}

std::uint64_t GuestArena::reserved_bytes() const {
    std::uint64_t total = 0;
    for (const auto& [base, size] : m_regions) total += size;
    return total;
}

std::uint32_t GuestArena::address_of(std::span<const std::uint8_t> constant) {
    if (constant.empty()) return 0;
    // Constants are matched by source storage and size, not by content: equal bytes held at two
    // addresses get two copies.
    for (const Constant& known : m_constants) {
        if (known.data == constant.data() && known.size == constant.size()) return known.address;
    }
    const std::uint64_t length = round_to_pages(constant.size());
    if (m_next_constant + length > kConstantsEnd) return 0;
    const std::uint32_t address = m_next_constant;
    uc_engine* uc = m_engine.get();
    // Guest code sees the constant read-only, as it is in the program image.
    if (uc_mem_map(uc, address, length, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK) return 0;
    // On failure the fresh pages are unmapped and the cursor is left unchanged, so the space goes
    // to the next request.
    if (uc_mem_write(uc, address, constant.data(), constant.size()) != UC_ERR_OK ||
        uc_mem_protect(uc, address, length, UC_PROT_READ) != UC_ERR_OK) {
        uc_mem_unmap(uc, address, length);
        return 0;
    }
    m_next_constant += static_cast<std::uint32_t>(length);
    m_constants.push_back({constant.data(), constant.size(), address});
    return address;
}

}  // namespace vardelle::skin
