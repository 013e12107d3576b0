#include "core/write_guard.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/memory.h"

namespace vxc5l {

WriteGuard::WriteGuard(Board& board, std::span<const Board::RamRange> allowed) : board_(board) {
  std::vector<Board::RamRange> sorted(allowed.begin(), allowed.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.base < b.base; });
  for (std::uint32_t view : {kRamCachedBase, kRamUncachedBase}) {
    std::uint64_t at = view;
    const std::uint64_t end = std::uint64_t{view} + kRamSize;
    for (const auto& r : sorted) {
      if (r.size == 0 || r.base < view || r.base >= end) continue;
      if (r.base > at) guarded_.emplace_back(static_cast<std::uint32_t>(at), r.base - 1);
      at = std::max<std::uint64_t>(at, std::uint64_t{r.base} + r.size);
    }
    if (at < end) guarded_.emplace_back(static_cast<std::uint32_t>(at), end - 1);
  }
  uc_struct* uc = board_.engine();
  for (const auto& [first, last] : guarded_) {
    uc_hook h = 0;
    if (uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&WriteGuard::on_write),
                    this, first, last) != UC_ERR_OK) {
      throw std::runtime_error("cannot hook stores to the guarded RAM");
    }
    hooks_.push_back(h);
  }
  board_.drop_translated_code();
}

WriteGuard::~WriteGuard() {
  for (std::size_t h : hooks_) uc_hook_del(board_.engine(), h);
}

void WriteGuard::on_write(uc_struct* uc, int, std::uint64_t addr, int size, std::int64_t value,
                          void* self) {
  auto* g = static_cast<WriteGuard*>(self);
  if (g->hit_ || !g->armed_) return;
  std::uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  g->hit_ = Hit{static_cast<std::uint32_t>(addr), pc, size, static_cast<std::uint64_t>(value)};
  g->board_.request_stop();
}

std::string WriteGuard::describe() const {
  if (!hit_) return "no guarded write";
  char text[96];
  std::snprintf(text, sizeof text, "%d-byte write of 0x%llx to 0x%08x at PC 0x%08x (", hit_->size,
                static_cast<unsigned long long>(hit_->value), hit_->addr, hit_->pc);
  return text + board_.function_at(hit_->pc) + ")";
}

}  // namespace vxc5l
