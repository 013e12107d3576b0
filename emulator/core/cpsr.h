// The bits of the ARMv7-A program status register that the board and its
// models look at.
#pragma once

#include <cstdint>

namespace vxc5l {

inline constexpr std::uint32_t kCpsrModeMask = 0x1F;
inline constexpr std::uint32_t kCpsrT = 1u << 5;
inline constexpr std::uint32_t kCpsrF = 1u << 6;
inline constexpr std::uint32_t kCpsrI = 1u << 7;
inline constexpr std::uint32_t kCpsrA = 1u << 8;
inline constexpr std::uint32_t kCpsrE = 1u << 9;
inline constexpr std::uint32_t kCpsrPowerOn = 0x1D3;  // Supervisor, A, I and F masked

}  // namespace vxc5l
