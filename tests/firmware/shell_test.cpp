// The shell on the real image, as the operator sees it at the top menu: the
// first prompt, HELP, unknown words, the interpreter's splitting and quoting,
// over-long lines and a failed line read.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware/shell_session.h"

namespace vxc5l::shell {
namespace {

// After the echo of Enter.
const std::string kTopHelp = "\n\n  RTC     : RTC Sample Program\n\nSAMPLE> ";

using ShellTest = ShellSession;

TEST_F(ShellTest, StartPrintsBannerThenFirstPrompt) {
  const std::string head = "\r\nVX/C5L CPU Board Sample Program. Ver.0.81\r\n";
  const std::string tail = "\r\n\r\nselect sample program.\r\n\r\nSAMPLE> ";
  const std::string& out = start_output_;
  ASSERT_TRUE(out.starts_with(head)) << escaped(out);
  ASSERT_TRUE(out.ends_with(tail)) << escaped(out);
  ASSERT_GT(out.size(), head.size() + tail.size()) << escaped(out);
  // Between them only the one-line notice.
  const std::string notice = out.substr(head.size(), out.size() - head.size() - tail.size());
  EXPECT_EQ(notice.find_first_of("\r\n"), std::string::npos) << escaped(out);
}

TEST_F(ShellTest, TopMenuAnswersEachLine) {
  struct Case {
    const char* typed;
    std::string shown;  // after the echo of the typed text
  };
  const Case cases[] = {
      {"help", kTopHelp},
      {"Help", kTopHelp},
      {"HELP", kTopHelp},
      {">help", kTopHelp},
      {"> help", kTopHelp},
      {"\"he\"lp", kTopHelp},
      {"\"help", kTopHelp},
      {"help \"\"", kTopHelp},  // an empty quoted word at the end does not count
      {"HELP x y", "\nerror: Command failure.\n\nSAMPLE> "},
      {"help x", "\nerror: Command failure.\n\nSAMPLE> "},
      {"", "\nSAMPLE> "},
      {"     ", "\nSAMPLE> "},
      {">", "\nSAMPLE> "},
      {"exit", "\nerror: EXIT is unsupport command\n\nSAMPLE> "},
      {"1", "\nerror: 1 is unsupport command\n\nSAMPLE> "},
      {" >help", "\nerror: >HELP is unsupport command\n\nSAMPLE> "},
      {">>help", "\nerror: >HELP is unsupport command\n\nSAMPLE> "},
      {"\"help x\"", "\nerror: HELP X is unsupport command\n\nSAMPLE> "},
      {"xyz abc", "\nerror: XYZ is unsupport command\n\nSAMPLE> "},
      // Bytes 0x80 to 0xFF are neither letters nor white space to the interpreter.
      {"\xE0\xE1x\x85\xA0y", "\nerror: \xE0\xE1X\x85\xA0Y is unsupport command\n\nSAMPLE> "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(type_line(c.typed)), escaped(c.typed + crlf(c.shown)))
        << "typed: " << c.typed;
  }
}

// The words of a line as the command function receives them, read from the
// interpreter's slots: quoting, switch words upper-cased, eight at most.
TEST_F(ShellTest, LineIsSplitIntoAtMostEightWords) {
  const std::string typed = "help -x abc \"d e\"f /y +z \"\" 8 9";
  EXPECT_EQ(escaped(type_line(typed)),
            escaped(typed + crlf("\nerror: Command failure.\n\nSAMPLE> ")));

  const std::uint32_t slots = board().symbol_or_throw("command_arg");
  const std::vector<std::string> expected = {"HELP", "-X", "abc", "d ef", "/Y", "+Z", "", "8"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto bytes = board().read_virtual(slots + static_cast<std::uint32_t>(i * 256), 256);
    const std::string word(reinterpret_cast<const char*>(bytes.data()));
    EXPECT_EQ(word, expected[i]) << "slot " << i;
  }
}

// The line read keeps 255 characters, so only a direct call hands the
// interpreter a longer word: 255 characters are a word, 256 are refused.
TEST_F(ShellTest, InterpreterTakesWordsOfUpTo255Characters) {
  struct Case {
    std::string line;
    std::string printed;
  };
  const std::string w255(255, 'w');
  const Case cases[] = {
      {w255, "error: " + std::string(255, 'W') + " is unsupport command\n\n"},
      {">" + w255, "error: " + std::string(255, 'W') + " is unsupport command\n\n"},
      {w255 + "w", "command line is too long\n\n"},
      {"\"" + w255 + "w\"", "command line is too long\n\n"},
      {"help " + w255 + "w", "command line is too long\n\n"},
  };
  const std::uint32_t line = board().scratch_address();
  for (const Case& c : cases) {
    const std::string text = c.line + '\0';
    board().write_virtual(
        line, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(call("CommandExe", {line}), 0u) << c.line.substr(0, 8);
    EXPECT_EQ(escaped(console().until(crlf(c.printed))), escaped(crlf(c.printed)));
  }
}

// What a line longer than the buffer does: it is echoed whole, its first 255
// characters are the line, and nothing outside the buffers changes.
class LongLineTest : public ShellSession {
 protected:
  std::vector<std::uint8_t> bss() {
    const std::uint32_t base = board().symbol_or_throw("Image$$BSS$$ZI$$Base");
    const std::uint32_t limit = board().symbol_or_throw("Image$$BSS$$ZI$$Limit");
    return board().read_virtual(base, limit - base);
  }

  // Bytes of the zero-initialised data that changed outside the objects the
  // shell legitimately writes while it reads and runs a line.
  std::vector<std::string> changed_outside(const std::vector<std::uint8_t>& before,
                                           const std::vector<std::uint8_t>& after) {
    const std::uint32_t base = board().symbol_or_throw("Image$$BSS$$ZI$$Base");
    struct Range {
      std::uint32_t from, to;
    };
    std::vector<Range> allowed;
    for (const char* name :
         {"command_arg", "sample_main_command_buf", "sample_rtc_main_command_buf", "lowsrc_io_buff",
          "read_pos", "buff_num", "sjis_flg", "main_led_flg"}) {
      const std::uint32_t at = board().symbol_or_throw(name);
      allowed.push_back({at, at + board().symbol_size(name).value_or(4)});
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
      if (before[i] == after[i]) continue;
      const std::uint32_t addr = base + static_cast<std::uint32_t>(i);
      bool ok = false;
      for (const Range& r : allowed) ok = ok || (addr >= r.from && addr < r.to);
      if (!ok) out.push_back(board().function_at(addr));
    }
    return out;
  }

  std::string buffer(const char* name) {
    const auto bytes = board().read_virtual(board().symbol_or_throw(name), 256);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

// A line of up to 255 characters runs as it is; a longer one is refused whole
// with the interpreter's "command line is too long" and an empty line, and
// runs nothing, not even a command its head would name. The buffer keeps 255
// characters and its NUL, and nothing else in memory changes.
struct LongLineCase {
  std::string typed;
  std::string shown;  // after the echo, up to the prompt
};

std::vector<LongLineCase> long_line_cases(const std::string& prompt) {
  const std::string too_long = "\ncommand line is too long\n\n" + prompt;
  return {
      {std::string(255, 'w'), "\nerror: " + std::string(255, 'W') + " is unsupport command\n\n" +
                                  prompt},
      {std::string(256, 'w'), too_long},
      {std::string(300, 'w'), too_long},
      {"help" + std::string(300, ' ') + "x", too_long},
      {"help" + std::string(251, ' '), ""},  // filled in per menu: its help
  };
}

TEST_F(LongLineTest, TopMenuRefusesLinesLongerThan255Characters) {
  std::string help = type_line("help").substr(4);  // the text after the echo
  ASSERT_TRUE(help.ends_with("SAMPLE> ")) << escaped(help);
  std::erase(help, '\r');  // as printed, before the line ends are sent
  auto cases = long_line_cases("SAMPLE> ");
  cases.back().shown = help;
  for (const LongLineCase& c : cases) {
    SCOPED_TRACE(c.typed.size());
    const auto before = bss();
    EXPECT_EQ(escaped(type_line(c.typed)), escaped(c.typed + crlf(c.shown)));
    EXPECT_EQ(buffer("sample_main_command_buf"), c.typed.substr(0, 255) + '\0');
    EXPECT_EQ(buffer("sample_rtc_main_command_buf"), std::string(256, '\0'));
    EXPECT_EQ(changed_outside(before, bss()), std::vector<std::string>{});
  }
}

TEST_F(LongLineTest, RtcMenuRefusesLinesLongerThan255Characters) {
  enter_rtc_menu();
  std::string help = type_line("help").substr(4);  // the text after the echo
  ASSERT_TRUE(help.ends_with("RTC SAMPLE> ")) << escaped(help);
  std::erase(help, '\r');  // as printed, before the line ends are sent
  auto cases = long_line_cases("RTC SAMPLE> ");
  cases.back().shown = help;
  // Command 1 would initialise the RTC: refused, it does not.
  cases.push_back({"1" + std::string(299, ' '), "\ncommand line is too long\n\nRTC SAMPLE> "});
  const std::string top_before = buffer("sample_main_command_buf");
  for (const LongLineCase& c : cases) {
    SCOPED_TRACE(c.typed.size());
    const auto before = bss();
    board().set_trace(true);
    board().clear_trace();
    EXPECT_EQ(escaped(type_line(c.typed)), escaped(c.typed + crlf(c.shown)));
    for (const TraceEntry& e : board().trace())
      EXPECT_FALSE(e.addr >= 0xFCFF1000 && e.addr < 0xFCFF1800) << "RTC access at " << e.addr;
    board().set_trace(false);
    EXPECT_EQ(buffer("sample_rtc_main_command_buf"), c.typed.substr(0, 255) + '\0');
    EXPECT_EQ(buffer("sample_main_command_buf"), top_before);
    EXPECT_EQ(changed_outside(before, bss()), std::vector<std::string>{});
  }
}

TEST_F(ShellTest, ReceptionErrorAtPromptHaltsWithHeartbeat) {
  // An error that arrives while the channel waits is reported at the next
  // read, after the character that ended the wait.
  console().type("he");
  EXPECT_EQ(escaped(console().until_input_wait()), "he");
  console().type_error(RxError::kFraming);
  console().type("l");
  EXPECT_EQ(escaped(console().until("error: gets error\r\n")), escaped("lerror: gets error\r\n"));
  expect_halted_in("Sample_Main");
}

}  // namespace
}  // namespace vxc5l::shell
