// The barriers the architecture requires in the start-up, and no floating
// point before the FPU is enabled, checked on the machine code of the tested
// image. The check is shown to catch each omission on fixture images linked
// from the start-up's own sources with one barrier taken out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "firmware/image_disassembly.h"
#include "firmware/start_up_check.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using vxc5l::image::check_start_up;
using vxc5l::image::disassemble;

// Puts each finding on a line of its own, indented by two spaces, so that a failed expectation
// shows them all. An empty list gives an empty string.
std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}

// Runs the check on the real firmware image, where the fixture tests below run it on small images
// built for the purpose.
TEST(StartUpBarriers, TheTestedImageKeepsEveryRule) {
  const auto functions = disassemble(VXC5L_FIRMWARE_ELF);
  // The barrier rules are applied to whatever functions the disassembly holds, so a function that
  // is absent would pass unnoticed. These names are therefore asserted first.
  for (const char* f : {"reset_handler", "init_TTB", "L1CacheInit", "VbarInit", "Enable_VFP",
                        "Peripheral_BasicInit"})
    ASSERT_EQ(functions.count(f), 1u) << f << " is not in " << VXC5L_FIRMWARE_ELF;
  const auto findings = check_start_up(functions);
  EXPECT_TRUE(findings.empty()) << join(findings);
}

// --- fixture images ---------------------------------------------------------

const char* const kStartUpSources[] = {"reset_handler.S", "ttb_init.S", "l1_cache_init.S",
                                       "vbar_init.S", "vfp_init_asm.S"};

// What the start-up calls and the layout symbols it uses, as small stand-ins.
const char* const kBoardStub = R"(
    .syntax unified
    .arm
    .text
    .global Peripheral_BasicInit
    .type Peripheral_BasicInit, %function
Peripheral_BasicInit:
    push    {lr}
    bl      board_clock_setup
    pop     {pc}
    .size Peripheral_BasicInit, . - Peripheral_BasicInit
    .type board_clock_setup, %function
board_clock_setup:
    mov     r0, #1
    bx      lr
    .size board_clock_setup, . - board_clock_setup
    .global __main
    .type __main, %function
__main:
    b       __main
    .size __main, . - __main
)";

// Each entry is handed to the linker as a --defsym, in place of the linker script that would
// define it. The abort stack's limit equals the table's base because a stack grows down from its
// limit and the table grows up from its base.
const char* const kLayoutSymbols[] = {
    "Image$$SVC_STACK$$ZI$$Limit=0x20032000",  "Image$$IRQ_STACK$$ZI$$Limit=0x2002E000",
    "Image$$FIQ_STACK$$ZI$$Limit=0x20030000",  "Image$$ABT_STACK$$ZI$$Limit=0x20034000",
    "Image$$ARM_LIB_STACK$$ZI$$Limit=0x2002C000", "Image$$TTB$$ZI$$Base=0x20034000",
    "Image$$VECTOR_MIRROR_TABLE$$Base=0x20020000"};

// A file that cannot be opened gives an empty string and no error here; SetUp turns that into a
// failure.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds the start-up sources as text that a test may edit in memory. check() then writes,
// assembles and links whatever sources_ holds at that moment, so the files in the source tree are
// never changed.
class StartUpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("vxc5l-start-up-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (const char* name : kStartUpSources) {
      sources_[name] = read_file(fs::path(VXC5L_SOURCE_DIR) / "firmware/src/asm" / name);
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no test edits or
      // assembles an empty source.
      ASSERT_FALSE(sources_[name].empty()) << name;
    }
    sources_["board_stub.S"] = kBoardStub;
  }
  void TearDown() override {
    // The overload with an error code does not throw on a file system error, so a failed clean-up
    // does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Takes out the first `barrier` line after the first line holding `anchor`.
  void remove_barrier(const std::string& file, const std::string& anchor,
                      const std::string& barrier) {
    std::string& text = sources_.at(file);
    const auto at = text.find(anchor);
    ASSERT_NE(at, std::string::npos) << file << " has no " << anchor;
    // The search begins on the line after the anchor. An anchor that itself ends in a newline
    // matches only at the end of a line, and the search still starts on the very next one.
    std::size_t line = text.find('\n', at) + 1;
    while (line < text.size()) {
      const std::size_t end = text.find('\n', line);
      const std::string l = text.substr(line, end - line);
      const auto first = l.find_first_not_of(" \t");
      // The barrier must be the first word of the line and end there or at a space. For "    isb",
      // first is 4 and the length 7 equals 4 + 3, so it matches; "dsb sy" matches "dsb" through
      // the space, and a comment that mentions a barrier does not match.
      if (first != std::string::npos && l.compare(first, barrier.size(), barrier) == 0 &&
          (l.size() == first + barrier.size() || l[first + barrier.size()] == ' ')) {
        // The newline goes with the line, and only this one barrier is taken out, so later ones
        // stay in place.
        text.erase(line, end + 1 - line);
        return;
      }
      line = end + 1;
    }
    // FAIL returns from this function only. The calling test carries on with the text unchanged.
    FAIL() << file << ": no " << barrier << " after " << anchor;
  }

  // Changes the first occurrence only, so `from` has to be long enough to pick out the right
  // place.
  void replace(const std::string& file, const std::string& from, const std::string& to) {
    std::string& text = sources_.at(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file << " has no " << from;
    text.replace(at, from.size(), to);
  }

  // Assembles the sources as the firmware build does and links them. A
  // source assembled before in this test is not assembled again.
  std::vector<std::string> check() {
    std::vector<std::string> objects;
    for (const auto& [name, text] : sources_) {
      // The text is part of the key, so an edited source is assembled anew while the others are
      // reused. Restoring the original text finds its earlier object again.
      const auto key = std::make_pair(name, text);
      if (const auto it = assembled_.find(key); it != assembled_.end()) {
        objects.push_back(it->second);
        continue;
      }
      const fs::path src = dir_ / name;
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the assembler reads it.
      std::ofstream(src) << text;
      // The count keeps objects of different versions of one source apart. With six sources
      // assembled, numbered 0 to 5, an edited reset_handler.S becomes reset_handler-6.o.
      const std::string stem =
          fs::path(name).stem().string() + "-" + std::to_string(assembled_.size());
      const std::string obj = (dir_ / (stem + ".o")).string();
      const auto r = vxc5l::test::run_process(
          {"arm-none-eabi-gcc", "-mcpu=cortex-a9", "-mfpu=vfpv3", "-mfloat-abi=hard",
           "-x", "assembler-with-cpp", "-c", src.string(), "-o", obj});
      // An ASSERT cannot be used in a function that returns a value, so a failed step is recorded
      // and the function goes on. Only objects that were really built enter the cache.
      EXPECT_EQ(r.status, 0) << name << ":\n" << r.err;
      if (r.status == 0) assembled_[key] = obj;
      objects.push_back(obj);
    }
    const std::string elf = (dir_ / "start_up.elf").string();
    std::vector<std::string> link{"arm-none-eabi-ld", "-e", "reset_handler", "-o", elf};
    for (const char* s : kLayoutSymbols) link.push_back(std::string("--defsym=") + s);
    link.insert(link.end(), objects.begin(), objects.end());
    const auto r = vxc5l::test::run_process(link);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto functions = disassemble(elf);
    EXPECT_EQ(functions.count("reset_handler"), 1u);
    return check_start_up(functions);
  }

  fs::path dir_;
  std::map<std::string, std::string> sources_;
  // Lives as long as one test, since GoogleTest makes a new fixture object for each, and its paths
  // point into dir_, which TearDown removes.
  std::map<std::pair<std::string, std::string>, std::string> assembled_;  // source -> object
};

// The baseline for the tests below: with no finding here, whatever they report comes from their
// own edit.
TEST_F(StartUpFixture, UnchangedSourcesPass) {
  const auto findings = check();
  EXPECT_TRUE(findings.empty()) << join(findings);
}

TEST_F(StartUpFixture, EachMissingBarrierIsReported) {
  struct Case {
    const char* file;
    const char* anchor;
    const char* barrier;
    const char* finding;
  };
  // The last column is a part of the message that start_up_check.cpp builds, so rewording a
  // message there means changing it here. Likewise the anchors are literal text of the assembly
  // sources, spacing included.
  const Case cases[] = {
      {"reset_handler.S", "bic     r0, r0, #SCTLR_M", "isb", "write to SCTLR not followed by an ISB"},
      {"reset_handler.S", "c7, c5, 0", "dsb", "cache invalidation not followed by a DSB and an ISB"},
      {"reset_handler.S", "c7, c5, 0", "isb", "cache invalidation not followed by a DSB and an ISB"},
      {"reset_handler.S", ".Linv_done:\n", "dsb", "set and way not followed by a DSB and an ISB"},
      {"reset_handler.S", ".Linv_done:\n", "isb", "set and way not followed by a DSB and an ISB"},
      {"reset_handler.S", "c3, c0, 0", "isb", "write to DACR not followed by an ISB"},
      {"reset_handler.S", "#CPACR_CP10_CP11_FULL\n", "isb", "write to CPACR not followed by an ISB"},
      {"reset_handler.S", "vmsr    fpexc", "isb", "write to FPEXC not followed by an ISB"},
      {"reset_handler.S", "orr     r0, r0, #SCTLR_M", "isb", "write to SCTLR not followed by an ISB"},
      {"ttb_init.S", "TTBCR: short", "isb", "write to TTBCR not followed by an ISB"},
      {"ttb_init.S", "/* TTBR0 */", "isb", "write to TTBR0 not followed by an ISB"},
      {"ttb_init.S", "bne     .Lttb_region", "dsb", "translation table stores not completed by a DSB"},
      {"l1_cache_init.S", "orr     r0, r0, #SCTLR_C", "isb", "write to SCTLR not followed by an ISB"},
      {"l1_cache_init.S", "orr     r0, r0, #SCTLR_Z", "isb", "write to SCTLR not followed by an ISB"},
      {"l1_cache_init.S", "orr     r0, r0, #ACTLR_BIT2", "isb", "write to ACTLR not followed by an ISB"},
      {"vbar_init.S", "VBAR =", "isb", "write to VBAR not followed by an ISB"},
      {"vfp_init_asm.S", "#CPACR_ASEDIS_D32DIS\n", "isb", "write to CPACR not followed by an ISB"},
      {"vfp_init_asm.S", "vmsr    fpexc", "isb", "write to FPEXC not followed by an ISB"},
  };
  const auto originals = sources_;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": the " + c.barrier + " after " + c.anchor);
    // Each case starts from the full sources, so exactly one barrier is missing at a time.
    sources_ = originals;
    remove_barrier(c.file, c.anchor, c.barrier);
    const auto findings = check();
    // Exactly one finding is required: none would mean the omission was missed, and more would
    // mean that it disturbed another rule.
    ASSERT_EQ(findings.size(), 1u) << join(findings);
    EXPECT_NE(findings[0].find(c.finding), std::string::npos) << findings[0];
  }
}

// A floating-point instruction is found in what the reset handler calls
// before it enables the FPU, but not after.
TEST_F(StartUpFixture, FloatingPointBeforeTheFpuIsEnabledIsReported) {
  // The changed function is called by Peripheral_BasicInit and not by the reset handler itself, so
  // the check has to follow calls through more than one level. The instruction is the function's
  // first, hence the offset 0x0 expected below.
  replace("board_stub.S", "    mov     r0, #1\n", "    vmov    s0, r0\n");
  const auto findings = check();
  ASSERT_EQ(findings.size(), 1u) << join(findings);
  EXPECT_NE(findings[0].find("board_clock_setup+0x0: floating-point instruction vmov before the "
                             "FPU is enabled"),
            std::string::npos)
      << findings[0];

  // The stub is restored first, which leaves the instruction put into __main as the only one
  // added.
  sources_["board_stub.S"] = kBoardStub;
  // The label and the branch are matched together because the bare name __main occurs earlier, in
  // the .global line.
  replace("board_stub.S", "__main:\n    b       __main", "__main:\n    vmov    s0, r0\n    b       __main");
  EXPECT_TRUE(check().empty());
}

}  // namespace
