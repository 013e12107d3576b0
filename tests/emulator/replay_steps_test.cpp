// Steps back through the board's target, in process: each one lands on the
// state the board went through at that count, where the step back starts
// far from the snapshots kept and snapshots are taken on the way back, and
// the steps forward again land on the same states.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>

#include "core/board.h"
#include "core/debug.h"
#include "replay/debugger/reverse_target.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using Regs = std::array<std::uint32_t, 17>;  // r0..r15, cpsr

Regs regs(const Board& b) {
  Regs r{};
  for (unsigned i = 0; i < 16; ++i) r[i] = b.reg(i);
  r[16] = b.cpsr();
  return r;
}

gdb::BoardTarget::Advance go(gdb::ReverseTarget& target, gdb::Resume how) {
  EXPECT_TRUE(target.resume(how));
  gdb::BoardTarget::Advance a;
  for (int i = 0; i < 1000 && a.kind == gdb::BoardTarget::Advance::Kind::kRan; ++i)
    a = target.advance(kSecond);
  return a;
}

TEST(ReverseSteps, BackAndForthFarFromTheSnapshotsLandOnTheStatesOfThen) {
  constexpr std::uint64_t kBack = 120;
  // The states of the boot's last stretch before main, instruction by
  // instruction (nothing interrupts it).
  auto truth = make_firmware_board();
  const std::uint32_t main = truth->symbol_or_throw("$Sub$$main") & ~1u;
  ASSERT_EQ(truth->run_to_symbol("$Sub$$main", kSecond).reason, StopReason::kCondition);
  const std::uint64_t present = truth->instructions();
  ASSERT_GT(present, 20 * kBack);
  truth = make_firmware_board();
  truth->set_instruction_limit(present - kBack - 4);
  ASSERT_EQ(truth->run_for(kSecond).reason, StopReason::kCondition);
  truth->set_instruction_limit(std::nullopt);
  std::map<std::uint64_t, Regs> then;
  while (truth->instructions() < present) {
    then.emplace(truth->instructions(), regs(*truth));
    ASSERT_EQ(truth->debug().step().reason, StopReason::kDebug);
  }
  then.emplace(present, regs(*truth));

  // The target's only snapshot is at power-on, thousands of instructions
  // back; with these distances a step back takes one every 16 steps.
  auto board = make_firmware_board();
  gdb::ReverseTarget target(*board, {});
  target.set_near_snapshots(64, 16);
  target.hold();
  target.attach();
  ASSERT_TRUE(target.insert_point(gdb::PointKind::kSoftware, main, 4));
  ASSERT_EQ(go(target, gdb::Resume::kContinue).kind, gdb::BoardTarget::Advance::Kind::kStopped);
  ASSERT_TRUE(target.remove_point(gdb::PointKind::kSoftware, main, 4));
  ASSERT_EQ(board->instructions(), present);
  ASSERT_EQ(target.store().entries().size(), 1u);

  while (board->instructions() > present - kBack) {
    ASSERT_EQ(go(target, gdb::Resume::kReverseStep).kind,
              gdb::BoardTarget::Advance::Kind::kStopped);
    const std::uint64_t at = board->instructions();
    ASSERT_TRUE(then.count(at)) << at;
    ASSERT_EQ(regs(*board), then.at(at)) << "back at " << at;
  }
  EXPECT_GT(target.store().entries().size(), 4u) << "snapshots taken on the way back";
  // Forward again through the same states to the present.
  while (board->instructions() < present) {
    ASSERT_EQ(go(target, gdb::Resume::kStep).kind, gdb::BoardTarget::Advance::Kind::kStopped);
    const std::uint64_t at = board->instructions();
    ASSERT_TRUE(then.count(at)) << at;
    ASSERT_EQ(regs(*board), then.at(at)) << "forward at " << at;
  }
  EXPECT_EQ(regs(*board), then.at(present));
}

}  // namespace
}  // namespace vxc5l
