// The interval timer driver on the real image: argument checks and the
// register sequences of set-up, start and stop.
#include "models/ostm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/board.h"
#include "models/cpg.h"
#include "models/gic.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::uint32_t kStandby = 0xFCFE0428;
constexpr std::uint32_t kCmp0 = 0xFCFEC000, kCnt0 = 0xFCFEC004, kTs0 = 0xFCFEC014,
                        kTt0 = 0xFCFEC018, kCtl0 = 0xFCFEC020;
constexpr std::uint32_t kTs1 = 0xFCFEC414;
constexpr std::uint32_t kMinus1 = 0xFFFFFFFF;

// From the start-up entry with module standby set up (every module supplied).
class OstmDriverTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    call("STB_Init");
    board().clear_trace();
  }
  OstmModel& ostm() { return board().device<OstmModel>(); }
  std::vector<Access> all() const { return accesses(0, 0xFFFFFFFF); }
};

TEST_F(OstmDriverTest, InitSetsUpChannel0AndItsInterrupt) {
  ASSERT_TRUE(ostm().write(kCtl0, 1, 0xFF));
  board().device<CpgModel>().poke(kStandby, 0x02);  // channel 0 back in standby
  board().clear_trace();

  EXPECT_EQ(call("V_OSTM_Init", {0, 0, 500}), 0U);
  EXPECT_THAT(accesses(0xFCFE0000, 0xFCFEFFFF),
              ElementsAreArray({R(8, kStandby, 0x02), W(8, kStandby, 0x00), R(8, kStandby, 0x00),
                                W(8, kTt0, 0x01), R(8, kCtl0, 0xFF), W(8, kCtl0, 0xFD),
                                R(8, kCtl0, 0xFD), W(8, kCtl0, 0xFC), W(32, kCmp0, 16666500)}));
  // Registered, then priority 5 (byte 2 of word 33), then enabled.
  EXPECT_THAT(accesses(0xE8201000, 0xE8202FFF),
              ElementsAreArray(
                  {R(32, 0xE8201484, 0), W(32, 0xE8201484, 0x00280000), W(32, 0xE8201110, 0x40)}));
  EXPECT_EQ(board().read32(board().symbol_or_throw("intc_func_table") + 4 * 134),
            board().symbol_or_throw("Sample_OSTM0_Interrupt"));
  EXPECT_FALSE(ostm().counting(0));  // left stopped

  // The other counting mode sets bit 1.
  EXPECT_EQ(call("V_OSTM_Init", {0, 1, 500}), 0U);
  EXPECT_EQ(ostm().control(0), 0xFE);
}

TEST_F(OstmDriverTest, InitArgumentBounds) {
  struct Case {
    std::uint32_t channel, mode, cycle;
    std::uint32_t result;
    std::int64_t compare;  // -1: no register touched at all
  };
  const Case cases[] = {
      {0, 0, 128850, 0, 4294957050},     {0, 0, 128851, kMinus1, -1},
      {0, 0, 0xFFFFFFFF, kMinus1, -1},   {0, 0, 0, 0, 0},
      {0, 2, 500, kMinus1, -1},          {2, 0, 500, kMinus1, -1},
      {0xFFFFFFFF, 0, 500, kMinus1, -1}, {1, 0, 500, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channel << ", " << c.mode << ", " << c.cycle);
    ASSERT_TRUE(ostm().write(kCmp0, 4, 0x12345678));
    board().clear_trace();
    EXPECT_EQ(call("V_OSTM_Init", {c.channel, c.mode, c.cycle}), c.result);
    if (c.compare < 0) {
      EXPECT_THAT(all(), IsEmpty());
      EXPECT_EQ(ostm().compare(0), 0x12345678U);
    } else {
      EXPECT_EQ(ostm().compare(0), static_cast<std::uint32_t>(c.compare));
    }
  }
}

TEST_F(OstmDriverTest, OpenAndCloseSequences) {
  ASSERT_EQ(call("V_OSTM_Init", {0, 0, 500}), 0U);
  const std::uint32_t out = board().scratch_address();

  board().clear_trace();
  EXPECT_EQ(call("V_OSTM_Open", {0}), 0U);
  EXPECT_THAT(all(), ElementsAreArray({W(8, kTs0, 1)}));
  EXPECT_TRUE(ostm().counting(0));

  board().clear_trace();
  EXPECT_EQ(call("V_OSTM_Close", {0, out}), 0U);
  const auto trace = all();
  ASSERT_EQ(trace.size(), 2U);
  EXPECT_EQ(trace[0], W(8, kTt0, 1));
  EXPECT_EQ(trace[1].kind, AccessKind::kRead);
  EXPECT_EQ(trace[1].addr, kCnt0);
  EXPECT_EQ(trace[1].width, 4U);
  // The count read right after the stop, at most a few counts into the interval.
  EXPECT_EQ(board().read32(out), trace[1].value);
  EXPECT_EQ(trace[1].value, ostm().count(0));
  EXPECT_LE(trace[1].value, 16666500U);
  EXPECT_GT(trace[1].value, 16666500U - 33333U);
  EXPECT_FALSE(ostm().counting(0));

  // Channel 1 is started even though nothing set it up.
  board().clear_trace();
  EXPECT_EQ(call("V_OSTM_Open", {1}), 0U);
  EXPECT_THAT(all(), ElementsAreArray({W(8, kTs1, 1)}));

  board().write32(out, 0x5A5A5A5A);
  board().clear_trace();
  EXPECT_EQ(call("V_OSTM_Open", {2}), kMinus1);
  EXPECT_EQ(call("V_OSTM_Close", {2, out}), kMinus1);
  EXPECT_THAT(all(), IsEmpty());
  EXPECT_EQ(board().read32(out), 0x5A5A5A5AU);
  EXPECT_TRUE(board().violations().empty());
}

}  // namespace
}  // namespace vxc5l
