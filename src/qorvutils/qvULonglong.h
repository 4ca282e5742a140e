#pragma once

#include <cstdint>

// A 64-bit unsigned number kept as two 32-bit halves, with an addition that
// raises on overflow instead of wrapping (file and volume sizes must never
// silently turn small).
class qvULonglong {
public:
    qvULonglong() = default;
    qvULonglong(std::uint32_t low, std::uint32_t high) : low_(low), high_(high) {}

    std::uint32_t Low() const { return low_; }
    std::uint32_t High() const { return high_; }
    std::uint64_t Value() const { return (static_cast<std::uint64_t>(high_) << 32) | low_; }

    // Raises QorvExceptBaseArg code 12 with the high half and the addend's high
    // half as arguments; the value keeps what was added before the overflow.
    qvULonglong& operator+=(const qvULonglong& addend);
    bool operator>(const qvULonglong& other) const;

private:
    static constexpr std::uint32_t kHalfMax = 0xFFFFFFFFu;

    std::uint32_t low_ = 0;
    std::uint32_t high_ = 0;
};
