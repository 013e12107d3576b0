/*
 * Answers name-to-symbol and PC-to-function queries over one owned table of ELF symbols. assign()
 * replaces the table and rebuilds four name maps and an address-sorted list of code symbols, which
 * hold positions in it; pointers returned earlier do not survive that. The PC side goes through
 * containing(), and the text functions only format its answer.
 */
#include "core/symbols.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>

namespace vxc5l {
namespace {

// Bit 0 of an ARM function symbol marks Thumb code, so 0x1001 starts at 0x1000.
std::uint32_t start_of(const ElfSymbol& s) { return s.value & ~1u; }

// Functions and data beat untyped labels; globals beat locals.
int rank(const ElfSymbol& s) {
  return (s.type == STT_FUNC || s.type == STT_OBJECT ? 2 : 0) + (s.bind == STB_LOCAL ? 0 : 1);
}

std::string without_parameters(const std::string& demangled) {
  const std::size_t paren = demangled.find('(');
  return paren == std::string::npos || paren == 0 ? demangled : demangled.substr(0, paren);
}

}  // namespace

void Symbols::assign(std::vector<ElfSymbol> symbols) {
  all_ = std::move(symbols);
  for (auto& k : keys_) k.clear();
  code_.clear();
  for (std::size_t i = 0; i < all_.size(); ++i) {
    const ElfSymbol& s = all_[i];
    const std::string keys[4] = {s.name, s.demangled, without_parameters(s.demangled), s.plain};
    for (int k = 0; k < 4; ++k) {
      auto [it, added] = keys_[k].try_emplace(keys[k], i);
      // A strictly higher rank is needed to replace an entry: a global function (3) displaces a
      // local one (2), and on a tie the earlier symbol stays.
      if (!added && rank(s) > rank(all_[it->second])) it->second = i;
    }
    if (s.in_code && (s.type == STT_FUNC || s.type == STT_NOTYPE)) code_.push_back(i);
  }
  std::stable_sort(code_.begin(), code_.end(), [&](std::size_t a, std::size_t b) {
    return start_of(all_[a]) < start_of(all_[b]);
  });
}

const ElfSymbol* Symbols::find(std::string_view name) const {
  const std::string key(name);
  for (const auto& k : keys_) {
    if (auto it = k.find(key); it != k.end()) return &all_[it->second];
  }
  return nullptr;
}

const ElfSymbol* Symbols::containing(std::uint32_t pc) const {
  // Everything before `it` starts at or below the PC, so the subtractions below cannot wrap.
  auto it = std::upper_bound(code_.begin(), code_.end(), pc, [&](std::uint32_t v, std::size_t i) {
    return v < start_of(all_[i]);
  });
  if (it == code_.begin()) return nullptr;
  // A sized function containing the PC wins over labels inside it.
  int looked = 0;
  for (auto j = it; j != code_.begin() && looked < 64; ++looked) {
    const ElfSymbol& s = all_[*--j];
    if (s.type == STT_FUNC && s.size > 0 && pc - start_of(s) < s.size) return &s;
  }
  const ElfSymbol& nearest = all_[*(it - 1)];
  // Failing that, an unsized symbol is taken to cover the 64 KiB from its start; if the nearest
  // symbol has a size, the PC gets no name.
  if (nearest.size == 0 && pc - start_of(nearest) < 0x10000) return &nearest;
  return nullptr;
}

std::string Symbols::function_at(std::uint32_t pc) const {
  char text[32];
  if (const ElfSymbol* s = containing(pc)) {
    const std::uint32_t off = pc - start_of(*s);
    if (off == 0) return s->plain;
    std::snprintf(text, sizeof text, "+0x%x", off);
    return s->plain + text;
  }
  std::snprintf(text, sizeof text, "0x%08x", pc);
  return text;
}

std::string Symbols::function_name_at(std::uint32_t pc) const {
  const ElfSymbol* s = containing(pc);
  return s ? s->plain : std::string();
}

}  // namespace vxc5l
