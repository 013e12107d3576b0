// Snapshots: the CPU with its banked and system registers, RAM, time, the
// pending events and the models come back, and the run from there repeats.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/board.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

// Counts its own event, which re-arms every 10 us.
class Counter final : public Device {
 public:
  explicit Counter(Board& board) : Device(board) {}
  std::string_view name() const override { return "counter"; }
  std::vector<Window> windows() const override { return {{0xE8200000, 4}}; }
  bool read(std::uint32_t, unsigned width, std::uint32_t& value) override {
    value = count;
    return width == 4;
  }
  bool write(std::uint32_t, unsigned, std::uint32_t) override { return false; }
  void on_event(int) override {
    ++count;
    board_.schedule(*this, 0, board_.now() + 10 * kMicrosecond);
  }
  void reset(ResetKind) override {
    count = 0;
    board_.schedule(*this, 0, board_.now() + 10 * kMicrosecond);
  }
  std::any save() const override { return count; }
  void restore(const std::any& s) override { count = std::any_cast<std::uint32_t>(s); }
  std::uint32_t count = 0;
};

// Up to `snap` the stacks, VBAR and the FPU are set up with the MMU off.
// After it the program calls code at 0x20040000 and stores its result at
// 0x20000000, turns the MMU on with that section mapped to 0x60100000, calls
// the same address again (other code now) and changes everything the
// snapshot must bring back.
const char* const kProgram = R"(
    .arm
    b reset
    .rept 7
    b .
    .endr
  reset:
    cps #0x12
    ldr sp, =0x2000A000
    cps #0x17
    ldr sp, =0x2000C000
    cps #0x1F
    ldr sp, =0x2000D000
    ldr r0, =0x20020000
    mcr p15, 0, r0, c12, c0, 0
    mrc p15, 0, r0, c1, c0, 2
    orr r0, r0, #0xF00000
    mcr p15, 0, r0, c1, c0, 2
    isb
    mov r0, #0x40000000
    vmsr fpexc, r0
    ldr r1, =0x3FF00000
    mov r2, #0
    vmov d0, r2, r1
    ldr r5, =0x55555555
  snap:
    ldr r3, =0x20000000
    ldr r4, =0xE8200000
    ldr r9, =0x20040000
    blx r9
    str r8, [r3]
    ldr r0, =0x20030000
    mov r1, #0
    ldr r2, =0xDE2
  fill:
    orr r7, r2, r1, lsl #20
    str r7, [r0, r1, lsl #2]
    add r1, r1, #1
    cmp r1, #4096
    bne fill
    ldr r7, =0x60100DE2
    str r7, [r0, #0x800]
    mcr p15, 0, r0, c2, c0, 0
    ldr r7, =0x55555555
    mcr p15, 0, r7, c3, c0, 0
    mrc p15, 0, r7, c1, c0, 0
    orr r7, r7, #1
    mcr p15, 0, r7, c1, c0, 0
    isb
    ldr r7, =0x12340000
    mcr p15, 0, r7, c12, c0, 0
    cps #0x12
    mov sp, #0
    cps #0x1F
    vmov d0, r7, r7
    mov r5, #0
    blx r9
    str r8, [r3, #4]
  wait:
    ldr r6, [r4]
    cmp r6, #20
    blo wait
  done: b done
    .ltorg
)";

TEST(CoreSnapshot, RestoreBringsEverythingBackAndTheRunRepeats) {
  Board board(BoardOptions{.trace = true});
  auto& counter = static_cast<Counter&>(board.add_device(std::make_unique<Counter>(board)));
  board.load_elf(assemble(kProgram));
  board.power_on();
  const std::uint8_t one[] = {0x01, 0x80, 0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1};  // mov r8, #1; bx lr
  const std::uint8_t two[] = {0x02, 0x80, 0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1};  // mov r8, #2; bx lr
  board.write_physical(0x20040000, one);
  board.write_physical(0x60140000, two);
  ASSERT_EQ(board.run_to_symbol("snap", kMillisecond).reason, StopReason::kCondition);
  const auto snap = board.snapshot();
  const Picos time = board.now();
  const std::uint64_t count = counter.count;
  const std::uint32_t sctlr = board.sctlr(), vbar = board.vbar(), cpacr = board.cpacr();
  const std::uint32_t irq_sp = board.banked_sp(CpuMode::kIrq), r5 = board.reg(5);

  ASSERT_EQ(board.run_for(kSecond).reason, StopReason::kHalted);
  const auto first_trace = board.trace();
  const auto cells = board.read_physical(0x20000000, 8);
  const auto mapped = board.read_physical(0x60100000, 8);
  ASSERT_EQ(cells[0], 1u);
  ASSERT_EQ(mapped[4], 2u);
  ASSERT_NE(board.vbar(), vbar);
  ASSERT_NE(board.sctlr(), sctlr);
  ASSERT_NE(board.banked_sp(CpuMode::kIrq), irq_sp);

  board.write32(0x20000000 + 0x100, 0xBAD);  // through the MMU: lands at 0x60100100
  board.restore(*snap);
  EXPECT_EQ(board.now(), time);
  EXPECT_EQ(counter.count, count);
  EXPECT_EQ(board.reg(15), *board.symbol("snap"));
  EXPECT_EQ(board.reg(5), r5);
  EXPECT_EQ(board.sctlr(), sctlr);
  EXPECT_EQ(board.vbar(), vbar);
  EXPECT_EQ(board.cpacr(), cpacr);
  EXPECT_EQ(board.fpexc(), 0x40000000u);
  EXPECT_EQ(board.banked_sp(CpuMode::kIrq), irq_sp);
  EXPECT_EQ(board.read32(0x60100100), 0xA5A5A5A5u);
  EXPECT_TRUE(board.trace().empty());

  // The same run again: with stale translations the first call would run the
  // code the MMU mapped there; with a lost event the count would differ.
  board.set_trace(true);
  ASSERT_EQ(board.run_for(kSecond).reason, StopReason::kHalted);
  EXPECT_EQ(board.read_physical(0x20000000, 8), cells);
  EXPECT_EQ(board.read_physical(0x60100000, 8), mapped);
  ASSERT_EQ(board.trace().size(), first_trace.size());
  for (std::size_t i = 0; i < first_trace.size(); ++i) {
    EXPECT_EQ(board.trace()[i].time, first_trace[i].time) << i;
    EXPECT_EQ(board.trace()[i].value, first_trace[i].value) << i;
  }
}

// RAM pages in each state a restore meets, over three rounds: whatever was
// written since the snapshot goes back to what the snapshot holds, whether
// the page held the untouched power-on fill there or not, and whether it
// holds the fill's bytes now or not.
TEST(CoreSnapshot, EveryRamPageComesBackHoweverItWasWritten) {
  struct Page {
    const char* name;
    int before;  // byte written over part of the page before the snapshot; -1: none
    int after;   // and after it; -1: none
  };
  constexpr std::uint8_t kFill = 0xA5;
  const Page pages[] = {
      {"untouched, then written", -1, 0x11},
      {"untouched, then written with the fill's bytes", -1, kFill},
      {"written, then written again", 0x22, 0x33},
      {"written, then given the fill's bytes", 0x22, kFill},
      {"given the fill's bytes, then written", kFill, 0x44},
      {"written, then left alone", 0x55, -1},
      {"untouched throughout", -1, -1},
  };
  Board board;
  board.load_elf(assemble(".arm\ndone: b done\n"));
  board.power_on();
  const auto at = [](std::size_t i) {
    return 0x20300000u + static_cast<std::uint32_t>(i) * 0x1000u;
  };
  const auto write = [&](std::size_t i, int value) {
    if (value < 0) return;
    const std::vector<std::uint8_t> bytes(0x400, static_cast<std::uint8_t>(value));
    board.write_physical(at(i) + 0x800, bytes);
  };
  for (std::size_t i = 0; i < std::size(pages); ++i) write(i, pages[i].before);
  const auto snap = board.snapshot();
  std::vector<std::vector<std::uint8_t>> kept;
  for (std::size_t i = 0; i < std::size(pages); ++i)
    kept.push_back(board.read_physical(at(i), 0x1000));

  // The third round after a power-on, which fills the whole RAM anew.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < std::size(pages); ++i) write(i, pages[i].after);
    if (round == 2) board.power_on();
    board.restore(*snap);
    for (std::size_t i = 0; i < std::size(pages); ++i) {
      const auto now = board.read_physical(at(i), 0x1000);
      EXPECT_EQ(now, kept[i]) << pages[i].name << ", round " << round;
      EXPECT_EQ(now[0x7FF], kFill) << pages[i].name;
      EXPECT_EQ(now[0x800], pages[i].before < 0 ? kFill : pages[i].before) << pages[i].name;
    }
  }
}

TEST(CoreSnapshot, BelongsToItsBoard) {
  Board a, b;
  a.load_elf(assemble(".arm\ndone: b done\n"));
  a.power_on();
  const auto snap = a.snapshot();
  EXPECT_THROW(b.restore(*snap), std::invalid_argument);
}

}  // namespace
}  // namespace vxc5l
