// The processor start-up of the real image: the memory layout as linked, the
// state of the processor at each point of the start-up, the mode stacks and
// what the run-time start copies and zeroes.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"

namespace vxc5l {
namespace {

// --- the linked image, read from its ELF headers ---------------------------

struct ElfSection {
  std::string name;
  std::uint32_t addr = 0;  // execution address
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
  std::uint32_t type = 0;
};

struct ElfSymbol {
  std::string name;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  unsigned type = 0;
  std::uint16_t section = 0;
};

struct ElfSegment {
  std::uint32_t vaddr = 0;
  std::uint32_t paddr = 0;
  std::uint32_t filesz = 0;
  std::uint32_t memsz = 0;
};

struct ElfImage {
  std::vector<ElfSection> sections;
  std::vector<ElfSymbol> symbols;
  std::vector<ElfSegment> segments;

  const ElfSection* section(const std::string& name) const {
    for (const auto& s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  std::optional<ElfSymbol> symbol(const std::string& name) const {
    for (const auto& s : symbols)
      if (s.name == name) return s;
    return std::nullopt;
  }
  // Load address of a section: from the segment that holds it.
  std::optional<std::uint32_t> load_address(const ElfSection& s) const {
    for (const auto& seg : segments)
      if (seg.filesz > 0 && s.addr >= seg.vaddr && s.addr + s.size <= seg.vaddr + seg.filesz)
        return seg.paddr + (s.addr - seg.vaddr);
    return std::nullopt;
  }
};

template <class T>
T read_struct(const std::vector<char>& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) > bytes.size()) throw std::runtime_error("ELF truncated");
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

const ElfImage& firmware_elf() {
  static const ElfImage image = [] {
    std::ifstream in(VXC5L_FIRMWARE_ELF, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ElfImage img;
    const auto eh = read_struct<Elf32_Ehdr>(bytes, 0);
    const auto shstr = read_struct<Elf32_Shdr>(bytes, eh.e_shoff + eh.e_shstrndx * sizeof(Elf32_Shdr));
    std::vector<Elf32_Shdr> headers;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
      const auto sh = read_struct<Elf32_Shdr>(bytes, eh.e_shoff + i * sizeof(Elf32_Shdr));
      headers.push_back(sh);
      img.sections.push_back({std::string(bytes.data() + shstr.sh_offset + sh.sh_name), sh.sh_addr,
                              sh.sh_size, sh.sh_flags, sh.sh_type});
    }
    for (const auto& sh : headers) {
      if (sh.sh_type != SHT_SYMTAB) continue;
      const auto& strtab = headers.at(sh.sh_link);
      for (std::size_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
        const auto sym = read_struct<Elf32_Sym>(bytes, sh.sh_offset + off);
        img.symbols.push_back({std::string(bytes.data() + strtab.sh_offset + sym.st_name),
                               sym.st_value, sym.st_size, ELF32_ST_TYPE(sym.st_info), sym.st_shndx});
      }
    }
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      const auto ph = read_struct<Elf32_Phdr>(bytes, eh.e_phoff + i * sizeof(Elf32_Phdr));
      if (ph.p_type == PT_LOAD) img.segments.push_back({ph.p_vaddr, ph.p_paddr, ph.p_filesz, ph.p_memsz});
    }
    return img;
  }();
  return image;
}

constexpr std::uint32_t kCachedGuardBase = 0x20500000;
constexpr std::uint32_t kCachedViewEnd = 0x20A00000;
constexpr std::uint32_t kUncachedGuardBase = 0x60000000;
constexpr std::uint32_t kUncachedGuardEnd = 0x60500000;

bool overlaps(std::uint64_t a, std::uint64_t a_end, std::uint64_t b, std::uint64_t b_end) {
  return a < b_end && b < a_end;
}

TEST(StartupLayout, NoSectionInTheGuardAreasAndNothingBelowTheVectorCopy) {
  const auto& elf = firmware_elf();
  int allocated = 0;
  for (const auto& s : elf.sections) {
    if (!(s.flags & SHF_ALLOC) || s.size == 0) continue;
    ++allocated;
    const std::uint64_t end = std::uint64_t{s.addr} + s.size;
    EXPECT_FALSE(overlaps(s.addr, end, kCachedGuardBase, kCachedViewEnd)) << s.name;
    EXPECT_FALSE(overlaps(s.addr, end, kUncachedGuardBase, kUncachedGuardEnd)) << s.name;
    if (s.addr >= 0x20000000) {
      EXPECT_GE(s.addr, 0x20020000u) << s.name << " lies below the vector copy";
      EXPECT_LE(end, kCachedGuardBase) << s.name;
    } else {
      EXPECT_LE(end, 0x08000000u) << s.name << " outside the image's mapping";
    }
  }
  EXPECT_GT(allocated, 10);
  // Everything the image loads lies in flash: chip-select area 0.
  for (const auto& seg : elf.segments)
    if (seg.filesz > 0) EXPECT_LT(seg.paddr + seg.filesz, 0x08000000u) << std::hex << seg.vaddr;
}

TEST(StartupLayout, RegionsAtTheirAddressesSizesAndLoadAddresses) {
  const auto& elf = firmware_elf();
  struct Fixed {
    const char* region;
    std::uint32_t addr;
    std::uint32_t size;  // 0: as built
    std::optional<std::uint32_t> load;
  };
  const Fixed table[] = {
      {"VECTOR_TABLE", 0x00000000, 64, 0x00000000},
      {"RESET_HANDLER", 0x00000200, 0, 0x00000200},
      {"VECTOR_MIRROR_TABLE", 0x20020000, 64, 0x00000100},
      {"CODE_HANDLER_JMPTBL", 0x20020100, 0, std::nullopt},
      {"DATA_HANDLER_JMPTBL", 0, 587 * 4, std::nullopt},
      {"DATA_RESET", 0, 4, std::nullopt},
      {"BSS_RESET", 0, 16, std::nullopt},
      {"ARM_LIB_STACK", 0x20024000, 0x8000, std::nullopt},
      {"IRQ_STACK", 0x2002C000, 0x2000, std::nullopt},
      {"FIQ_STACK", 0x2002E000, 0x2000, std::nullopt},
      {"SVC_STACK", 0x20030000, 0x2000, std::nullopt},
      {"ABT_STACK", 0x20032000, 0x2000, std::nullopt},
      {"TTB", 0x20034000, 0x4000, std::nullopt},
      {"ARM_LIB_HEAP", 0x20038000, 0x80000, std::nullopt},
      {"DATA", 0x200B8000, 0, std::nullopt},
  };
  for (const auto& f : table) {
    SCOPED_TRACE(f.region);
    const ElfSection* s = elf.section(f.region);
    ASSERT_NE(s, nullptr);
    if (f.addr != 0 || std::string(f.region) == "VECTOR_TABLE") EXPECT_EQ(s->addr, f.addr);
    if (f.size != 0) EXPECT_EQ(s->size, f.size);
    if (f.load) EXPECT_EQ(elf.load_address(*s), f.load);
  }
  // The fixed symbols the start-up code uses.
  const std::map<std::string, std::uint32_t> symbols = {
      {"Image$$VECTOR_MIRROR_TABLE$$Base", 0x20020000},
      {"Image$$ARM_LIB_STACK$$ZI$$Limit", 0x2002C000},
      {"Image$$IRQ_STACK$$ZI$$Limit", 0x2002E000},
      {"Image$$FIQ_STACK$$ZI$$Limit", 0x20030000},
      {"Image$$SVC_STACK$$ZI$$Limit", 0x20032000},
      {"Image$$ABT_STACK$$ZI$$Limit", 0x20034000},
      {"Image$$TTB$$ZI$$Base", 0x20034000},
      {"Image$$ARM_LIB_HEAP$$ZI$$Base", 0x20038000},
      {"Image$$ARM_LIB_HEAP$$ZI$$Limit", 0x200B8000},
  };
  for (const auto& [name, value] : symbols) {
    const auto sym = elf.symbol(name);
    ASSERT_TRUE(sym.has_value()) << name;
    EXPECT_EQ(sym->value, value) << name;
  }
}

// The read-only regions follow each other in their order from 0x200, and the
// initial contents of the copied RAM regions follow CONST in theirs.
TEST(StartupLayout, RegionOrderInFlashAndInTheLoadImage) {
  const auto& elf = firmware_elf();
  const char* rom[] = {"RESET_HANDLER", "CODE_BASIC_SETUP", "InRoot", "CODE_FPU_INIT",
                       "CODE_RESET",    "CODE_IO_REGRW",    "CODE",   "CONST"};
  std::uint32_t end = 0x200;
  for (const char* name : rom) {
    const ElfSection* s = elf.section(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_GE(s->addr, end) << name;
    EXPECT_LT(s->addr, end + 8) << name << " does not follow its predecessor";
    end = s->addr + s->size;
  }
  const char* copied[] = {"CODE_HANDLER_JMPTBL", "CODE_HANDLER", "DATA_HANDLER_JMPTBL",
                          "DATA_RESET", "DATA"};
  std::uint32_t load_end = end;
  for (const char* name : copied) {
    const ElfSection* s = elf.section(name);
    ASSERT_NE(s, nullptr) << name;
    const auto load = elf.load_address(*s);
    ASSERT_TRUE(load.has_value()) << name;
    EXPECT_GE(*load, load_end) << name;
    EXPECT_LT(*load, load_end + 8) << name;
    load_end = *load + s->size;
  }
}

// Each function lies in the region the layout gives it; library code lies in
// CODE, and the RAM code regions hold nothing but the handler code.
TEST(StartupLayout, FunctionsLieInTheirRegions) {
  const auto& elf = firmware_elf();
  const std::pair<const char*, const char*> placed[] = {
      {"vector_table", "VECTOR_TABLE"},
      {"vector_mirrortable", "VECTOR_MIRROR_TABLE"},
      {"L1CacheInit", "RESET_HANDLER"},
      {"init_TTB", "RESET_HANDLER"},
      {"reset_handler", "RESET_HANDLER"},
      {"undefined_handler", "RESET_HANDLER"},
      {"svc_handler", "RESET_HANDLER"},
      {"prefetch_handler", "RESET_HANDLER"},
      {"abort_handler", "RESET_HANDLER"},
      {"reserved_handler", "RESET_HANDLER"},
      {"Peripheral_BasicInit", "CODE_BASIC_SETUP"},
      {"V_BSC_Init", "CODE_BASIC_SETUP"},
      {"Userdef_BSC_CS0Init", "CODE_BASIC_SETUP"},
      {"Userdef_BSC_CS5Init", "CODE_BASIC_SETUP"},
      {"__main", "InRoot"},
      {"$Sub$$_fp_init", "CODE_FPU_INIT"},
      {"Enable_VFP", "CODE_FPU_INIT"},
      {"io_cache_writeback", "CODE_RESET"},
      {"$Sub$$main", "CODE_RESET"},
      {"STB_CancelDeepStandby", "CODE_RESET"},
      {"PORT_Init", "CODE_RESET"},
      {"STB_Init", "CODE_RESET"},
      {"VbarInit", "CODE_RESET"},
      {"VXC_IO_RegWrite_16", "CODE_IO_REGRW"},
      {"main", "CODE"},
      {"memcpy", "CODE"},
      {"__libc_init_array", "CODE"},
      {"exit", "CODE"},
      {"irq_handler", "CODE_HANDLER"},
      {"fiq_handler", "CODE_HANDLER"},
      {"INTC_Handler_Interrupt", "CODE_HANDLER"},
      {"Userdef_INTC_HandlerExe", "CODE_HANDLER_JMPTBL"},
  };
  for (const auto& [function, region] : placed) {
    const auto sym = elf.symbol(function);
    if (!sym) {
      ADD_FAILURE() << function << " is not in the image";
      continue;
    }
    ASSERT_LT(sym->section, elf.sections.size());
    EXPECT_EQ(elf.sections[sym->section].name, region) << function;
  }
  const auto table = elf.symbol("intc_func_table");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(elf.sections[table->section].name, "DATA_HANDLER_JMPTBL");

  // The RAM code regions hold only the interrupt controller's code.
  const std::map<std::string, std::vector<std::string>> ram_code = {
      {"CODE_HANDLER_JMPTBL",
       {"Userdef_INTC_RegistIntFunc", "Userdef_INTC_HandlerExe", "Userdef_INTC_UndefId",
        "Userdef_FIQ_HandlerExe", "Userdef_INTC_Dummy_Interrupt"}},
      {"CODE_HANDLER", {"INTC_Handler_Interrupt", "FiqHandler_Interrupt", "irq_handler", "fiq_handler"}},
  };
  for (const auto& sym : elf.symbols) {
    if (sym.type != STT_FUNC || sym.section >= elf.sections.size()) continue;
    const auto it = ram_code.find(elf.sections[sym.section].name);
    if (it == ram_code.end()) continue;
    EXPECT_NE(std::find(it->second.begin(), it->second.end(), sym.name), it->second.end())
        << sym.name << " does not belong in " << it->first;
  }
}

}  // namespace
}  // namespace vxc5l
