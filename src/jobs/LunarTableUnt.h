// The month-length and leap-month table of the Chinese calendar, one entry per lunar year from 1900 to
// 2100 (LunarCalendarUnt). Constant data; any thread.
#pragma once

#include <array>
#include <cstdint>

namespace nuv {

constexpr int kLunarTableFirstYear = 1900;
constexpr int kLunarTableYears = 201;

// Bits 0-3: the month repeated as leap month (0: none); bits 15 down to 4: months 1 to 12, a set bit for
// a 30-day month, a clear bit for 29 days; bit 16: the leap month has 30 days.
extern const std::array<std::uint32_t, kLunarTableYears> kLunarYearTable;

}  // namespace nuv
