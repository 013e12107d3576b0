// What the board offers beyond running: device registers looked at without
// side effects and by name, guest errors that name the register, and calls
// with any timeout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/board.h"
#include "models/scif2.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::HasSubstr;

TEST(BoardServices, AccessOfTheWrongWidthNamesTheRegister) {
  auto board = std::make_unique<Board>();
  install_vxc5l_devices(*board);
  board->load_elf(assemble(R"(
    .arm
    ldr r1, =0xFCFF101E
    mov r0, #1
  bad: strh r0, [r1]
  done: b done
    .ltorg
  )"));
  board->power_on();
  const RunResult r = board->run_for(kMillisecond);
  EXPECT_EQ(r.reason, StopReason::kViolation);
  EXPECT_THAT(r.message,
              HasSubstr("rtc: write of 16 bits to 8-bit register RTC_CONTROL2 at 0xFCFF101E"));
  EXPECT_THAT(r.message, HasSubstr("(bad"));
}

TEST_F(BootTest, PeekAndRegisterNamesReachTheDevices) {
  const std::uint32_t status = Scif2Model::kBase + Scif2Model::kStatus;
  std::uint32_t v = 0;
  ASSERT_TRUE(board().peek_physical(status, 2, v));
  EXPECT_EQ(v, Scif2Model::kStatusReset);
  EXPECT_FALSE(board().peek_physical(status, 4, v));      // no 32-bit register there
  EXPECT_FALSE(board().peek_physical(0x30000000, 4, v));  // no device there
  EXPECT_TRUE(board().trace().empty()) << "a peek is no access";
  EXPECT_EQ(board().register_name(status), "SCIF2_STATUS");
  EXPECT_EQ(board().register_name(0xE8201484), "ICDIPR33");
  EXPECT_EQ(board().register_name(0x30000000), "");
}

TEST_F(FirmwareTest, CallWithTheLongestTimeoutRuns) {
  const Board::CallResult r =
      board().call("io_cache_writeback", {}, std::numeric_limits<Picos>::max());
  EXPECT_TRUE(r.returned()) << r.run.message;
}

}  // namespace
}  // namespace vxc5l
