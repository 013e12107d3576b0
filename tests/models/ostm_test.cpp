#include "models/ostm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "models/test_context.h"
#include "models/cpg.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kCh0 = 0xFCFEC000;
constexpr std::uint32_t kCh1 = 0xFCFEC400;
constexpr std::uint32_t kCmp = 0x00, kCnt = 0x04, kTe = 0x10, kTs = 0x14, kTt = 0x18, kCtl = 0x20;

// Stands in for the interrupt controller: records every line change.
struct LineRecorder : InterruptSink {
  struct Change {
    Picos time;
    unsigned id;
    bool level;
  };
  explicit LineRecorder(TestContext& b) : board(b) {}
  void set_line(unsigned id, bool level) override { changes.push_back({board.now(), id, level}); }
  std::vector<Picos> rises(unsigned id) const {
    std::vector<Picos> t;
    for (const Change& c : changes)
      if (c.id == id && c.level) t.push_back(c.time);
    return t;
  }
  TestContext& board;
  std::vector<Change> changes;
};

class OstmTest : public ::testing::Test {
 protected:
  OstmTest() {
    board_.set_interrupt_controller(&lines_);
    board_.power_on();
    // Nothing to execute: virtual time runs from event to event.
    board_.power_down_core();
  }
  void w(std::uint32_t addr, std::uint32_t value, unsigned width) {
    ASSERT_TRUE(ostm_.write(addr, width, value)) << std::hex << addr;
  }
  std::uint32_t r(std::uint32_t addr, unsigned width) {
    std::uint32_t v = 0;
    EXPECT_TRUE(ostm_.read(addr, width, v)) << std::hex << addr;
    return v;
  }
  void start(std::uint32_t base, std::uint32_t cmp) {
    w(base + kCmp, cmp, 4);
    w(base + kCtl, 0, 1);
    w(base + kTs, 1, 1);
  }

  TestContext board_;
  LineRecorder lines_{board_};
  OstmModel& ostm_ =
      static_cast<OstmModel&>(board_.add_device(std::make_unique<OstmModel>(board_)));
};

TEST_F(OstmTest, RegistersAndWidths) {
  struct Case {
    std::uint32_t off;
    unsigned width;  // 0: nothing there
    bool writable;
  };
  const Case cases[] = {
      {kCmp, 4, true}, {kCnt, 4, false}, {kTe, 1, false},  {kTs, 1, true},   {kTt, 1, true},
      {kCtl, 1, true}, {0x08, 0, false}, {0x11, 0, false}, {0x24, 0, false},
  };
  for (std::uint32_t base : {kCh0, kCh1}) {
    for (const Case& c : cases) {
      for (unsigned width : {1U, 2U, 4U}) {
        SCOPED_TRACE(::testing::Message() << std::hex << base + c.off << " width " << width);
        std::uint32_t v = 0;
        EXPECT_EQ(ostm_.read(base + c.off, width, v), width == c.width);
        EXPECT_EQ(ostm_.write(base + c.off, width, 0), width == c.width && c.writable);
      }
    }
  }
}

// Interrupt k comes at exactly start + k * interval, for an interval that is
// a whole number of picoseconds (500 ms) and for one that is not.
TEST_F(OstmTest, IntervalInterruptsDoNotDrift) {
  const Picos t0 = board_.now();
  start(kCh0, 16666500);
  board_.run_for(10 * kSecond + kMillisecond);
  const auto rises = lines_.rises(134);
  ASSERT_EQ(rises.size(), 20U);
  for (std::size_t k = 0; k < rises.size(); ++k)
    EXPECT_EQ(rises[k], t0 + (k + 1) * 500 * kMillisecond) << k;
  EXPECT_TRUE(lines_.rises(135).empty());
  EXPECT_EQ(ostm_.interrupts_raised(0), 20U);
  // Each interrupt is a pulse: the line is low again at once.
  EXPECT_FALSE(lines_.changes.back().level);

  // 1000 counts are 30000300.03 ps: the error never accumulates.
  lines_.changes.clear();
  const Picos t1 = board_.now();
  start(kCh1, 1000);
  board_.run_for(Picos{10000} * 30000300 + 30000);
  const auto fast = lines_.rises(135);
  ASSERT_EQ(fast.size(), 10000U);
  for (std::size_t k : {std::size_t{0}, std::size_t{2}, std::size_t{9999}}) {
    // ceil((k + 1) * 1000 counts / 33.333 MHz) in picoseconds
    const std::uint64_t counts = (k + 1) * 1000;
    const Picos exact = (counts * 1000000000 + 33332) / 33333;
    EXPECT_EQ(fast[k], t1 + exact) << k;
  }
}

// The longest interval (2^32 - 1 counts, 128.85 s) for 250 days: interrupt k
// still comes at exactly ceil(k * interval) past 213 days of counting, where a
// count of picoseconds in 64 bits would have ended.
TEST_F(OstmTest, IntervalsStayExactPastTwoHundredThirteenDays) {
  constexpr std::uint32_t kLongest = 0xFFFFFFFF;
  constexpr Picos kDay = 86'400 * kSecond;
  const Picos t0 = board_.now();
  start(kCh0, kLongest);
  board_.run_for(250 * kDay);
  const auto rises = lines_.rises(134);
  auto exact = [&](std::size_t k) {  // ceil(k counts / 33.333 MHz) in picoseconds
    const Picos counts = Picos{k} * kLongest;
    return t0 + (counts * kMillisecond + 33'332) / 33'333;
  };
  ASSERT_EQ(rises.size(), 167'636U);
  ASSERT_GT(rises.back(), Picos{1} << 64);
  for (std::size_t k : {std::size_t{1}, std::size_t{143'000}, std::size_t{143'200}, rises.size()})
    EXPECT_EQ(rises[k - 1], exact(k)) << k;
  EXPECT_EQ(ostm_.next_interrupt(0), exact(rises.size() + 1));
  // The counter counts down from the last interrupt as on the first day.
  const Picos counted = (board_.now() - t0) * 33'333 / kMillisecond - Picos{rises.size()} * kLongest;
  EXPECT_EQ(r(kCh0 + kCnt, 4), kLongest - static_cast<std::uint32_t>(counted));
}

TEST_F(OstmTest, CountDownStopAndRestart) {
  start(kCh0, 33333);  // 1 ms
  EXPECT_EQ(r(kCh0 + kTe, 1), 1U);
  EXPECT_EQ(r(kCh0 + kCnt, 4), 33333U);
  board_.run_for(300 * kMicrosecond);  // 9999.9 counts
  EXPECT_EQ(r(kCh0 + kCnt, 4), 33333U - 9999U);
  board_.run_for(800 * kMicrosecond);  // past one reload
  EXPECT_EQ(lines_.rises(134).size(), 1U);
  EXPECT_EQ(r(kCh0 + kCnt, 4), 33333U - 3333U);

  w(kCh0 + kTt, 1, 1);
  EXPECT_EQ(r(kCh0 + kTe, 1), 0U);
  const std::uint32_t held = r(kCh0 + kCnt, 4);
  board_.run_for(5 * kMillisecond);
  EXPECT_EQ(r(kCh0 + kCnt, 4), held);
  EXPECT_EQ(lines_.rises(134).size(), 1U);

  // A start reloads the count and begins a whole interval.
  const Picos t = board_.now();
  w(kCh0 + kTs, 1, 1);
  EXPECT_EQ(r(kCh0 + kCnt, 4), 33333U);
  EXPECT_EQ(ostm_.next_interrupt(0), t + kMillisecond);
  // Writing 0 to the triggers does nothing.
  w(kCh0 + kTt, 0, 1);
  EXPECT_TRUE(ostm_.counting(0));
}

TEST_F(OstmTest, NewCompareValueTakesEffectAtTheNextReload) {
  const Picos t0 = board_.now();
  start(kCh0, 33333);
  board_.run_for(500 * kMicrosecond);
  w(kCh0 + kCmp, 2 * 33333, 4);
  board_.run_for(5 * kMillisecond);
  const auto rises = lines_.rises(134);
  ASSERT_GE(rises.size(), 3U);
  EXPECT_EQ(rises[0], t0 + 1 * kMillisecond);
  EXPECT_EQ(rises[1], t0 + 3 * kMillisecond);
  EXPECT_EQ(rises[2], t0 + 5 * kMillisecond);
}

TEST_F(OstmTest, ZeroCompareAndModeOneRaiseNothing) {
  start(kCh0, 0);
  board_.run_for(10 * kMillisecond);
  EXPECT_TRUE(lines_.changes.empty());
  EXPECT_EQ(r(kCh0 + kCnt, 4), 0U);
  EXPECT_TRUE(board_.violations().empty());

  w(kCh1 + kCmp, 33333, 4);
  w(kCh1 + kCtl, 0x02, 1);
  w(kCh1 + kTs, 1, 1);
  EXPECT_FALSE(ostm_.counting(1));
  EXPECT_FALSE(board_.violations().empty());
}

TEST_F(OstmTest, ChannelInModuleStandbyIsReported) {
  auto& cpg = static_cast<CpgModel&>(board_.add_device(std::make_unique<CpgModel>(board_)));
  for (unsigned c = 0; c < OstmModel::kChannels; ++c)
    cpg.connect_module_clock(OstmModel::kStandbyRegister, OstmModel::kStandbyBit[c],
                             ostm_.module_clock(c));
  // Reset value: every module stopped.
  w(kCh0 + kCmp, 1, 4);
  EXPECT_EQ(board_.violations().size(), 1U);
  EXPECT_EQ(ostm_.compare(0), 0U);  // dropped

  cpg.poke(OstmModel::kStandbyRegister, 0xFD);  // channel 0 supplied
  w(kCh0 + kCmp, 1, 4);
  EXPECT_EQ(ostm_.compare(0), 1U);
  std::uint32_t v = 0;
  EXPECT_TRUE(ostm_.read(kCh1 + kCnt, 4, v));
  EXPECT_EQ(board_.violations().size(), 2U);

  cpg.poke(OstmModel::kStandbyRegister, 0x00);
  EXPECT_EQ(r(kCh1 + kCnt, 4), 0U);
  EXPECT_EQ(board_.violations().size(), 2U);
}

}  // namespace
}  // namespace vxc5l
