// Exact slices of the core: a run of N instructions stops after exactly N,
// wherever N falls in a translated block, and a run to the next block
// boundary counts every instruction of the blocks it ran.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/cpu.h"
#include "board/vxc5l_map.h"
#include "core/memory.h"

namespace vxc5l {
namespace {

// r0 counts every pass, r1 runs 1..3 and starts again: blocks of 4 and 2.
//   0: add r0, r0, #1     4: add r1, r1, #1     8: cmp r1, #3     c: bne 0
//  10: mov r1, #0        14: b 0
constexpr std::array<std::uint32_t, 6> kLoop = {0xE2800001, 0xE2811001, 0xE3510003,
                                                0x1AFFFFFB, 0xE3A01000, 0xEAFFFFF9};

struct State {
  std::uint32_t pc = 0, r0 = 0, r1 = 0;
  bool z = false;
};

// The loop's own semantics, one instruction at a time.
State after(std::uint64_t n) {
  State s;
  for (std::uint64_t i = 0; i < n; ++i) {
    switch (s.pc) {
      case 0x0: ++s.r0; s.pc = 0x4; break;
      case 0x4: ++s.r1; s.pc = 0x8; break;
      case 0x8: s.z = s.r1 == 3; s.pc = 0xC; break;
      case 0xC: s.pc = s.z ? 0x10 : 0x0; break;
      case 0x10: s.r1 = 0; s.pc = 0x14; break;
      default: s.pc = 0x0; break;
    }
  }
  return s;
}

class CoreCpuSlice : public ::testing::Test {
 protected:
  CoreCpuSlice() : memory_(cpu_, vxc5l_memory_map()) {
    cpu_.set_code_reader([this](std::uint32_t vaddr, void* out, std::size_t size) {
      return memory_.read_virtual(vaddr, out, size);
    });
    cpu_.finish_setup();
    std::vector<std::uint8_t> bytes(sizeof kLoop);
    std::memcpy(bytes.data(), kLoop.data(), sizeof kLoop);
    memory_.load_flash(0, bytes);
    cpu_.branch(0);
  }
  void expect_state(std::uint64_t n) {
    const State s = after(n);
    EXPECT_EQ(cpu_.pc(), s.pc) << "after " << n;
    EXPECT_EQ(cpu_.reg(UC_ARM_REG_R0), s.r0) << "after " << n;
    EXPECT_EQ(cpu_.reg(UC_ARM_REG_R1), s.r1) << "after " << n;
  }

  Cpu cpu_;
  Memory memory_;
};

TEST_F(CoreCpuSlice, AnExactRunStopsAfterExactlyItsBudget) {
  std::uint64_t total = 0;
  for (std::uint64_t n : {1, 2, 3, 5, 7, 1, 1, 13, 4, 100, 1001}) {
    const SliceResult r = cpu_.run(n);
    EXPECT_EQ(r.end, SliceEnd::kBudget);
    EXPECT_EQ(r.executed, n);
    total += n;
    expect_state(total);
  }
}

TEST_F(CoreCpuSlice, SingleStepsWalkEveryInstruction) {
  for (std::uint64_t n = 1; n <= 20; ++n) {
    ASSERT_EQ(cpu_.run(1).executed, 1u);
    expect_state(n);
  }
}

TEST_F(CoreCpuSlice, ARunToABlockBoundaryCountsWhatRan) {
  if (!cpu_.counts_per_block()) GTEST_SKIP() << "the engine counts per instruction here";
  std::uint64_t total = 0;
  for (std::uint64_t n : {1, 3, 5, 50}) {
    const SliceResult r = cpu_.run(n, false);
    EXPECT_EQ(r.end, SliceEnd::kBudget);
    EXPECT_GE(r.executed, n);
    EXPECT_LT(r.executed, n + 4) << "at most one block past the budget";
    total += r.executed;
    expect_state(total);
    EXPECT_TRUE(cpu_.pc() == 0 || cpu_.pc() == 0x10) << "a block's start";
  }
}

// A stop inside a block: the instructions before the address ran, the one at
// it did not, for the run-to address and the debugger's breakpoints alike.
TEST_F(CoreCpuSlice, AStopInsideABlockIsExact) {
  struct Case {
    bool debugger;
    bool exact;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "debugger " << c.debugger << ", exact " << c.exact);
    cpu_.branch(0);
    cpu_.set_reg(UC_ARM_REG_R0, 0);
    cpu_.set_reg(UC_ARM_REG_R1, 0);
    std::uint64_t total = 0;
    for (std::uint64_t hit = 1; hit <= 3; ++hit) {
      if (c.debugger) {
        cpu_.set_breakpoints({0x8});
      } else {
        cpu_.set_break(0x8);
      }
      const SliceResult r = cpu_.run(1000, c.exact);
      EXPECT_EQ(r.end, SliceEnd::kBreakpoint);
      EXPECT_EQ(cpu_.breakpoint_hit(), c.debugger);
      total += r.executed;
      EXPECT_EQ(total, 2 + (hit - 1) * 4);
      expect_state(total);
      // Off the address before running to it again.
      cpu_.set_breakpoints({});
      cpu_.set_break(std::nullopt);
      total += cpu_.run(1).executed;
    }
  }
}

// A stop at a block's start set after the block has run (and was counted on
// the hook's fast path): the run ends at the next arrival there.
TEST_F(CoreCpuSlice, AStopAtAKnownBlocksStartIsExact) {
  struct Case {
    bool debugger;
    bool exact;
    std::uint32_t at;
  };
  for (const Case c : {Case{false, false, 0x0}, Case{true, false, 0x0}, Case{false, true, 0x10},
                       Case{true, true, 0x10}}) {
    SCOPED_TRACE(testing::Message() << "debugger " << c.debugger << ", exact " << c.exact
                                    << ", at 0x" << std::hex << c.at);
    cpu_.branch(0);
    cpu_.set_reg(UC_ARM_REG_R0, 0);
    cpu_.set_reg(UC_ARM_REG_R1, 0);
    std::uint64_t total = cpu_.run(100).executed;
    ASSERT_EQ(total, 100u);
    if (c.debugger) {
      cpu_.set_breakpoints({c.at});
    } else {
      cpu_.set_break(c.at);
    }
    std::uint64_t arrival = total + 1;
    while (after(arrival).pc != c.at) ++arrival;
    const SliceResult r = cpu_.run(1000, c.exact);
    EXPECT_EQ(r.end, SliceEnd::kBreakpoint);
    total += r.executed;
    EXPECT_EQ(total, arrival);
    expect_state(total);
    cpu_.set_breakpoints({});
    cpu_.set_break(std::nullopt);
  }
}

}  // namespace
}  // namespace vxc5l
