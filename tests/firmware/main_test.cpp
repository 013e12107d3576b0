// The application entry on the real image: the banner, the hand-over to the
// top menu, and the heartbeat that starts only after the banner.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "models/led.h"
#include "firmware/boot_texts.h"
#include "support/board_fixture.h"
#include "support/console.h"

namespace vxc5l {
namespace {


constexpr std::uint32_t kScifTxData = 0xE800800C;
constexpr std::uint32_t kOstm0Start = 0xFCFEC014;

// From the start-up entry of a power-on start, the trace on.
using MainTest = FirmwareTest;

// A power-on start: banner, its empty line, then straight to the top menu.
TEST_F(MainTest, PowerOnShowsTheBannerThenTheTopMenuWithoutWakeReport) {
  Console console(board());
  (void)console.until("SAMPLE> ");
  EXPECT_EQ(escaped(console.all()), escaped(std::string(kBanner) + kTopMenu));
}

// Everything the banner sends is handed to the serial channel before the
// timer starts; the LED stays dark until the first interval has passed.
TEST_F(MainTest, HeartbeatStartsAfterTheBannerAndFirstLightsAfter500ms) {
  Console console(board());
  (void)console.until("SAMPLE> ");
  auto& led = board().device<LedModel>();
  const Picos boot_done = board().now();
  (void)board().run_until([&] { return led.history().size() >= 2; }, 2 * kSecond);

  std::string sent_before_start;
  std::optional<Picos> started;
  for (const TraceEntry& e : board().trace()) {
    if (e.kind != AccessKind::kWrite) continue;
    if (e.addr == kOstm0Start && e.width == 1 && e.value == 1) {
      started = e.time;
      break;
    }
    if (e.addr == kScifTxData) sent_before_start.push_back(static_cast<char>(e.value));
  }
  ASSERT_TRUE(started) << "the timer was never started";
  EXPECT_EQ(escaped(sent_before_start), escaped(kBanner));
  ASSERT_LT(*started, boot_done);

  const auto history = led.history();
  ASSERT_GE(history.size(), 2u);
  // One interval of the timer and the interrupt's entry, then lit; dark one
  // interval later.
  EXPECT_TRUE(history[0].second);
  EXPECT_GE(history[0].first, *started + 500 * kMillisecond);
  EXPECT_LT(history[0].first, *started + 500 * kMillisecond + 100 * kMicrosecond);
  EXPECT_FALSE(history[1].second);
  EXPECT_GE(history[1].first, *started + 1000 * kMillisecond);
  EXPECT_LT(history[1].first, *started + 1000 * kMillisecond + 100 * kMicrosecond);
}

// The heartbeat handler runs in interrupt context, which must not touch the
// floating-point unit: no VFP instruction in it or the LED functions it calls
// (ARM state: coprocessors 10 and 11).
TEST_F(MainTest, HeartbeatHandlerUsesNoFloatingPoint) {
  for (const char* function : {"Sample_OSTM0_Interrupt", "LedOn", "LedOff"}) {
    SCOPED_TRACE(function);
    const std::uint32_t addr = board().symbol_or_throw(function);
    const std::optional<std::uint32_t> size = board().symbol_size(function);
    ASSERT_TRUE(size && *size > 0 && (addr & 3U) == 0);
    for (std::uint32_t offset = 0; offset < *size; offset += 4) {
      const std::uint32_t insn = board().read32(addr + offset);
      const bool coprocessor = (insn & 0x0C000000U) == 0x0C000000U &&
                               (insn & 0x0F000000U) != 0x0F000000U && (insn >> 28) != 0xFU;
      const bool vfp = coprocessor && (insn & 0x00000E00U) == 0x00000A00U;
      EXPECT_FALSE(vfp) << std::hex << "at +0x" << offset << ": 0x" << insn;
    }
  }
}

}  // namespace
}  // namespace vxc5l
