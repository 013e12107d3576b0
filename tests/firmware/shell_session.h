// Console sessions on the real image for the shell's tests: a board restored
// at the start-up entry, running main up to its first prompt, with a terminal
// on the console and the texts the shell prints.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "models/led.h"
#include "models/rtc.h"
#include "models/scif2.h"
#include "support/board_fixture.h"
#include "support/console.h"

namespace vxc5l::shell {

inline constexpr std::string_view kRtcPrompt = "RTC SAMPLE> ";
inline constexpr std::string_view kRule = "------------------------------\n";

// The text as the terminal receives it: every line feed after a carriage return.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A time as the display prints it: rule, line, rule, empty line.
inline std::string shown(std::string_view time_line) {
  return crlf(std::string(kRule) + std::string(time_line) + "\n" + std::string(kRule) + "\n");
}

class ShellSession : public FirmwareTest {
 protected:
  void SetUp() override { restart(); }

  // Back to the snapshot at the start-up entry, then main up to the first
  // prompt; lets a table of cases start each one afresh.
  void restart() {
    FirmwareTest::SetUp();
    // Sessions poll the console a great deal; a test that looks at the
    // accesses turns the trace on for the part it looks at.
    board().set_trace(false);
    console_.emplace(board());
    start_output_ = console_->until_input_wait();
  }

  Console& console() { return *console_; }
  RtcModel& rtc() { return board().device<RtcModel>(); }

  // What the operator sees after typing `text` and Enter, up to the next wait
  // for input: the echo, the output and the next prompt.
  std::string type_line(std::string_view text) { return console_->line(text); }

  // Enters the RTC menu; its banner is checked by the menu's own test.
  void enter_rtc_menu() {
    const std::string out = type_line("rtc");
    ASSERT_TRUE(out.ends_with(kRtcPrompt)) << escaped(out);
  }

  // After a failed line read the firmware loops in `function` for good, with
  // interrupts on: the heartbeat goes on, the console answers nothing.
  void expect_halted_in(std::string_view function) {
    LedModel& led = board().device<LedModel>();
    const std::size_t blinks = led.history().size();
    console_->type("help\r");
    const RunResult run = board().run_for(1200 * kMillisecond);
    EXPECT_EQ(run.reason, StopReason::kDeadline) << run.message;
    EXPECT_EQ(escaped(console_->take()), "");
    EXPECT_GE(led.history().size(), blinks + 2);
    // The board reports the branch to itself (the run may have stopped inside
    // the timer's interrupt, which leaves the loop for a moment).
    board().run_until([&] { return board().halted().has_value(); }, 10 * kMillisecond);
    const std::optional<Halt> halt = board().halted();
    ASSERT_TRUE(halt.has_value()) << board().function_at(board().reg(15));
    EXPECT_TRUE(halt->function.starts_with(function)) << halt->function;
    EXPECT_FALSE(halt->irq_masked);
  }

  std::string start_output_;
  std::optional<Console> console_;
};

}  // namespace vxc5l::shell
