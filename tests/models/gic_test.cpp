/*
 * Drives an interrupt controller model mainly through register reads and writes at its two base
 * addresses, and compares the outcome with the model's own queries and its IRQ and FIQ outputs.
 * Interrupts enter through raise(), raise_sgi(), set_line() or the set-pending registers. A read
 * of the acknowledge register turns a pending interrupt active and a write to the end register
 * retires it, so the order of these accesses matters throughout.
 */
#include "models/gic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

#include "models/test_context.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kDist = GicModel::kDistributorBase;
constexpr std::uint32_t kCpu = GicModel::kCpuInterfaceBase;
constexpr std::uint32_t kIcddcr = kDist + 0x000;
constexpr std::uint32_t kIcdiser = kDist + 0x100;
constexpr std::uint32_t kIcdicer = kDist + 0x180;
constexpr std::uint32_t kIcdispr = kDist + 0x200;
constexpr std::uint32_t kIcdicpr = kDist + 0x280;
constexpr std::uint32_t kIcdabr = kDist + 0x300;
constexpr std::uint32_t kIcdipr = kDist + 0x400;
constexpr std::uint32_t kIcdiptr = kDist + 0x800;
constexpr std::uint32_t kIcdicfr = kDist + 0xC00;
constexpr std::uint32_t kIccicr = kCpu + 0x00;
constexpr std::uint32_t kIccpmr = kCpu + 0x04;
constexpr std::uint32_t kIccbpr = kCpu + 0x08;
constexpr std::uint32_t kIcciar = kCpu + 0x0C;
constexpr std::uint32_t kIcceoir = kCpu + 0x10;
constexpr std::uint32_t kIccrpr = kCpu + 0x14;
constexpr std::uint32_t kIcchpir = kCpu + 0x18;

class GicTest : public ::testing::Test {
 protected:
  void w(std::uint32_t addr, std::uint32_t value, unsigned width = 4) {
    ASSERT_TRUE(gic_.write(addr, width, value)) << std::hex << addr;
  }
  // EXPECT_TRUE stands here because ASSERT_TRUE cannot leave a function that returns a value. A
  // refused read is recorded as a failure and the test carries on.
  std::uint32_t r(std::uint32_t addr, unsigned width = 4) {
    std::uint32_t v = 0;
    EXPECT_TRUE(gic_.read(addr, width, v)) << std::hex << addr;
    return v;
  }
  void set_priority(unsigned id, std::uint8_t level) {
    w(kIcdipr + id, static_cast<std::uint32_t>(level) << 3, 1);
  }
  // Sixteen IDs share a word with two bits each, and the upper bit selects edge: ID 134 is field 6
  // of word 8, so bit 13. The word is read first so that the other fifteen IDs keep their setting.
  void set_edge(unsigned id, bool edge) {
    const std::uint32_t addr = kIcdicfr + 4 * (id / 16);
    const std::uint32_t bit = 1U << (2 * (id % 16) + 1);
    w(addr, edge ? (r(addr) | bit) : (r(addr) & ~bit));
  }
  // Enabled, routed to processor 0, at `level`; controller on, mask at 31.
  void arm(unsigned id, std::uint8_t level) {
    set_priority(id, level);
    if (id >= 32) w(kIcdiptr + id, 1, 1);
    // No read is needed first: zeros written here change nothing, so neighbouring IDs keep their
    // state. ID 134 is bit 6 of word 4.
    w(kIcdiser + 4 * (id / 32), 1U << (id % 32));
  }
  void enable_controller() {
    // A priority must be numerically below the mask, so 0xF8 lets levels 0 to 30 through and holds
    // back level 31.
    w(kIccpmr, 0xF8);
    w(kIccbpr, 2);
    w(kIccicr, 3);
    w(kIcddcr, 1);
  }

  TestContext board_;
  GicModel gic_{board_};
};

TEST_F(GicTest, RegistersAndWidths) {
  struct Case {
    std::uint32_t addr;
    bool word;
    bool byte;
  };
  // The limits follow from 587 IDs, 0 to 586: at 32 per word they take 19 words, at 4 per word
  // 147, at 16 per word 37. Enable, priority and configuration registers are each tried at the end
  // of their range and one word past it.
  const Case cases[] = {
      {kIcddcr, true, false},
      {kIcdiser, true, false},
      {kIcdiser + 4 * 18, true, false},
      {kIcdiser + 4 * 19, false, false},  // 19 words
      {kIcdipr, true, true},
      {kIcdipr + 4 * 146 + 3, false, true},
      {kIcdipr + 4 * 147, false, false},
      {kIcdiptr + 4 * 146, true, true},
      {kIcdicfr + 4 * 36, true, false},
      {kIcdicfr + 4 * 37, false, false},
      {kIcdicfr + 1, false, false},
      {kIccpmr, true, false},
      {kIcchpir, true, false},
      {kDist + 0x004, false, false},
      {kCpu + 0x1C, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.addr);
    std::uint32_t v = 0;
    EXPECT_EQ(gic_.read(c.addr, 4, v), c.word);
    EXPECT_EQ(gic_.read(c.addr, 1, v), c.byte);
    // Rounding down to an even address makes the width the reason for the refusal, not the
    // alignment: the priority byte at offset 3 is tried at 2.
    EXPECT_FALSE(gic_.read(c.addr & ~1U, 2, v));
  }
  // Read-only and write-only registers refuse the other direction.
  std::uint32_t v = 0;
  EXPECT_FALSE(gic_.write(kIcdabr, 4, 0));
  EXPECT_FALSE(gic_.write(kIcciar, 4, 0));
  EXPECT_FALSE(gic_.write(kIccrpr, 4, 0));
  EXPECT_FALSE(gic_.read(kIcceoir, 4, v));
}

TEST_F(GicTest, PriorityTargetAndConfigurationStorage) {
  // Priorities keep bits 7..3; byte and word views agree.
  w(kIcdipr + 4 * 33, 0x12345678);
  EXPECT_EQ(r(kIcdipr + 4 * 33), 0x10305078U);
  // ID 134 is 4 * 33 + 2, so its byte is bits 23..16 of word 33: 0x30 becomes 0x28 and the other
  // three stay.
  w(kIcdipr + 134, 0x28, 1);
  EXPECT_EQ(r(kIcdipr + 4 * 33), 0x10285078U);
  EXPECT_EQ(r(kIcdipr + 134, 1), 0x28U);
  EXPECT_EQ(gic_.priority(134), 0x28);
  // IDs past 586 do not exist: their bytes read zero.
  w(kIcdipr + 4 * 146, 0xFFFFFFFF);
  EXPECT_EQ(r(kIcdipr + 4 * 146), 0x00F8F8F8U);
  // Targets of IDs 0..31 are fixed to processor 0; the others keep bit 0.
  w(kIcdiptr, 0);
  EXPECT_EQ(r(kIcdiptr), 0x01010101U);
  // From the lowest byte up, bit 0 of 0x01, 0xFE, 0x03 and 0xFF is 1, 0, 1 and 1, so only ID 33
  // ends without a target.
  w(kIcdiptr + 4 * 8, 0xFF03FE01);
  EXPECT_EQ(r(kIcdiptr + 4 * 8), 0x01010001U);
  // Configuration: upper bit of each field means edge; fields past 586 read zero.
  w(kIcdicfr + 4 * 36, 0xFFFFFFFF);
  EXPECT_EQ(r(kIcdicfr + 4 * 36), 0x003FFFFFU);
  EXPECT_TRUE(gic_.edge_triggered(586));
  w(kIcdicfr + 4 * 8, 0x00002000);
  EXPECT_TRUE(gic_.edge_triggered(134));
  EXPECT_FALSE(gic_.edge_triggered(135));
}

TEST_F(GicTest, EnableSetAndClearViews) {
  w(kIcdiser + 4 * 18, 0xFFFFFFFF);  // only IDs 576..586 exist
  EXPECT_EQ(r(kIcdiser + 4 * 18), 0x7FFU);
  EXPECT_EQ(r(kIcdicer + 4 * 18), 0x7FFU);
  w(kIcdicer + 4 * 18, 0x400);
  EXPECT_EQ(r(kIcdiser + 4 * 18), 0x3FFU);
  EXPECT_FALSE(gic_.enabled(586));
  w(kIcdiser + 4 * 18, 0);  // zeros change nothing
  EXPECT_TRUE(gic_.enabled(585));
}

// An interrupt reaches the processor only when every condition holds.
TEST_F(GicTest, SignallingConditions) {
  struct Case {
    const char* what;
    std::uint8_t level;
    std::uint32_t pmr;
    std::uint32_t dcr;
    std::uint32_t cicr;
    bool enabled;
    std::uint32_t target;
    bool pending;
    bool irq;
  };
  // The comparison with the mask is strict: level 31 is 0xF8 and fails against 0xF8, and a mask of
  // 0 stops even level 0.
  const Case cases[] = {
      {"all conditions met", 5, 0xF8, 1, 3, true, 1, true, true},
      {"level 30 below mask 31", 30, 0xF8, 1, 3, true, 1, true, true},
      {"priority equal to the mask", 31, 0xF8, 1, 3, true, 1, true, false},
      {"priority above the mask", 5, 0x20, 1, 3, true, 1, true, false},
      {"mask 0", 0, 0x00, 1, 3, true, 1, true, false},
      {"distributor off", 5, 0xF8, 0, 3, true, 1, true, false},
      {"cpu interface off", 5, 0xF8, 1, 0, true, 1, true, false},
      {"not enabled", 5, 0xF8, 1, 3, false, 1, true, false},
      {"no target", 5, 0xF8, 1, 3, true, 0, true, false},
      {"not pending", 5, 0xF8, 1, 3, true, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No row writes ICCEOIR, so without this reset ID 134 would stay active after the first row
    // and block the later ones.
    gic_.reset(ResetKind::kPowerOn);
    set_priority(134, c.level);
    w(kIcdiptr + 134, c.target, 1);
    if (c.enabled) w(kIcdiser + 4 * 4, 1U << 6);
    // The distributor and the CPU interface are still off here, so the output has to be worked out
    // again as the mask and the two enables are written afterwards.
    if (c.pending) w(kIcdispr + 4 * 4, 1U << 6);
    w(kIccpmr, c.pmr);
    w(kIccicr, c.cicr);
    w(kIcddcr, c.dcr);
    EXPECT_EQ(gic_.irq_output(), c.irq);
    EXPECT_EQ(r(kIcciar), c.irq ? 134U : GicModel::kSpurious);
    EXPECT_EQ(gic_.active(134), c.irq);
    EXPECT_FALSE(gic_.irq_output());
  }
}

// Acknowledge, running priority, nesting by priority and the end of interrupt.
TEST_F(GicTest, NestingFollowsTheRunningPriority) {
  enable_controller();
  arm(134, 5);
  arm(135, 5);
  arm(100, 2);
  gic_.raise(134);
  ASSERT_TRUE(gic_.irq_output());
  EXPECT_EQ(r(kIcchpir), 134U);
  EXPECT_TRUE(gic_.pending(134));  // ICCHPIR does not acknowledge
  EXPECT_EQ(r(kIcciar), 134U);
  EXPECT_TRUE(gic_.active(134));
  EXPECT_FALSE(gic_.pending(134));
  EXPECT_EQ(r(kIccrpr), 0x28U);
  EXPECT_FALSE(gic_.irq_output());

  gic_.raise(135);  // same priority: held back
  EXPECT_FALSE(gic_.irq_output());
  EXPECT_EQ(r(kIcciar), GicModel::kSpurious);
  gic_.raise(100);  // higher priority: pre-empts
  ASSERT_TRUE(gic_.irq_output());
  EXPECT_EQ(r(kIcciar), 100U);
  // Level 2 is 0x10. The 0x28 of ID 134 is kept underneath and returns when ID 100 ends.
  EXPECT_EQ(gic_.running_priority(), 0x10);
  EXPECT_FALSE(gic_.irq_output());

  w(kIcceoir, 100);
  EXPECT_EQ(gic_.running_priority(), 0x28);
  EXPECT_FALSE(gic_.irq_output());  // 135 still waits for 134
  w(kIcceoir, 134);
  EXPECT_EQ(gic_.running_priority(), GicModel::kIdle);
  ASSERT_TRUE(gic_.irq_output());
  EXPECT_EQ(r(kIcciar), 135U);
  w(kIcceoir, 135);
  EXPECT_EQ(r(kIcciar), GicModel::kSpurious);
  EXPECT_EQ(r(kIcdabr + 4 * 4), 0U);
}

TEST_F(GicTest, HighestPriorityThenLowestIdWins) {
  enable_controller();
  arm(200, 7);
  arm(150, 7);
  arm(300, 9);
  // Raised in the reverse of the expected order, so order of arrival cannot explain the result.
  // Each end of interrupt must precede the next acknowledge: ID 200 only equals the priority of
  // 150, and ID 300 is lower still, so neither could pre-empt.
  gic_.raise(300);
  gic_.raise(200);
  gic_.raise(150);
  EXPECT_EQ(r(kIcciar), 150U);
  w(kIcceoir, 150);
  EXPECT_EQ(r(kIcciar), 200U);
  w(kIcceoir, 200);
  EXPECT_EQ(r(kIcciar), 300U);
}

// The highest pending interrupt is kept up to date as things change, not
// searched for: after every step of a long random sequence of register
// writes, line changes, acknowledges and ends of interrupt, ICCHPIR names the
// interrupt a search over every ID finds.
TEST_F(GicTest, HighestPendingFollowsEveryChange) {
  enable_controller();
  w(kIccbpr, 0);
  // The constant seed gives the same sequence on every run, so a failing step can be reached
  // again.
  std::mt19937 random(12345);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  const unsigned ids[] = {0, 3, 15, 16, 31, 32, 100, 134, 135, 300, 575, 586};
  const auto any_id = [&] { return ids[pick(std::size(ids))]; };
  const auto routed = [&](unsigned id) {
    std::uint32_t t = 0;
    EXPECT_TRUE(gic_.read(kIcdiptr + id, 1, t));
    return (t & 1U) != 0;
  };
  // The mask and the running priority play no part in this search: ICCHPIR is expected to name the
  // best candidate even while it cannot be signalled. IDs are visited upwards and replaced only by
  // a strictly smaller priority value, so the lowest ID wins a tie.
  const auto searched = [&]() -> std::uint32_t {
    std::optional<unsigned> best;
    for (unsigned id = 0; id < GicModel::kIdCount; ++id) {
      if (!gic_.pending(id) || !gic_.enabled(id) || gic_.active(id) || !routed(id)) continue;
      if (!best || gic_.priority(id) < gic_.priority(*best)) best = id;
    }
    return best ? *best : GicModel::kSpurious;
  };
  // IDs acknowledged but not yet ended, newest last. They are ended from the back, which matches
  // the nesting of running priorities.
  std::vector<unsigned> active;
  for (int step = 0; step < 3000; ++step) {
    const unsigned id = any_id();
    const std::uint32_t bit = 1U << (id % 32);
    switch (pick(9)) {
      case 0:
        w(kIcdiser + 4 * (id / 32), bit);
        break;
      case 1:
        w(kIcdicer + 4 * (id / 32), bit);
        break;
      case 2:
        w(kIcdispr + 4 * (id / 32), bit);
        break;
      case 3:
        w(kIcdicpr + 4 * (id / 32), bit);
        break;
      case 4:
        w(kIcdipr + id, pick(32) << 3, 1);
        break;
      case 5:
        w(kIcdiptr + id, pick(2), 1);
        break;
      case 6:
        if (id >= 16) set_edge(id, pick(2) == 1);
        break;
      case 7:
        gic_.set_line(id, pick(2) == 1);
        break;
      default: {
        // Bits 10 and up can carry the requesting processor of a software interrupt, so only the
        // ten ID bits are kept.
        const std::uint32_t ack = r(kIcciar) & 0x3FFU;
        if (ack != GicModel::kSpurious) active.push_back(ack);
        if (!active.empty() && pick(2) == 0) {
          w(kIcceoir, active.back());
          active.pop_back();
        }
      }
    }
    ASSERT_EQ(r(kIcchpir) & 0x3FFU, searched()) << "step " << step;
  }
}

TEST_F(GicTest, BinaryPointLimitsPreemptionToTheGroupPriority) {
  enable_controller();
  arm(134, 5);  // 0x28: group 0x20 with ICCBPR 3
  arm(140, 4);  // 0x20: same group
  arm(141, 3);  // 0x18: group 0x10
  // The low four bits no longer count for pre-emption: 0x20 and the running 0x28 fall into one
  // group, so ID 140 waits, while 0x18 falls into a lower one.
  w(kIccbpr, 3);
  gic_.raise(134);
  ASSERT_EQ(r(kIcciar), 134U);
  gic_.raise(140);
  EXPECT_FALSE(gic_.irq_output());
  gic_.raise(141);
  EXPECT_TRUE(gic_.irq_output());
  EXPECT_EQ(r(kIcciar), 141U);
  w(kIcceoir, 141);
  w(kIcceoir, 134);
  ASSERT_EQ(r(kIcciar), 140U);
  w(kIcceoir, 140);

  // With ICCBPR 2 every implemented bit is group priority.
  w(kIccbpr, 2);
  gic_.raise(134);
  ASSERT_EQ(r(kIcciar), 134U);
  gic_.raise(140);
  EXPECT_TRUE(gic_.irq_output());
  EXPECT_EQ(r(kIcciar), 140U);
}

TEST_F(GicTest, EdgeLatchesAndLevelFollowsTheLine) {
  enable_controller();
  set_edge(134, true);
  set_edge(100, false);
  arm(134, 5);
  arm(100, 6);

  // Edge: a pulse is remembered until acknowledged.
  gic_.set_line(134, true);
  gic_.set_line(134, false);
  EXPECT_TRUE(gic_.pending(134));
  // The clear-pending register reads as the pending state, and reading it clears nothing: ID 134
  // can still be acknowledged.
  EXPECT_EQ(r(kIcdicpr + 4 * 4) & (1U << 6), 1U << 6);
  EXPECT_EQ(r(kIcciar), 134U);
  EXPECT_FALSE(gic_.pending(134));
  w(kIcceoir, 134);
  // A line held high is one edge, not a stream of them.
  gic_.set_line(134, true);
  gic_.set_line(134, true);
  EXPECT_EQ(r(kIcciar), 134U);
  w(kIcceoir, 134);
  EXPECT_FALSE(gic_.irq_output());
  gic_.set_line(134, false);

  // Level: pending while the line is high, again after the end of interrupt.
  gic_.set_line(100, true);
  EXPECT_EQ(r(kIcciar), 100U);
  EXPECT_TRUE(gic_.pending(100));  // active and pending
  EXPECT_FALSE(gic_.irq_output());
  w(kIcceoir, 100);
  EXPECT_TRUE(gic_.irq_output());
  gic_.set_line(100, false);
  EXPECT_FALSE(gic_.irq_output());
  EXPECT_EQ(r(kIcciar), GicModel::kSpurious);

  // Software pending, and its clearing.
  w(kIcdispr + 4 * 3, 1U << 4);
  EXPECT_TRUE(gic_.pending(100));
  w(kIcdicpr + 4 * 3, 1U << 4);
  EXPECT_FALSE(gic_.pending(100));
}

TEST_F(GicTest, AcknowledgeCarriesTheRequestingProcessorOfASoftwareInterrupt) {
  enable_controller();
  arm(3, 4);
  gic_.raise_sgi(3, 2);
  // 0x803 is 2 << 10 | 3, with processor 2 above the ten-bit ID. The end of interrupt is written
  // with the same full value.
  EXPECT_EQ(r(kIcchpir), 0x803U);
  EXPECT_EQ(r(kIcciar), 0x803U);
  EXPECT_EQ(r(kIcdabr), 1U << 3);
  w(kIcceoir, 0x803);
  EXPECT_FALSE(gic_.active(3));
}

TEST_F(GicTest, FiqEnableSignalsOnTheFiqLine) {
  enable_controller();
  arm(134, 5);
  // 0x0B is the usual 3 with bit 3 added, which moves the output to FIQ. Clearing that bit moves
  // the pending interrupt back to IRQ without raising it again.
  w(kIccicr, 0x0B);
  gic_.raise(134);
  EXPECT_TRUE(gic_.fiq_output());
  EXPECT_FALSE(gic_.irq_output());
  w(kIccicr, 0x03);
  EXPECT_FALSE(gic_.fiq_output());
  EXPECT_TRUE(gic_.irq_output());
}

TEST_F(GicTest, InjectedAcknowledgeIsReturnedOnceAsItStands) {
  enable_controller();
  // 1000 lies past the last ID, 586. It still raises the output and is handed out by one
  // acknowledge, but it marks nothing active.
  gic_.inject_acknowledge(1000);
  EXPECT_TRUE(gic_.irq_output());
  EXPECT_EQ(r(kIcciar), 1000U);
  EXPECT_FALSE(gic_.irq_output());
  EXPECT_EQ(r(kIcciar), GicModel::kSpurious);
  EXPECT_EQ(r(kIcdabr), 0U);
}

TEST_F(GicTest, ResetDropsEverything) {
  enable_controller();
  arm(134, 5);
  gic_.raise(134);
  ASSERT_TRUE(gic_.irq_output());
  gic_.reset(ResetKind::kPowerOn);
  EXPECT_FALSE(gic_.irq_output());
  EXPECT_FALSE(gic_.pending(134));
  EXPECT_FALSE(gic_.enabled(134));
  EXPECT_EQ(r(kIccpmr), 0U);
  EXPECT_EQ(r(kIcdipr + 4 * 33), 0U);
  // 0xA is binary 1010, so after a reset the upper bit of each field is set and IDs 0 to 15 read
  // as edge-triggered.
  EXPECT_EQ(r(kIcdicfr), 0xAAAAAAAAU);
}

}  // namespace
}  // namespace vxc5l
