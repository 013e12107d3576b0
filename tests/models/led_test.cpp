#include "models/led.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "models/test_context.h"
#include "models/ports.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kLevel = 0xFCFE3010, kSetup3310 = 0xFCFE3310, kSetup3410 = 0xFCFE3410;
constexpr std::uint32_t kSetup7010 = 0xFCFE7010, kSetup7110 = 0xFCFE7110, kSetup7210 = 0xFCFE7210;
constexpr std::uint16_t kPin = 1U << 10;

class LedTest : public ::testing::Test {
 protected:
  void w(std::uint32_t addr, std::uint16_t value) { ASSERT_TRUE(ports_.write(addr, 2, value)); }
  // The pin set-up of the heartbeat LED, ending with the LED dark.
  void set_up_pin() {
    w(kSetup7010, 0);
    w(kSetup7110, 0);
    w(kSetup3310, kPin);
    w(kSetup3410, 0);
    w(kSetup7210, 0);
    w(kSetup7110, 0);
    w(kLevel, kPin);
    w(kSetup3310, 0);
  }

  TestContext board_;
  PortsModel& ports_ =
      static_cast<PortsModel&>(board_.add_device(std::make_unique<PortsModel>(board_)));
  LedModel& led_ = static_cast<LedModel&>(board_.add_device(std::make_unique<LedModel>(board_, ports_)));
};

TEST_F(LedTest, FollowsTheLevelOnlyOnceThePinIsSetUp) {
  std::vector<std::pair<Picos, bool>> seen;
  led_.add_observer([&](Picos t, bool lit) { seen.emplace_back(t, lit); });

  // Registers reset to 0: a low level does not light an unconfigured pin.
  w(kLevel, 0);
  EXPECT_FALSE(led_.lit());
  set_up_pin();
  EXPECT_FALSE(led_.lit());
  w(kLevel, 0);
  EXPECT_TRUE(led_.lit());
  w(kLevel, 0x00FF);  // other pins do not matter
  EXPECT_TRUE(led_.lit());
  w(kLevel, kPin);
  EXPECT_FALSE(led_.lit());

  // Leaving port output mode, in any set-up bank, turns it off for good.
  w(kLevel, 0);
  ASSERT_TRUE(led_.lit());
  w(kSetup3410, kPin);
  EXPECT_FALSE(led_.lit());
  w(kSetup3410, 0);
  EXPECT_FALSE(led_.lit());
  w(kSetup3310, 0);  // set up again
  EXPECT_TRUE(led_.lit());

  const std::vector<bool> expected{true, false, true, false, true};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].second, expected[i]) << i;
  EXPECT_EQ(led_.history(), seen);
}

TEST_F(LedTest, HistoryIsBoundedAndClearable) {
  set_up_pin();
  for (std::size_t i = 0; i < LedModel::kHistoryLimit + 10; ++i) w(kLevel, (i % 2) == 0 ? 0 : kPin);
  const auto h = led_.history();
  ASSERT_EQ(h.size(), LedModel::kHistoryLimit);
  // Changes alternate lit, dark, ... from the first; the first ten went.
  EXPECT_TRUE(h.front().second);
  EXPECT_FALSE(h.back().second);
  led_.clear_history();
  EXPECT_TRUE(led_.history().empty());
  w(kLevel, 0);
  EXPECT_EQ(led_.history().size(), 1U);
}

TEST_F(LedTest, ResetDarkensAndForgetsTheSetUp) {
  set_up_pin();
  w(kLevel, 0);
  ASSERT_TRUE(led_.lit());
  ports_.reset(ResetKind::kPowerOn);
  led_.reset(ResetKind::kPowerOn);
  EXPECT_FALSE(led_.lit());
  w(kLevel, 0);
  EXPECT_FALSE(led_.lit());
}

}  // namespace
}  // namespace vxc5l
