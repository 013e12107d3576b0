// Reading the firmware's ELF file: the loadable segments at their physical
// (load) addresses, the executable sections and the whole symbol table,
// local symbols included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vxc5l {

struct ElfSegment {
  std::uint32_t paddr;
  std::vector<std::uint8_t> bytes;  // the file image (p_filesz bytes)
};

struct ElfCode {
  std::uint32_t addr;  // where it executes (section address)
  std::vector<std::uint8_t> bytes;
};

struct ElfSymbol {
  std::string name;       // as in the file ("_ZL8OSTM_Openv", "$Sub$$main")
  std::string demangled;  // "OSTM_Open()"; the name itself for C names
  std::string plain;      // unqualified, without parameters: "OSTM_Open"
  std::uint32_t value;    // bit 0 set for Thumb functions, as in the file
  std::uint32_t size;
  std::uint8_t type;  // STT_*
  std::uint8_t bind;  // STB_*
  bool in_code;       // defined in an executable section
};

// A mapping symbol: from `addr` on, ARM code ('a'), Thumb code ('t') or data ('d').
struct ElfMapping {
  std::uint32_t addr;
  char kind;
};

struct ElfImage {
  std::uint32_t entry = 0;
  std::vector<ElfMapping> mappings;  // sorted by address
  std::vector<ElfSegment> segments;
  std::vector<ElfCode> code;
  std::vector<ElfSymbol> symbols;
};

// Larger than any image of the 64 MiB flash with its symbols and debug data.
inline constexpr std::uint64_t kMaxImageFileSize = 512ull << 20;

// Throws LoadError with a one-line message: for anything but a regular,
// readable file of at most kMaxImageFileSize bytes (refused before it is
// read), and for header fields that do not fit the file.
ElfImage read_elf(const std::filesystem::path& path);

// The kind of the mapping symbol in force at `addr`; '?' when there is none.
char mapping_at(const ElfImage& image, std::uint32_t addr);

// "ns::Foo::bar(int) const" -> "bar"
std::string unqualified_name(const std::string& demangled);

}  // namespace vxc5l
