// Symbol look-up both ways: a name (C, or C++ by its demangled name with or
// without qualification and parameters) to its value, and a PC to the
// function it lies in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/elf_image.h"

namespace vxc5l {

class Symbols {
 public:
  void assign(std::vector<ElfSymbol> symbols);
  void clear() { assign({}); }

  const ElfSymbol* find(std::string_view name) const;
  // "name" at a function's first instruction, "name+0x12" inside it, else "0x00001234".
  std::string function_at(std::uint32_t pc) const;
  // Just the function's name, or empty.
  std::string function_name_at(std::uint32_t pc) const;

 private:
  const ElfSymbol* containing(std::uint32_t pc) const;

  std::vector<ElfSymbol> all_;
  // Keys by strength: exact name, full demangled name, without parameters, unqualified.
  std::unordered_map<std::string, std::size_t> keys_[4];
  std::vector<std::size_t> code_;  // code symbols by address
};

}  // namespace vxc5l
