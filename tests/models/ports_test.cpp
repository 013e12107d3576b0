/*
 * Checks a model of 16-bit port registers arranged in banks: which accesses it takes, that each
 * register has storage of its own, what observers are told, and how reset and snapshots act. The
 * tests use two ways in: read() and write() behave as bus accesses and return false when refused,
 * while set_reg() and reg() preset and inspect a value.
 */
#include "models/ports.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <vector>

#include "models/test_context.h"

namespace vxc5l {
namespace {

class PortsTest : public ::testing::Test {
 protected:
  TestContext board_;
  PortsModel ports_{board_};
};

TEST_F(PortsTest, EveryPortOfEveryBankIsOneSixteenBitRegister) {
  for (std::uint32_t bank : PortsModel::kBanks) {
    for (unsigned port = 0; port < PortsModel::kPortCount; ++port) {
      const std::uint32_t addr = PortsModel::address(bank, port);
      SCOPED_TRACE(::testing::Message() << std::hex << addr);
      std::uint32_t value = 0;
      EXPECT_TRUE(ports_.write(addr, 2, 0xFFFF));
      EXPECT_TRUE(ports_.read(addr, 2, value));
      EXPECT_EQ(value, 0xFFFFU);
      for (unsigned width : {1U, 4U}) {
        EXPECT_FALSE(ports_.read(addr, width, value));
        EXPECT_FALSE(ports_.write(addr, width, 0));
      }
      // The halfword after each register belongs to no register, although its alignment and width
      // would fit.
      EXPECT_FALSE(ports_.write(addr + 2, 2, 0));
    }
  }
}

TEST_F(PortsTest, RejectsAddressesOutsideTheBanks) {
  for (std::uint32_t addr : {0xFCFE3030U, 0xFCFE3100U, 0xFCFE32FCU, 0xFCFE3330U, 0xFCFE3A30U,
                             0xFCFE3700U, 0xFCFE7230U, 0xFCFE6FFCU}) {
    SCOPED_TRACE(::testing::Message() << std::hex << addr);
    std::uint32_t value = 0;
    EXPECT_FALSE(ports_.read(addr, 2, value));
    EXPECT_FALSE(ports_.write(addr, 2, 0));
    // reg() throws for an address where read() and write() merely return false.
    EXPECT_THROW((void)ports_.reg(addr), std::out_of_range);
  }
}

// No two registers share storage: give each a value of its own, read all back.
TEST_F(PortsTest, RegistersAreIndependent) {
  // Gives the registers 0x0101, 0x0202 and so on. The factor is odd, so cutting the product to 16
  // bits cannot make two values equal. All writes come before the first check; otherwise a later
  // write landing in an earlier register would go unseen.
  std::uint16_t next = 1;
  for (std::uint32_t bank : PortsModel::kBanks)
    for (unsigned port = 0; port < PortsModel::kPortCount; ++port)
      ASSERT_TRUE(ports_.write(PortsModel::address(bank, port), 2, next++ * 0x0101U));
  next = 1;
  for (std::uint32_t bank : PortsModel::kBanks)
    for (unsigned port = 0; port < PortsModel::kPortCount; ++port)
      EXPECT_EQ(ports_.reg(PortsModel::address(bank, port)),
                static_cast<std::uint16_t>(next++ * 0x0101U));
}

TEST_F(PortsTest, ObserversSeeEveryWriteWithOldAndNewValue) {
  std::vector<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>> seen;
  int second_observer_calls = 0;
  ports_.add_observer([&](std::uint32_t addr, std::uint16_t old_value, std::uint16_t new_value) {
    seen.emplace_back(addr, old_value, new_value);
  });
  ports_.add_observer(
      [&](std::uint32_t, std::uint16_t, std::uint16_t) { ++second_observer_calls; });

  // Observers are not called, yet 0x1234 becomes the old value that the first write reports.
  ports_.set_reg(0xFCFE3010, 0x1234);  // a preset is not a write
  ASSERT_TRUE(ports_.write(0xFCFE3010, 2, 0x1634));
  ASSERT_TRUE(ports_.write(0xFCFE3010, 2, 0x1634));  // unchanged, still reported
  ASSERT_TRUE(ports_.write(0xFCFE710C, 2, 0x0004));
  std::uint32_t value = 0;
  ASSERT_TRUE(ports_.read(0xFCFE3010, 2, value));  // a read is not reported

  using E = std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>;
  EXPECT_EQ(seen, (std::vector<E>{E{0xFCFE3010, 0x1234, 0x1634}, E{0xFCFE3010, 0x1634, 0x1634},
                                  E{0xFCFE710C, 0x0000, 0x0004}}));
  EXPECT_EQ(second_observer_calls, 3);
}

TEST_F(PortsTest, ResetClearsAndSnapshotRestores) {
  ports_.set_reg(0xFCFE3010, 0x0400);
  ports_.set_reg(0xFCFE7224, 0x8001);
  // Taken before the reset zeroes both registers, so restore() has to bring the values back from
  // this copy.
  const std::any saved = ports_.save();
  ports_.reset(ResetKind::kDeepStandbyWake);
  EXPECT_EQ(ports_.reg(0xFCFE3010), 0x0000);
  EXPECT_EQ(ports_.reg(0xFCFE7224), 0x0000);
  ports_.restore(saved);
  EXPECT_EQ(ports_.reg(0xFCFE3010), 0x0400);
  EXPECT_EQ(ports_.reg(0xFCFE7224), 0x8001);
}

}  // namespace
}  // namespace vxc5l
