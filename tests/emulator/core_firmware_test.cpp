// The core under the real image: the start-up reaches the board start-up
// entry with nothing refused on the bus, every test starts from the same
// state, and two runs with the same input give the same trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/board.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

TEST_F(FirmwareTest, StartsAtTheBoardStartupEntryInSystemModeWithTheMmuOn) {
  EXPECT_EQ(board().reg(15), board().symbol_or_throw("$Sub$$main") & ~1u);
  EXPECT_EQ(board().mode(), CpuMode::kSystem);
  EXPECT_TRUE(board().sctlr() & 1);
  EXPECT_TRUE(board().violations().empty());
  EXPECT_TRUE(board().trace().empty()) << "each test sees only its own accesses";
}

TEST_F(FirmwareTest, EachTestGetsTheSnapshotBack) {
  const Picos start = board().now();
  const std::uint32_t r12 = board().reg(12);
  const std::uint32_t cell = board().read32(board().scratch_address());
  board().write32(board().scratch_address(), ~cell);
  board().set_reg(12, ~r12);
  run_for(kMillisecond);
  SetUp();  // what the next test gets
  EXPECT_EQ(board().now(), start);
  EXPECT_EQ(board().reg(12), r12);
  EXPECT_EQ(board().read32(board().scratch_address()), cell);
  EXPECT_TRUE(board().trace().empty());
}

TEST(CoreFirmware, TwoRunsWithTheSameInputGiveTheSameTrace) {
  if (!std::filesystem::exists(firmware_elf())) GTEST_SKIP() << "no firmware image";
  std::vector<TraceEntry> traces[2];
  for (auto& trace : traces) {
    auto board = make_firmware_board(BoardOptions{.trace = true});
    const RunResult r = board->run_until_input_wait(kSecond);
    ASSERT_EQ(r.reason, StopReason::kWaitingForInput) << r.message;
    board->run_for(1200 * kMillisecond);  // a few heartbeats
    trace = board->trace();
  }
  ASSERT_EQ(traces[0].size(), traces[1].size());
  ASSERT_GT(traces[0].size(), 100u);
  for (std::size_t i = 0; i < traces[0].size(); ++i) {
    const TraceEntry& a = traces[0][i];
    const TraceEntry& b = traces[1][i];
    ASSERT_TRUE(a.time == b.time && a.pc == b.pc && a.kind == b.kind && a.width == b.width &&
                a.addr == b.addr && a.value == b.value && a.claimed == b.claimed)
        << "first difference at access " << i;
  }
}

}  // namespace
}  // namespace vxc5l
