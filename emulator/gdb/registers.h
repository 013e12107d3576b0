// The registers the debugger sees, in the numbering of the target description:
// the ARM core registers, the VFP registers, then the banked stack pointer,
// link register and saved status of every mode as a feature of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/board.h"

namespace vxc5l::gdb {

enum class RegClass : std::uint8_t {
  kCore,
  kCpsr,
  kVfpD,
  kFpscr,
  kBankedSp,
  kBankedLr,
  kBankedSpsr
};

struct RegInfo {
  std::string_view name;
  RegClass cls;
  unsigned index;  // kCore: r0..r15; kVfpD: d0..d31
  CpuMode mode;    // banked registers: the mode whose copy it is
};

inline constexpr unsigned kFirstVfp = 17;
inline constexpr unsigned kFirstBanked = 50;
inline constexpr unsigned kRegisterCount = 67;

const RegInfo& register_info(unsigned regno);  // regno < kRegisterCount
inline unsigned register_bytes(const RegInfo& r) {
  return r.cls == RegClass::kVfpD ? 8 : 4;
}

// The whole description (one document, target.xml).
const std::string& target_description();

}  // namespace vxc5l::gdb
