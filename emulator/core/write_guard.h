// The fuzzer's watch on RAM: the first CPU store that falls outside the
// firmware's own RAM regions (a guard area, a gap between regions, the
// uncached view) is noted with its PC and stops the run.
//
// Stores inside the regions cost nothing extra; the hooks cover only what
// lies outside. Translated code is dropped when the guard is set up, so that
// every store is seen from the next run on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/board.h"

namespace vxc5l {

class WriteGuard {
 public:
  struct Hit {
    std::uint32_t addr;
    std::uint32_t pc;
    int size;
    std::uint64_t value;
  };

  // `allowed`: the RAM regions the firmware may write (virtual addresses as the
  // firmware uses them); every other byte of both RAM views is guarded.
  WriteGuard(Board& board, std::span<const Board::RamRange> allowed);
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

  // Unarmed, stores are let through unnoted (a start-up that fills the regions).
  void set_armed(bool armed) { armed_ = armed; }
  const std::optional<Hit>& hit() const { return hit_; }
  void clear() { hit_.reset(); }
  std::string describe() const;  // "4-byte write of 0x... to 0x... at PC 0x... (function)"
  // The guarded ranges, first and last byte.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& guarded() const { return guarded_; }

 private:
  static void on_write(uc_struct* uc, int type, std::uint64_t addr, int size, std::int64_t value,
                       void* self);

  Board& board_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> guarded_;
  std::vector<std::size_t> hooks_;
  std::optional<Hit> hit_;
  bool armed_ = true;
};

}  // namespace vxc5l
