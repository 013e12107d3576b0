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
#include "core/cpsr.h"
#include "support/board_fixture.h"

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
  // A C name, or a file-local C++ function by its unqualified name.
  std::optional<ElfSymbol> function(const std::string& name) const {
    if (auto exact = symbol(name)) return exact;
    const std::string mangled = std::to_string(name.size()) + name;
    for (const auto& s : symbols)
      if (s.type == STT_FUNC && s.name.rfind("_Z", 0) == 0 &&
          s.name.find(mangled) != std::string::npos)
        return s;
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

const ElfImage& linked_image() {
  static const ElfImage image = [] {
    std::ifstream in(vxc5l::firmware_elf(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ElfImage img;
    const auto eh = read_struct<Elf32_Ehdr>(bytes, 0);
    const auto shstr =
        read_struct<Elf32_Shdr>(bytes, eh.e_shoff + eh.e_shstrndx * sizeof(Elf32_Shdr));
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
                               sym.st_value, sym.st_size, ELF32_ST_TYPE(sym.st_info),
                               sym.st_shndx});
      }
    }
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      const auto ph = read_struct<Elf32_Phdr>(bytes, eh.e_phoff + i * sizeof(Elf32_Phdr));
      if (ph.p_type == PT_LOAD)
        img.segments.push_back({ph.p_vaddr, ph.p_paddr, ph.p_filesz, ph.p_memsz});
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
  const auto& elf = linked_image();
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
    if (seg.filesz > 0) {
      EXPECT_LT(seg.paddr + seg.filesz, 0x08000000u) << std::hex << seg.vaddr;
    }
}

TEST(StartupLayout, RegionsAtTheirAddressesSizesAndLoadAddresses) {
  const auto& elf = linked_image();
  struct Fixed {
    const char* region;
    std::optional<std::uint32_t> addr;  // none: follows its predecessor
    std::optional<std::uint32_t> size;  // none: as built
    std::optional<std::uint32_t> load;
  };
  const Fixed table[] = {
      {"VECTOR_TABLE", 0x00000000, 64, 0x00000000},
      {"RESET_HANDLER", 0x00000200, std::nullopt, 0x00000200},
      {"VECTOR_MIRROR_TABLE", 0x20020000, 64, 0x00000100},
      {"CODE_HANDLER_JMPTBL", 0x20020100, std::nullopt, std::nullopt},
      {"DATA_HANDLER_JMPTBL", std::nullopt, 587 * 4, std::nullopt},
      {"DATA_RESET", std::nullopt, 4, std::nullopt},
      {"BSS_RESET", std::nullopt, 16, std::nullopt},
      {"ARM_LIB_STACK", 0x20024000, 0x8000, std::nullopt},
      {"IRQ_STACK", 0x2002C000, 0x2000, std::nullopt},
      {"FIQ_STACK", 0x2002E000, 0x2000, std::nullopt},
      {"SVC_STACK", 0x20030000, 0x2000, std::nullopt},
      {"ABT_STACK", 0x20032000, 0x2000, std::nullopt},
      {"TTB", 0x20034000, 0x4000, std::nullopt},
      {"ARM_LIB_HEAP", 0x20038000, 0x80000, std::nullopt},
      {"DATA", 0x200B8000, std::nullopt, std::nullopt},
  };
  for (const auto& f : table) {
    SCOPED_TRACE(f.region);
    const ElfSection* s = elf.section(f.region);
    ASSERT_NE(s, nullptr);
    if (f.addr) {
      EXPECT_EQ(s->addr, *f.addr);
    }
    if (f.size) {
      EXPECT_EQ(s->size, *f.size);
    }
    if (f.load) {
      EXPECT_EQ(elf.load_address(*s), f.load);
    }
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
  const auto& elf = linked_image();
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
  const auto& elf = linked_image();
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
      {"CS0_PORTInit", "CODE_BASIC_SETUP"},
      {"BasicIO_RegWrite_16", "CODE_BASIC_SETUP"},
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
      {"printf", "CODE"},
      {"__libc_init_array", "CODE"},
      {"exit", "CODE"},
      {"irq_handler", "CODE_HANDLER"},
      {"fiq_handler", "CODE_HANDLER"},
      {"INTC_Handler_Interrupt", "CODE_HANDLER"},
      {"Userdef_INTC_HandlerExe", "CODE_HANDLER_JMPTBL"},
  };
  for (const auto& [function, region] : placed) {
    const auto sym = elf.function(function);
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
      {"CODE_HANDLER",
       {"INTC_Handler_Interrupt", "FiqHandler_Interrupt", "irq_handler", "fiq_handler"}},
  };
  for (const auto& sym : elf.symbols) {
    if (sym.type != STT_FUNC || sym.section >= elf.sections.size()) continue;
    const auto it = ram_code.find(elf.sections[sym.section].name);
    if (it == ram_code.end()) continue;
    EXPECT_NE(std::find(it->second.begin(), it->second.end(), sym.name), it->second.end())
        << sym.name << " does not belong in " << it->first;
  }
}

// --- the start-up on the board ------------------------------------------

constexpr std::uint32_t kSctlrM = 1u << 0;
constexpr std::uint32_t kSctlrA = 1u << 1;
constexpr std::uint32_t kSctlrC = 1u << 2;
constexpr std::uint32_t kSctlrZ = 1u << 11;
constexpr std::uint32_t kSctlrI = 1u << 12;
constexpr std::uint32_t kSctlrV = 1u << 13;
constexpr std::uint32_t kCpacrCp10Cp11 = 0xFu << 20;
constexpr std::uint32_t kFpexcEn = 1u << 30;
constexpr Picos kInstruction = 2500;  // one instruction at 400 MHz

// A fresh board at the reset vector: these tests watch the start-up itself.
std::unique_ptr<Board> powered_board() {
  return make_firmware_board();
}

void run_to(Board& board, const char* symbol) {
  const RunResult r = board.run_to_symbol(symbol, kSecond);
  ASSERT_EQ(r.reason, StopReason::kCondition) << symbol << ": " << r.message;
}

// The state table of the start-up, point by point, on one run.
TEST(Startup, ProcessorStateAtEachPoint) {
  auto board = powered_board();
  ASSERT_EQ(board->mode(), CpuMode::kSupervisor);
  ASSERT_EQ(board->cpsr() & (kCpsrI | kCpsrF), kCpsrI | kCpsrF);
  const std::uint32_t reset_sctlr = board->sctlr();
  EXPECT_EQ(reset_sctlr & kSctlrV, 0u);
  EXPECT_EQ(board->vbar(), 0u);
  EXPECT_EQ(board->fpexc() & kFpexcEn, 0u);

  enum class Caches { kOff, kOn };
  struct Point {
    const char* name;
    const char* stop_at;  // run to this symbol; null: return from the previous one
    bool masked;
    bool mmu;
    Caches caches;
    bool branch_prediction_on;  // false: as at reset
    bool fp;
    std::uint32_t vbar;
  };
  const Point points[] = {
      {"reset handler after step 2", "Peripheral_BasicInit", true, false, Caches::kOff, false,
       false, 0},
      {"entering __main", "__main", true, true, Caches::kOff, false, true, 0},
      {"$Sub$$main after step 8", "io_cache_writeback", true, true, Caches::kOn, true, true, 0},
      {"entering VbarInit", "VbarInit", true, true, Caches::kOn, true, true, 0},
      {"after step 10", nullptr, true, true, Caches::kOn, true, true, 0x20020000},
      {"after step 11", "IoInitScif2", false, true, Caches::kOn, true, true, 0x20020000},
      {"main", "main", false, true, Caches::kOn, true, true, 0x20020000},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    if (p.stop_at != nullptr) {
      run_to(*board, p.stop_at);
    } else {
      // VbarInit is straight-line ARM code up to its return; stop right after it.
      const std::uint32_t ret = board->reg(14);
      const auto size = board->symbol_size("VbarInit");
      ASSERT_TRUE(size.has_value());
      board->run_for(static_cast<Picos>(*size / 4) * kInstruction);
      ASSERT_EQ(board->reg(15), ret);
    }
    const std::uint32_t sctlr = board->sctlr();
    EXPECT_EQ(board->mode(), CpuMode::kSystem);
    EXPECT_EQ(board->cpsr() & (kCpsrI | kCpsrF), p.masked ? (kCpsrI | kCpsrF) : 0u);
    EXPECT_EQ(sctlr & kSctlrM, p.mmu ? kSctlrM : 0u);
    EXPECT_EQ(sctlr & (kSctlrI | kSctlrC), p.caches == Caches::kOn ? (kSctlrI | kSctlrC) : 0u);
    EXPECT_EQ(sctlr & kSctlrZ, p.branch_prediction_on ? kSctlrZ : (reset_sctlr & kSctlrZ));
    EXPECT_EQ(sctlr & kSctlrA, 0u);
    EXPECT_EQ(sctlr & kSctlrV, 0u);
    EXPECT_EQ(board->fpexc() & kFpexcEn, p.fp ? kFpexcEn : 0u);
    EXPECT_EQ(board->cpacr() & kCpacrCp10Cp11, p.fp ? kCpacrCp10Cp11 : 0u);
    EXPECT_EQ(board->vbar(), p.vbar);
    if (p.caches == Caches::kOn) {
      EXPECT_EQ(board->actlr() & (1u << 2), 1u << 2);
    }
  }
  // Enable_VFP leaves Advanced SIMD and D16-D31 enabled.
  EXPECT_EQ(board->cpacr() & (3u << 30), 0u);
}

// The calls of the reset handler, the run-time start and $Sub$$main, in their
// order; run_to_symbol cannot stop at a call that came too early.
TEST(Startup, CallsInTheirOrder) {
  auto board = powered_board();
  struct Call {
    const char* function;
    std::optional<std::uint32_t> r0;
  };
  const Call calls[] = {
      {"reset_handler", {}},
      {"Peripheral_BasicInit", {}},
      {"V_BSC_Init", 1u},
      {"init_TTB", {}},
      {"__main", {}},
      {"$Sub$$_fp_init", {}},
      {"Enable_VFP", {}},
      {"$Super$$_fp_init", {}},
      {"__libc_init_array", {}},
      {"$Sub$$main", {}},
      {"STB_CancelDeepStandby", {}},
      {"STB_Init", {}},
      {"PORT_Init", {}},
      {"V_BSC_Init", 2u},
      {"V_BSC_Init", 8u},
      {"V_BSC_Init", 4u},
      {"V_INTC_Init", {}},
      {"L1CacheInit", {}},
      {"io_cache_writeback", {}},
      {"VbarInit", {}},
      {"IoInitScif2", {}},
      {"main", {}},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.function);
    run_to(*board, c.function);
    if (c.r0) {
      EXPECT_EQ(board->reg(0) & 0xFFu, *c.r0);
    }
    // Step off the entry so that the next stop is a new call.
    board->run_for(kInstruction);
  }
}

// Every mode but Undefined gets its stack at the top of its region; the
// System stack carries everything from Peripheral_BasicInit on.
TEST(Startup, ModeStacks) {
  auto board = powered_board();
  const std::uint32_t undefined_sp_at_reset = board->banked_sp(CpuMode::kUndefined);
  run_to(*board, "Peripheral_BasicInit");
  EXPECT_EQ(board->reg(13), 0x2002C000u);
  run_to(*board, "$Sub$$main");
  const std::pair<CpuMode, std::uint32_t> stacks[] = {
      {CpuMode::kSupervisor, 0x20032000}, {CpuMode::kIrq, 0x2002E000},
      {CpuMode::kFiq, 0x20030000},        {CpuMode::kAbort, 0x20034000},
      {CpuMode::kSystem, 0x2002C000},
  };
  for (const auto& [mode, sp] : stacks) {
    EXPECT_EQ(board->banked_sp(mode), sp) << static_cast<unsigned>(mode);
  }
  EXPECT_EQ(board->banked_sp(CpuMode::kUndefined), undefined_sp_at_reset);
}

std::vector<std::uint8_t> pattern(std::size_t size) {
  return std::vector<std::uint8_t>(size, 0xA5);
}

// What the run-time start initialises, checked when it calls the library's
// set-up: RAM filled with a pattern before, the copied regions equal to their
// load image, the zeroed ones zero, the stacks and the heap untouched.
TEST(Startup, RunTimeStartCopiesAndZeroesTheRamRegions) {
  auto board = powered_board();
  const auto sym = [&](const std::string& name) { return board->symbol_or_throw(name); };
  const auto physical = [](std::uint32_t cached) { return cached - 0x20000000 + 0x60000000; };
  // From the vector copy to the end of BSS, all but TTB (init_TTB writes it).
  const std::uint32_t ram_begin = 0x20020000;
  const std::uint32_t ram_end = sym("Image$$BSS$$ZI$$Limit");
  const std::uint32_t ttb = 0x20034000;
  board->write_physical(physical(ram_begin), pattern(ttb - ram_begin));
  board->write_physical(physical(ttb + 0x4000), pattern(ram_end - ttb - 0x4000));

  run_to(*board, "$Sub$$_fp_init");

  for (const char* region : {"VECTOR_MIRROR_TABLE", "CODE_HANDLER_JMPTBL", "CODE_HANDLER",
                             "DATA_HANDLER_JMPTBL", "DATA_RESET", "DATA"}) {
    SCOPED_TRACE(region);
    const std::string r = region;
    const std::uint32_t length = sym("Image$$" + r + "$$Length");
    ASSERT_GT(length, 0u);
    EXPECT_EQ(board->read_physical(physical(sym("Image$$" + r + "$$Base")), length),
              board->read_physical(sym("Load$$" + r + "$$Base"), length));
  }
  for (const char* region : {"BSS_RESET", "BSS"}) {
    SCOPED_TRACE(region);
    const std::string r = region;
    const std::uint32_t length = sym("Image$$" + r + "$$ZI$$Length");
    ASSERT_GT(length, 0u);
    EXPECT_EQ(board->read_physical(physical(sym("Image$$" + r + "$$ZI$$Base")), length),
              std::vector<std::uint8_t>(length, 0));
  }
  // Untouched: the stacks nothing has run on, the heap, the gap before them.
  for (const char* region : {"IRQ_STACK", "FIQ_STACK", "SVC_STACK", "ABT_STACK", "ARM_LIB_HEAP"}) {
    SCOPED_TRACE(region);
    const std::string r = region;
    const std::uint32_t base = sym("Image$$" + r + "$$ZI$$Base");
    const std::uint32_t size = sym("Image$$" + r + "$$ZI$$Limit") - base;
    EXPECT_EQ(board->read_physical(physical(base), size), pattern(size));
  }
  // The lower half of the System stack: the start-up's frames sit far above.
  EXPECT_EQ(board->read_physical(physical(0x20024000), 0x4000), pattern(0x4000));
}

// stb_rtc_state and stb_rtc_time are fresh when $Sub$$main begins, on a
// power-on start and on the restart that ends a deep standby alike.
TEST(Startup, ResetRegionsAreFreshOnEveryStart) {
  auto board = powered_board();
  run_to(*board, "main");
  const std::uint32_t state = board->symbol_or_throw("stb_rtc_state");
  const std::uint32_t time = board->symbol_or_throw("stb_rtc_time");
  for (const ResetKind kind : {ResetKind::kPowerOn, ResetKind::kDeepStandbyWake}) {
    SCOPED_TRACE(kind == ResetKind::kPowerOn ? "power-on" : "deep standby wake");
    board->write32(state, 1);
    for (std::uint32_t offset = 0; offset < 16; offset += 4)
      board->write32(time + offset, 0x5A5A5A5A);
    board->reset(kind);
    run_to(*board, "$Sub$$main");
    EXPECT_EQ(board->read32(state), 0u);
    for (std::uint32_t offset = 0; offset < 16; offset += 4) {
      EXPECT_EQ(board->read32(time + offset), 0u) << offset;
    }
    run_to(*board, "main");
  }
}

// The library's break moves inside ARM_LIB_HEAP only: up to its limit and
// back to its base, and never past either (-1 with ENOMEM).
class StartupHeap : public FirmwareTest {};

TEST_F(StartupHeap, SbrkStaysInsideArmLibHeap) {
  const std::uint32_t base = board().symbol_or_throw("Image$$ARM_LIB_HEAP$$ZI$$Base");
  const std::uint32_t limit = board().symbol_or_throw("Image$$ARM_LIB_HEAP$$ZI$$Limit");
  const std::uint32_t start = call("_sbrk", {0});
  ASSERT_GE(start, base);
  ASSERT_LE(start, limit);
  constexpr std::uint32_t kFailed = 0xFFFFFFFF;
  constexpr std::uint32_t kEnomem = 12;
  struct Step {
    const char* what;
    std::int32_t increment;
    std::uint32_t result;
    std::uint32_t break_after;
  };
  const auto delta = [](std::uint32_t to, std::uint32_t from) {
    return static_cast<std::int32_t>(to - from);
  };
  const Step steps[] = {
      {"up to the limit", delta(limit, start), start, limit},
      {"one byte past the limit", 1, kFailed, limit},
      {"a huge increment", 0x7FFFFFFF, kFailed, limit},
      {"down to the base", delta(base, limit), limit, base},
      {"one byte below the base", -1, kFailed, base},
      {"a huge decrement", INT32_MIN, kFailed, base},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::uint32_t errno_at = call("__errno");
    board().write32(errno_at, 0);
    EXPECT_EQ(call("_sbrk", {static_cast<std::uint32_t>(step.increment)}), step.result);
    EXPECT_EQ(call("_sbrk", {0}), step.break_after);
    EXPECT_EQ(board().read32(errno_at), step.result == kFailed ? kEnomem : 0u);
  }
}

}  // namespace
}  // namespace vxc5l
