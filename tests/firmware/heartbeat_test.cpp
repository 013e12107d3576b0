// The heartbeat on the real image: the LED pin set-up and switching, and the
// timer interrupt that blinks it every 500 ms of virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/board.h"
#include "models/led.h"
#include "models/ports.h"
#include "support/board_fixture.h"
#include "support/console.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAreArray;

constexpr std::uint32_t kLevel = 0xFCFE3010, kSetup3310 = 0xFCFE3310, kSetup3410 = 0xFCFE3410;
constexpr std::uint32_t kSetup7010 = 0xFCFE7010, kSetup7110 = 0xFCFE7110, kSetup7210 = 0xFCFE7210;
constexpr std::uint32_t kOstm0Start = 0xFCFEC014;
constexpr std::uint16_t kPin = 1U << 10;
constexpr Picos kLedLatency = 200 * 2500;  // 200 instructions at 400 MHz

using HeartbeatTest = FirmwareTest;

// Eight single-bit writes in the given order, the level before the pin
// becomes an output; no other bit of any register changes.
TEST_F(HeartbeatTest, LedFunctionsChangeOnlyBit10) {
  auto& ports = board().device<PortsModel>();
  std::uint16_t reg[6] = {0x5AA5, 0xA55A, 0x0FF0 | kPin, 0xF00F | kPin, 0x3C3C | kPin, 0xC3C3};
  const std::uint32_t addr[6] = {kLevel,     kSetup3310, kSetup3410,
                                 kSetup7010, kSetup7110, kSetup7210};
  for (int i = 0; i < 6; ++i) ports.set_reg(addr[i], reg[i]);

  std::vector<Access> expected;
  const auto step = [&](int i, bool bit) {
    const std::uint16_t old_value = reg[i];
    reg[i] = static_cast<std::uint16_t>(bit ? (old_value | kPin) : (old_value & ~kPin));
    expected.push_back(R(16, addr[i], old_value));
    expected.push_back(W(16, addr[i], reg[i]));
  };
  step(3, false);  // 0xFCFE7010
  step(4, false);  // 0xFCFE7110
  step(1, true);   // 0xFCFE3310
  step(2, false);  // 0xFCFE3410
  step(5, false);  // 0xFCFE7210
  step(4, false);  // 0xFCFE7110
  step(0, true);   // 0xFCFE3010: dark
  step(1, false);  // 0xFCFE3310: output

  board().clear_trace();
  call("LedInit");
  EXPECT_THAT(accesses(0xFCFE3000, 0xFCFE7FFF), ElementsAreArray(expected));
  auto& led = board().device<LedModel>();
  EXPECT_FALSE(led.lit());

  expected.clear();
  board().clear_trace();
  call("LedOn");
  step(0, false);
  EXPECT_TRUE(led.lit());
  call("LedOff");
  step(0, true);
  EXPECT_FALSE(led.lit());
  EXPECT_THAT(accesses(0xFCFE3000, 0xFCFE7FFF), ElementsAreArray(expected));
}

// 500 ms after the timer starts the LED lights, then it changes every 500 ms,
// to the microsecond and without drift; main_led_flg follows it.
TEST_F(HeartbeatTest, BlinksEvery500msFromTheStart) {
  Console console(board());
  (void)console.until("SAMPLE> ");
  std::optional<Picos> started;
  for (const TraceEntry& e : board().trace())
    if (e.kind == AccessKind::kWrite && e.addr == kOstm0Start && e.width == 1 && e.value == 1)
      started = e.time;
  ASSERT_TRUE(started) << "the timer was never started";

  auto& led = board().device<LedModel>();
  led.clear_history();
  const std::uint32_t flag = board().symbol_or_throw("main_led_flg");
  for (std::size_t k = 1; k <= 20; ++k) {
    SCOPED_TRACE(k);
    const RunResult r = board().run_until([&] { return led.history().size() >= k; }, kSecond);
    ASSERT_EQ(r.reason, StopReason::kCondition) << r.message;
    const auto [time, lit] = led.history().back();
    const Picos due = *started + k * 500 * kMillisecond;
    EXPECT_GE(time, due);
    EXPECT_LT(time, due + kMicrosecond);
    EXPECT_LT(time, due + kLedLatency) << "from the timer's interrupt to the LED write";
    EXPECT_EQ(lit, k % 2 == 1);
    EXPECT_EQ(board().read32(flag), lit ? 1U : 0U);
  }
  // Ten seconds, twenty changes, and no more until the next interval.
  board().run_until([] { return false; },
                    *started + 10 * kSecond + 499 * kMillisecond - board().now());
  EXPECT_EQ(led.history().size(), 20U);
  EXPECT_TRUE(board().violations().empty());
}

}  // namespace
}  // namespace vxc5l
