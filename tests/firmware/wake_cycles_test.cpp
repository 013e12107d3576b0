// Many restarts in one run: console commands and deep-standby cycles on one
// board, with the translated code the core keeps, drops and hooks along the
// way. The firmware behaves the same at every wake, the same inputs give the
// same trace however the runs are cut into pieces, code rewritten in RAM runs
// as written, and stops at an address still hit after the wakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/time_text.h"
#include "core/debug.h"
#include "models/deep_standby.h"
#include "models/rtc.h"
#include "firmware/boot_texts.h"
#include "support/board_fixture.h"
#include "support/console.h"

namespace vxc5l {
namespace {

constexpr int kCycles = 3;
constexpr int kCommandsPerCycle = 3;
constexpr RtcDateTime kStart{2014, 12, 31, 3, 0, 0, 0};

std::string report_line(int minute) {
  char line[64];
  std::snprintf(line, sizeof line, "Wed. Dec. 31, 2014 at 00:%02d:00\r\n", minute);
  return std::string("Deep standby mode canceled at..\r\n") + kRule + line + kRule + "\r\n";
}

// What was typed, and when.
struct Typed {
  Picos at;
  std::string text;
};

// A board at its first prompt with the RTC counting from kStart.
std::unique_ptr<Board> board_at_prompt(Console*& console, std::unique_ptr<Console>& owner) {
  BoardOptions options;
  options.trace = true;
  auto board = make_firmware_board(options);
  owner = std::make_unique<Console>(*board);
  console = owner.get();
  EXPECT_EQ(escaped(console->until("SAMPLE> ")), escaped(std::string(kBanner) + kTopMenu));
  auto& rtc = board->device<RtcModel>();
  rtc.set_counters(kStart);
  rtc.set_running(true);
  return board;
}

// The session as an operator types it, each line when the firmware waits
// for it: a few `help`, then command 6 for the next minute, a sleep and the
// wake report, kCycles times. Returns what was typed when.
std::vector<Typed> operate(Board& board, Console& console) {
  auto& standby = board.device<DeepStandbyModel>();
  std::vector<Typed> typed;
  auto line = [&](const std::string& text) {
    typed.push_back({board.now(), text + "\r"});
    return console.line(text);
  };
  std::string first_help;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    for (int i = 0; i < kCommandsPerCycle; ++i) {
      const std::string out = line("help");
      // The same answer before and after every wake.
      if (first_help.empty()) first_help = out;
      EXPECT_EQ(escaped(out), escaped(first_help));
    }
    EXPECT_TRUE(line("rtc").ends_with("RTC SAMPLE> "));
    (void)line("6");
    (void)line("0");
    typed.push_back({board.now(), std::to_string(cycle) + "\r"});
    console.type(typed.back().text);
    EXPECT_EQ(board.run_until([&] { return standby.in_standby(); }, kSecond).reason,
              StopReason::kCondition);
    const std::optional<Picos> wake = standby.wake_time();
    EXPECT_TRUE(wake.has_value());
    if (!wake) return typed;
    (void)board.run_until([&] { return !standby.in_standby(); }, *wake - board.now() + kSecond);
    EXPECT_EQ(board.now(), *wake);
    console.skip();
    EXPECT_EQ(escaped(console.until("SAMPLE> ")),
              escaped(kBanner + report_line(cycle) + kTopMenu));
    EXPECT_EQ(console.until_input_wait(), "");
  }
  return typed;
}

// The same input at the same virtual times, the runs cut into short pieces
// that end at deadlines inside blocks (a sleep runs in one piece).
void replay_in_pieces(Board& board, Console& console, const std::vector<Typed>& typed,
                      Picos end) {
  constexpr Picos kPiece = 23 * kMicrosecond;
  auto& standby = board.device<DeepStandbyModel>();
  auto run_to = [&](Picos target) {
    while (board.now() < target) {
      const Picos left = target - board.now();
      const Picos step = standby.in_standby() ? left : std::min(left, kPiece);
      const RunResult r = board.run_for(step);
      ASSERT_EQ(r.reason, StopReason::kDeadline) << r.message;
    }
  };
  for (const Typed& t : typed) {
    run_to(t.at);
    ASSERT_EQ(board.now(), t.at);
    console.type(t.text);
    board.input_arrived();  // as a front end tells the board
  }
  run_to(end);
}

class WakeCyclesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(firmware_elf())) GTEST_SKIP() << "no firmware image";
    board_ = board_at_prompt(console_, console_owner_);
    typed_ = operate(*board_, *console_);
    ASSERT_FALSE(HasFailure());
  }

  std::unique_ptr<Board> board_;
  Console* console_ = nullptr;
  std::unique_ptr<Console> console_owner_;
  std::vector<Typed> typed_;
};

// Same inputs, same trace: the second board takes the session in pieces of
// 23 us, so its slices end at deadlines all through the commands and the
// restarts, and its core keeps other blocks hooked and translated.
TEST_F(WakeCyclesTest, TheSameInputsGiveTheSameTraceInPieces) {
  Console* console = nullptr;
  std::unique_ptr<Console> owner;
  const auto pieces = board_at_prompt(console, owner);
  ASSERT_EQ(pieces->now(), typed_.front().at);
  replay_in_pieces(*pieces, *console, typed_, board_->now());
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(pieces->instructions(), board_->instructions());
  EXPECT_EQ(escaped(console->all()), escaped(console_->all()));
  const std::vector<TraceEntry>& got = pieces->trace();
  const std::vector<TraceEntry>& expected = board_->trace();
  EXPECT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    const TraceEntry& a = got[i];
    const TraceEntry& b = expected[i];
    ASSERT_TRUE(a.time == b.time && a.pc == b.pc && a.kind == b.kind && a.width == b.width &&
                a.addr == b.addr && a.value == b.value)
        << "access " << i << " of " << got.size() << ": at " << picos_text(a.time) << " pc 0x" << std::hex
        << a.pc << " addr 0x" << a.addr << ", expected at " << std::dec << picos_text(b.time) << " pc 0x"
        << std::hex << b.pc << " addr 0x" << b.addr;
  }
}

// After the wakes: a patch written over RAM code that has run is what runs
// next, and the next wake's start-up copy puts the firmware's code back (no
// translation of the patch survives it); a run to a symbol and a debugger's
// breakpoint inside a block of RAM code both stop there.
TEST_F(WakeCyclesTest, AfterTheWakesCodeAndStopsAreCurrent) {
  Board& b = *board_;
  b.set_trace(false);
  // Registers a handler in the table and leaves r0 as it came: given the
  // entry it holds already, the call changes nothing.
  const std::uint32_t regist = b.symbol_or_throw("Userdef_INTC_RegistIntFunc");
  ASSERT_EQ(regist & 1u, 0u);  // ARM code
  // Its table's address from its movw/movt pair.
  const auto imm16 = [](std::uint32_t insn) { return (insn >> 4 & 0xF000u) | (insn & 0xFFFu); };
  const std::uint32_t table = imm16(b.read32(regist + 4)) << 16 | imm16(b.read32(regist));
  const std::uint32_t entry_addr = table + 7 * 4;
  const std::uint32_t entry = b.read32(entry_addr);
  EXPECT_EQ(b.call("Userdef_INTC_RegistIntFunc", {7, entry}).r0, 7u);
  const std::vector<std::uint8_t> original = b.read_virtual(regist, 8);
  // mov r0, #42; bx lr
  b.write_virtual(regist, std::vector<std::uint8_t>{0x2A, 0x00, 0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1});
  EXPECT_EQ(b.call("Userdef_INTC_RegistIntFunc", {7, entry}).r0, 42u);

  // Once more to sleep and back: the start-up copies the section again.
  auto& standby = b.device<DeepStandbyModel>();
  EXPECT_TRUE(console_->line("rtc").ends_with("RTC SAMPLE> "));
  (void)console_->line("6");
  (void)console_->line("0");
  console_->type(std::to_string(kCycles + 1) + "\r");
  ASSERT_EQ(b.run_until([&] { return standby.in_standby(); }, kSecond).reason,
            StopReason::kCondition);
  (void)b.run_until([&] { return !standby.in_standby(); }, 2 * 60 * kSecond);
  console_->skip();
  EXPECT_EQ(escaped(console_->until("SAMPLE> ")),
            escaped(kBanner + report_line(kCycles + 1) + kTopMenu));
  EXPECT_EQ(b.read_virtual(regist, 8), original);
  EXPECT_EQ(b.call("Userdef_INTC_RegistIntFunc", {7, entry}).r0, 7u);
  EXPECT_EQ(b.read32(entry_addr), entry);

  // The interrupt path runs RAM code translated since the wake.
  const std::uint32_t handler = b.symbol_or_throw("Userdef_INTC_HandlerExe");
  EXPECT_EQ(b.run_to_symbol("Userdef_INTC_HandlerExe", kSecond).reason, StopReason::kCondition);
  EXPECT_EQ(b.reg(15), handler);
  // Its third instruction, inside the block.
  const std::uint32_t inside = handler + 8;
  ASSERT_TRUE(b.debug().add_breakpoint(inside));
  const RunResult hit = b.debug().resume(kSecond);
  EXPECT_EQ(hit.reason, StopReason::kDebug) << hit.message;
  EXPECT_EQ(b.debug().stop().kind, DebugStop::Kind::kBreakpoint);
  EXPECT_EQ(b.reg(15), inside);
  b.debug().clear();
  // And the firmware carries on as before.
  EXPECT_EQ(b.run_for(10 * kMillisecond).reason, StopReason::kDeadline);
  console_->skip();
  EXPECT_TRUE(console_->line("help").ends_with("SAMPLE> "));
}

}  // namespace
}  // namespace vxc5l
