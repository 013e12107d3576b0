// gdb-multiarch against vxc5l-emu --gdb, as a firmware engineer uses it on
// the demonstration image: the board waits at the reset vector, breakpoints in
// the interrupt handler with a backtrace through the dispatch, the banked
// registers, a watchpoint, the console beside the debugger, stepping through
// the MMU enable, device registers read without side effects, Ctrl-C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "core/board.h"
#include "gdb_harness.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using test::ctrl_c_after_ms;
using test::EmuWithGdb;
using ::testing::HasSubstr;
using ::testing::Not;

// The first hex number after `name` in gdb's output ("sp_irq  0x2002e000 ...").
std::uint32_t reg_value(const std::string& out, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(name + "\\s+0x([0-9a-f]+)"))) {
    ADD_FAILURE() << "no " << name << " in:\n" << out;
    return 0;
  }
  return static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16));
}

TEST(GdbSession, WaitsAtTheResetVectorThenBreaksInTheTimerHandlerThroughTheDispatch) {
  // The same run in-process gives the values gdb must show.
  auto reference = make_firmware_board();
  ASSERT_EQ(reference->run_to_symbol("Sample_OSTM0_Interrupt", 2 * kSecond).reason,
            StopReason::kCondition);

  EmuWithGdb emu;
  const auto r =
      emu.gdb({"info registers pc", "monitor time", "break Sample_OSTM0_Interrupt", "continue",
               "bt", "info registers cpsr sp_irq lr_irq spsr_irq", "monitor trace on", "finish",
               "monitor trace off", "monitor standby skip", "monitor frobnicate", "kill"});
  EXPECT_THAT(r.out, HasSubstr("virtual time 0.000000000 s, 0 instructions")) << r.out;
  EXPECT_EQ(reg_value(r.out, "pc"), 0u);
  EXPECT_THAT(r.out, HasSubstr("Breakpoint 1, Sample_OSTM0_Interrupt"));
  EXPECT_THAT(r.out, HasSubstr("in INTC_Handler_Interrupt"));
  EXPECT_THAT(r.out, HasSubstr("in irq_handler"));
  const std::uint32_t cpsr = reg_value(r.out, "cpsr");
  EXPECT_EQ(cpsr & 0x1F, 0x1Fu) << "System mode";
  EXPECT_EQ(cpsr & 0x80, 0u) << "IRQ unmasked, as the dispatch leaves it";
  EXPECT_EQ(reg_value(r.out, "sp_irq"), reference->banked_sp(CpuMode::kIrq));
  EXPECT_EQ(reg_value(r.out, "lr_irq"), reference->banked_lr(CpuMode::kIrq));
  EXPECT_EQ(reg_value(r.out, "spsr_irq"), reference->banked_spsr(CpuMode::kIrq));
  // finish: back in the caller that the backtrace showed.
  std::smatch caller;
  ASSERT_TRUE(std::regex_search(r.out, caller, std::regex("#1  0x[0-9a-f]+ in ([A-Za-z_0-9]+)")));
  const std::string after = r.out.substr(r.out.find("spsr_irq"));
  EXPECT_THAT(after, HasSubstr(caller[1].str() + " ("));
  // The handler's write of the LED's port register, traced on gdb's console.
  EXPECT_TRUE(std::regex_search(after, std::regex("W16 +0xfcfe3010"))) << after;
  EXPECT_THAT(r.out, HasSubstr("the board is not in deep standby"));
  EXPECT_THAT(r.out, HasSubstr("unknown monitor command 'frobnicate'"));
  EXPECT_EQ(emu.process().wait(10), 0) << "kill ends the run cleanly";
}

TEST(GdbSession, WatchpointOnTheLedFlagShowsOldAndNewValueInTheHandler) {
  EmuWithGdb emu;
  // The run-time start zeroes it first; then every tick of the heartbeat
  // toggles it in the handler.
  const auto r =
      emu.gdb({"watch main_led_flg", "continue", "bt 1", "continue", "bt 1", "continue", "kill"});
  EXPECT_THAT(r.out, HasSubstr("Hardware watchpoint 1: main_led_flg")) << r.out;
  const auto hit = [&](const std::string& change, const std::string& where) {
    return std::regex_search(r.out, std::regex(change + "\n[^\n]*" + where));
  };
  EXPECT_TRUE(hit("New value = 0", "__main")) << r.out;
  EXPECT_TRUE(hit("Old value = 0\nNew value = 1", "Sample_OSTM0_Interrupt"));
  EXPECT_TRUE(hit("Old value = 1\nNew value = 0", "Sample_OSTM0_Interrupt"));
  EXPECT_TRUE(std::regex_search(r.out, std::regex("#0  (0x[0-9a-f]+ in )?Sample_OSTM0_Interrupt")))
      << "the stop is in the handler's frame";
  EXPECT_EQ(emu.process().wait(10), 0);
}

TEST(GdbSession, ConsoleInputTypedWhileHaltedReachesABreakpointInTheRtcMenu) {
  EmuWithGdb emu;
  emu.console().type("rtc\r");  // the board still waits at the reset vector
  const auto r = emu.gdb({"break Sample_RTC_Main", "continue", "bt 2", "kill"});
  EXPECT_THAT(r.out, HasSubstr("Breakpoint 1, Sample_RTC_Main")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("in CommandCmdlinePars"));
  EXPECT_TRUE(emu.console().wait_for("SAMPLE> rtc", 2000)) << emu.console().output();
  EXPECT_THAT(emu.console().output(), Not(HasSubstr("overrun")));
}

TEST(GdbSession, StepiThroughTheMmuEnableOfTheStartup) {
  // The write of SCTLR with M set: the last MCR p15, 0, r0, c1, c0, 0 of the
  // reset handler.
  auto board = make_firmware_board();
  const std::uint32_t start = board->symbol_or_throw("reset_handler") & ~1u;
  const std::uint32_t size = board->symbol_size("reset_handler").value_or(0);
  ASSERT_GT(size, 0u);
  std::uint32_t mcr = 0;
  for (std::uint32_t at = start; at < start + size; at += 4) {
    if (board->read32(at) == 0xEE010F10u) mcr = at;
  }
  ASSERT_NE(mcr, 0u);
  char where[32];
  std::snprintf(where, sizeof where, "*0x%x", mcr);

  EmuWithGdb emu;
  const auto r =
      emu.gdb({std::string("break ") + where, "continue", "p/x $r0", "stepi", "info registers pc",
               "stepi", "info registers pc", "stepi", "info registers pc", "x/2i $pc",
               "show osabi", "kill"});
  ASSERT_THAT(r.out, HasSubstr("Breakpoint 1, ")) << r.out;
  // The target description says there is no operating system: gdb does not
  // take its host's and search every stop for that system's signal frames.
  EXPECT_THAT(r.out, HasSubstr("(currently \"none\")")) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\\$1 = 0x([0-9a-f]+)")));
  EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16) & 1u, 1u) << "the write sets SCTLR.M";
  // The first step is the MMU enable itself; the next ones (a barrier, the
  // branch) reach the run-time start, fetched through the translation.
  const std::uint32_t main_start = board->symbol_or_throw("__main") & ~1u;
  const auto pcs = [&] {
    std::vector<std::uint32_t> v;
    const std::regex re("pc\\s+0x([0-9a-f]+)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), re);
         it != std::sregex_iterator(); ++it) {
      v.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
    }
    return v;
  }();
  ASSERT_EQ(pcs.size(), 3u) << r.out;
  EXPECT_EQ(pcs[0], mcr + 4);
  EXPECT_THAT(pcs, ::testing::Contains(main_start)) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("Cannot access memory")));
}

TEST(GdbSession, ExaminingRtcRegistersShowsTheModelAndChangesNothing) {
  test::EmuOptions o;
  o.extra = {"--rtc", "2024-02-28T23:59:50"};
  EmuWithGdb emu(o);
  const auto r =
      emu.gdb({"break Sample_OSTM0_Interrupt", "continue", "monitor rtc", "x/1xh 0xfcff100e",
               "x/1xb 0xfcff100c", "x/1xb 0xfcff100a", "x/1xb 0xfcff101c", "x/1xb 0xfcff101c",
               "monitor rtc", "x/1xb 0xe8008001", "set var main_led_flg = 5", "p main_led_flg",
               "set var *(int *) 0 = 1", "x/1xw 0", "kill"});
  EXPECT_THAT(r.out, HasSubstr("counters 2024-02-28 23:59:5")) << r.out;
  EXPECT_THAT(r.out, HasSubstr(":\t0x2024"));
  EXPECT_THAT(r.out, HasSubstr(":\t0x02"));
  EXPECT_THAT(r.out, HasSubstr(":\t0x28"));
  // Both RTC reports are the same: the reads armed or cleared nothing.
  std::smatch m;
  const std::regex report("counters [^\n]*\nflags[^\n]*\n");
  std::vector<std::string> reports;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), report);
       it != std::sregex_iterator(); ++it) {
    reports.push_back(it->str());
  }
  ASSERT_EQ(reports.size(), 2u) << r.out;
  EXPECT_EQ(reports[0], reports[1]);
  // No register there: an error, not a bus access.
  EXPECT_THAT(r.out, HasSubstr("Cannot access memory at address 0xe8008001"));
  // RAM takes the debugger's writes; flash refuses them, as the chip does.
  EXPECT_THAT(r.out, HasSubstr("= 5\n"));
  EXPECT_THAT(r.out, HasSubstr("Cannot access memory at address 0x0\n"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("0x00000000:\t0x00000001")));
}

TEST(GdbSession, CtrlCStopsAnIdleBoardAndContinueResumesWithTheConsoleAnswering) {
  test::EmuOptions o;
  o.clock = "realtime";
  EmuWithGdb emu(o);
  const std::string type_help = "shell printf 'help\\r' > " + emu.pty();
  const auto r = emu.gdb({ctrl_c_after_ms(800), "continue", "monitor time", type_help,
                          ctrl_c_after_ms(1200), "continue", "kill"});
  EXPECT_THAT(r.out, HasSubstr("received signal SIGINT")) << r.out;
  EXPECT_TRUE(emu.console().wait_for("SAMPLE> help", 3000)) << emu.console().output();
  EXPECT_TRUE(emu.console().wait_for("RTC", 3000, emu.console().output().find("SAMPLE> help")));
  EXPECT_EQ(emu.process().wait(10), 0);
}

}  // namespace
}  // namespace vxc5l
