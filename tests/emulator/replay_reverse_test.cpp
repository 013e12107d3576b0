// Going back with gdb-multiarch: reverse-continue to an earlier breakpoint hit
// with the registers and memory of then, reverse-stepi and stepi over a
// thousand instructions, a watchpoint found backwards in the interrupt
// handler, and the console showing nothing twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/board.h"
#include "gdb_harness.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test::EmuWithGdb;

// The text between two markers that gdb echoes (`echo MARK\n`).
std::string between(const std::string& out, const std::string& from, const std::string& to) {
  const std::size_t a = out.find(from);
  const std::size_t b = out.find(to, a == std::string::npos ? 0 : a);
  if (a == std::string::npos || b == std::string::npos) {
    ADD_FAILURE() << "no " << from << " .. " << to << " in:\n" << out;
    return {};
  }
  return out.substr(a + from.size(), b - a - from.size());
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The registers and memory words of gdb's output, without its annotations.
std::string values(const std::string& block) {
  std::string out;
  const std::regex re("^(\\S+)\\s+(0x[0-9a-f]+)|\\t(0x[0-9a-f]+)", std::regex::multiline);
  for (auto it = std::sregex_iterator(block.begin(), block.end(), re); it != std::sregex_iterator(); ++it) {
    out += (*it)[1].matched ? (*it)[1].str() + "=" + (*it)[2].str() + "\n" : (*it)[3].str() + "\n";
  }
  return out;
}

std::vector<unsigned long long> icounts(const std::string& out) {
  std::vector<unsigned long long> v;
  const std::regex re("([0-9]+) instructions at virtual time");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back(std::stoull((*it)[1].str()));
  return v;
}

// Two hits of a breakpoint in the RTC show command; reverse-continue stops at
// the first with the same registers and memory as then, and the terminal does
// not show the second display again when the board runs forward once more.
TEST(ReverseExecution, ReverseContinueReturnsToTheFirstHitAsItWas) {
  EmuWithGdb emu;
  emu.console().type("rtc\r3\r3\r");
  std::vector<std::string> cmds = {"break RTC_DisplayTime", "continue", "echo <first>\\n"};
  cmds = with(cmds, {"info registers", "x/16xw $sp"});
  cmds = with(cmds, {"echo </first>\\n", "continue", "monitor icount", "reverse-continue",
                     "echo <back>\\n", "info registers", "x/16xw $sp", "echo </back>\\n",
                     "monitor icount", "continue", "delete", "monitor icount", "kill"});
  const auto r = emu.gdb(cmds, 120);
  ASSERT_EQ(count(r.out, "Breakpoint 1, RTC_DisplayTime"), 4u) << r.out;
  const std::string first = values(between(r.out, "<first>", "</first>"));
  const std::string back = values(between(r.out, "<back>", "</back>"));
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(back, first);
  // The terminal showed each display once, however often the board ran it.
  EXPECT_TRUE(emu.console().wait_for("RTC SAMPLE> 3\r\n", 2000));
  const std::string shown = emu.console().output();
  // Both commands echoed once; the first display once although the board ran
  // it twice (it was killed at the second hit, before the second display).
  EXPECT_EQ(count(shown, "RTC SAMPLE> 3\r\n"), 2u) << shown;
  EXPECT_EQ(count(shown, "------------------------------\r\n"), 2u) << shown;
}

// Source-level steps backwards, as gdb builds them from bs and bc.
TEST(ReverseExecution, ReverseNextStepAndFinishBySourceLine) {
  EmuWithGdb emu;
  emu.console().type("rtc\r3\r");
  const auto r = emu.gdb({"break RTC_DisplayTime", "continue", "delete", "next", "echo <a>\\n",
                          "info line *$pc", "echo </a>\\n", "next", "next", "reverse-next",
                          "reverse-next", "echo <b>\\n", "info line *$pc", "echo </b>\\n",
                          "reverse-finish", "bt 1", "kill"},
                         120);
  const std::string a = between(r.out, "<a>", "</a>");
  const std::string b = between(r.out, "<b>", "</b>");
  // Two lines on, two lines back: the same source line again.
  ASSERT_THAT(a, HasSubstr("Line ")) << r.out;
  EXPECT_EQ(a.substr(0, a.find(" starts")), b.substr(0, b.find(" starts"))) << r.out;
  // reverse-finish: back in the caller, at the call.
  EXPECT_THAT(r.out, HasSubstr("#0  0x")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("in RTC_DisplayCurrentTime")) << r.out;
}

// 1000 reverse-stepi then 1000 stepi come back to the same state.
TEST(ReverseExecution, AThousandStepsBackAndForthComeBackToTheSameState) {
  auto board = make_firmware_board();
  char where[32];
  std::snprintf(where, sizeof where, "break *0x%x", board->symbol_or_throw("$Sub$$main") & ~1u);
  EmuWithGdb emu;
  const auto r = emu.gdb({where, "continue", "echo <here>\\n", "info registers", "x/16xw $sp",
                          "monitor icount", "echo </here>\\n", "reverse-stepi 1000",
                          "echo <there>\\n", "info registers", "monitor icount", "echo </there>\\n",
                          "stepi 1000", "echo <again>\\n", "info registers", "x/16xw $sp",
                          "monitor icount", "echo </again>\\n", "kill"},
                         300);
  const std::string here = values(between(r.out, "<here>", "</here>"));
  const std::string there = values(between(r.out, "<there>", "</there>"));
  const std::string again = values(between(r.out, "<again>", "</again>"));
  ASSERT_THAT(here, HasSubstr("pc=0x"));
  EXPECT_EQ(again, here) << r.out;
  EXPECT_NE(there, here);
  // monitor icount: here, 1000 back, here again (its output comes on gdb's stderr).
  const auto counts = icounts(r.out);
  ASSERT_EQ(counts.size(), 3u) << r.out;
  // A step is one instruction, or two where the core cannot stop between
  // them (an IT block and its first instruction), back and forth alike.
  EXPECT_LE(counts[1], counts[0] - 1000) << r.out;
  EXPECT_GE(counts[1], counts[0] - 2000) << r.out;
  EXPECT_EQ(counts[2], counts[0]);
}

// Back from the timer's handler over its interrupt entry and the idle wait
// before it, and forward again: the interrupt comes where it came, and the
// board is where it was.
TEST(ReverseExecution, StepsBackAndForthAcrossAnInterruptAndAWait) {
  EmuWithGdb emu;
  const auto r = emu.gdb({"break Sample_OSTM0_Interrupt", "continue", "continue", "delete",
                          "echo <here>\\n", "info registers", "x/16xw $sp", "echo </here>\\n",
                          "monitor icount", "reverse-stepi 80", "monitor icount", "stepi 80",
                          "echo <again>\\n", "info registers", "x/16xw $sp", "echo </again>\\n",
                          "monitor icount", "kill"},
                         120);
  const std::string here = values(between(r.out, "<here>", "</here>"));
  ASSERT_THAT(here, HasSubstr("pc=0x")) << r.out;
  EXPECT_EQ(values(between(r.out, "<again>", "</again>")), here) << r.out;
  const std::regex at("([0-9]+) instructions at virtual time ([0-9.]+) s");
  std::vector<std::string> times;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), at); it != std::sregex_iterator(); ++it)
    times.push_back((*it)[2].str());
  ASSERT_EQ(times.size(), 3u) << r.out;
  EXPECT_EQ(times[2], times[0]);
  EXPECT_LT(std::stod(times[1]), std::stod(times[0]) - 0.4) << "back before the wait";
}

// A watchpoint set now, then reverse-continue: the last write before now, in
// the timer's interrupt handler.
TEST(ReverseExecution, AWatchpointFoundBackwardsInTheInterruptHandler) {
  EmuWithGdb emu;
  const auto r = emu.gdb({"break Sample_OSTM0_Interrupt", "continue", "continue", "continue",
                          "p main_led_flg", "delete", "watch main_led_flg", "reverse-continue",
                          "bt 1", "p main_led_flg", "monitor icount", "kill"},
                         120);
  EXPECT_EQ(count(r.out, "Breakpoint 1, Sample_OSTM0_Interrupt"), 3u) << r.out;
  const std::string back = r.out.substr(r.out.find("watch main_led_flg") == std::string::npos
                                            ? 0
                                            : r.out.find("Hardware watchpoint 2"));
  EXPECT_THAT(back, HasSubstr("Hardware watchpoint 2: main_led_flg")) << r.out;
  EXPECT_THAT(back, HasSubstr("Old value = 0\nNew value = 1\nSample_OSTM0_Interrupt (int_sense=1) at"));
  EXPECT_THAT(back, HasSubstr("#0  Sample_OSTM0_Interrupt")) << r.out;
  const auto counts = icounts(r.out);
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_THAT(r.out, HasSubstr("at virtual time 1.0"));  // the tick of 1 s, before the one of 1.5 s
  EXPECT_THAT(r.out, Not(HasSubstr("No more reverse-execution history"))) << r.out;
}

// monitor checkpoint, goto, goto-time and icount.
TEST(ReverseExecution, CheckpointsAndVirtualTimesToGoTo) {
  EmuWithGdb emu;
  const auto r = emu.gdb({"break Sample_OSTM0_Interrupt", "continue", "monitor checkpoint tick1",
                          "continue", "continue", "monitor icount", "monitor goto tick1",
                          "maint flush register-cache", "monitor icount", "monitor goto-time 1.2",
                          "maint flush register-cache", "monitor icount", "monitor goto nothing", "monitor goto-time 99",
                          "monitor help", "continue", "monitor icount", "kill"},
                         120);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("checkpoint tick1 at virtual time ([0-9.]+) s, ([0-9]+) instructions")))
      << r.out;
  const unsigned long long at_checkpoint = std::stoull(m[2].str());
  const auto counts = icounts(r.out);
  ASSERT_EQ(counts.size(), 4u) << r.out;
  EXPECT_GT(counts[0], at_checkpoint);        // the third tick: the present
  EXPECT_EQ(counts[1], at_checkpoint);        // back at the checkpoint
  EXPECT_GT(counts[2], at_checkpoint);        // 1.2 s: after the second tick
  EXPECT_LT(counts[2], counts[0]);
  EXPECT_THAT(r.out, HasSubstr("\nat virtual time 1.2"));
  EXPECT_THAT(r.out, HasSubstr("no checkpoint named 'nothing'"));
  EXPECT_THAT(r.out, HasSubstr("is after the present"));
  EXPECT_THAT(r.out, HasSubstr("checkpoint NAME"));
  // From 1.2 s the board runs on to the tick of 1.5 s again.
  EXPECT_EQ(counts[3], counts[0]);
}

// Back across the reset of a wake from deep standby: from the start-up after
// the wake to the command that put the board to sleep.
TEST(ReverseExecution, BackAcrossTheWakeFromDeepStandby) {
  test::EmuOptions o;
  o.extra = {"--rtc", "2014-12-31T06:59:50", "--standby", "skip"};
  EmuWithGdb emu(o);
  emu.console().type("rtc\r6\r7\r0\r");
  auto board = make_firmware_board();
  char main_break[40];
  std::snprintf(main_break, sizeof main_break, "break *0x%x", board->symbol_or_throw("$Sub$$main") & ~1u);
  const auto r = emu.gdb({"break Sample_RTC_DeepStandby", "continue", "monitor icount", main_break,
                          "continue", "monitor time", "reverse-continue", "monitor icount", "kill"},
                         120);
  EXPECT_EQ(count(r.out, "Breakpoint 1, Sample_RTC_DeepStandby"), 2u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Breakpoint 2, ")) << r.out;
  const auto counts = icounts(r.out);
  ASSERT_GE(counts.size(), 2u) << r.out;
  EXPECT_EQ(counts.back(), counts.front());
  // What the board printed before it slept is shown once, going back or not.
  EXPECT_TRUE(emu.console().wait_for("Transit to deep standby mode at..", 2000)) << emu.console().output();
  EXPECT_EQ(count(emu.console().output(), "Transit to deep standby mode at.."), 1u);
}

}  // namespace
}  // namespace vxc5l
