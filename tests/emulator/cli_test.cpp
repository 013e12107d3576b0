// The vxc5l-emu command as a user runs it: options, exit status, the console
// on stdio, on a pseudo-terminal and on TCP, the trace, VCD and battery files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/console_port.h"
#include "app/options.h"
#include "app/script.h"
#include "support/process.h"

namespace vxc5l {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using test::run_process;

// Tests here work at two levels. Options, script durations, the telnet filter and the terminal
// keys are checked by calling the app functions directly, which makes long tables of cases cheap.
// Exit status, console, trace, VCD and battery file are checked by running this program as a child
// process, mostly in virtual time with a limit, so that results do not hang on the speed of the
// host.
const std::string kEmu = VXC5L_EMU_EXE;
const std::string kFirmware = VXC5L_FIRMWARE_ELF;

fs::path temp_dir() { return test::test_temp_dir("vxc5l-cli"); }
std::string slurp(const fs::path& p) { return test::read_file(p); }

// A tiny ARM image assembled now, for the exit codes of a halt and a violation.
fs::path assemble_image(const fs::path& dir, const std::string& name, const std::string& body) {
  // Source, object and image share the base name, so two images in one directory need different
  // names.
  fs::path src = dir / (name + ".S"), obj = dir / (name + ".o"), elf = dir / (name + ".elf");
  std::ofstream(src) << ".arm\n.global _start\n_start:\n" << body << "\n";
  auto as = run_process({"arm-none-eabi-as", "-mcpu=cortex-a9", src.string(), "-o", obj.string()});
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return a
  // path. After a failure the caller goes on with an image that may not exist.
  EXPECT_EQ(as.status, 0) << as.err;
  // Text is linked at address 0, so `_start` and the first instruction of `body` lie there.
  auto ld = run_process({"arm-none-eabi-ld", "-Ttext=0", obj.string(), "-o", elf.string()});
  EXPECT_EQ(ld.status, 0) << ld.err;
  return elf;
}

TEST(CliOptions, AcceptsWhatTheHelpSays) {
  // Both spellings of a value: --opt value and --opt=value.
  for (bool equals : {false, true}) {
    std::vector<std::pair<std::string, std::string>> given = {
        {"--clock", "virtual"},     {"--serial", "tcp:5000,nowait"},
        {"--rtc", "2014-12-31T23:59:59"}, {"--rtc-file", "b.rtc"},
        {"--standby", "skip"},      {"--trace", "t.txt"},
        {"--trace-format", "jsonl"}, {"--vcd", "l.vcd"},
        {"--time-limit", "2.5"},    {"--gdb", "1234"},
        {"--replay", "r.rec"}};
    std::vector<std::string> args;
    for (const auto& [opt, value] : given) {
      // The joined spelling makes one argument and the separate one two; both passes must give
      // identical options.
      if (equals) {
        args.push_back(opt + "=" + value);
      } else {
        args.push_back(opt);
        args.push_back(value);
      }
    }
    // Flags take no value, so they have a single spelling and are the same in both passes.
    for (const char* flag : {"--lenient", "--stats", "--gdb-wait", "--replay-live"}) args.push_back(flag);
    args.push_back("fw.elf");
    auto r = app::parse_options(args);
    // Has to be an ASSERT, as the optional is dereferenced on the next line.
    ASSERT_TRUE(r.options) << r.error;
    const app::Options& o = *r.options;
    EXPECT_EQ(o.clock, ClockMode::kVirtual);
    EXPECT_EQ(o.serial, app::SerialKind::kTcp);
    EXPECT_EQ(o.tcp_port, 5000);
    EXPECT_TRUE(o.tcp_nowait);
    EXPECT_EQ(o.rtc.kind, app::RtcStart::Kind::kGiven);
    EXPECT_EQ(o.rtc_file, "b.rtc");
    EXPECT_EQ(o.standby, app::StandbyMode::kSkip);
    EXPECT_EQ(o.trace_format, app::TraceFormat::kJsonl);
    // 2.5 s is kept as an integer count of nanoseconds, 2,500,000,000.
    EXPECT_EQ(o.time_limit_ns, 2'500'000'000u);
    EXPECT_EQ(o.gdb_port, 1234);
    EXPECT_TRUE(o.gdb_wait);
    EXPECT_EQ(o.replay_path, "r.rec");
    EXPECT_TRUE(o.replay_live);
    EXPECT_TRUE(o.stats);
    // --lenient is stored inverted, as strict switched off; without the flag strict is on, as
    // checked below.
    EXPECT_FALSE(o.strict);
    EXPECT_EQ(o.firmware, "fw.elf");
  }

  // An image alone is a complete command line, and these are the defaults it gets.
  auto d = app::parse_options({"fw.elf"});
  ASSERT_TRUE(d.options);
  EXPECT_EQ(d.options->clock, ClockMode::kRealtime);
  EXPECT_EQ(d.options->serial, app::SerialKind::kStdio);
  EXPECT_EQ(d.options->rtc.kind, app::RtcStart::Kind::kNow);
  EXPECT_EQ(d.options->trace_format, app::TraceFormat::kText);
  EXPECT_FALSE(d.options->time_limit_ns);
  EXPECT_TRUE(d.options->strict);

  // A script runs in virtual time unless the clock is given; tcp:PORT waits.
  auto s = app::parse_options({"--script", "s.txt", "fw.elf"});
  ASSERT_TRUE(s.options);
  EXPECT_EQ(s.options->clock, ClockMode::kVirtual);
  // The script changes only the default: a clock given explicitly wins.
  auto sr = app::parse_options({"--script", "s.txt", "--clock", "realtime", "fw.elf"});
  ASSERT_TRUE(sr.options);
  EXPECT_EQ(sr.options->clock, ClockMode::kRealtime);
  auto t = app::parse_options({"--serial=tcp:7", "fw.elf"});
  ASSERT_TRUE(t.options);
  EXPECT_FALSE(t.options->tcp_nowait);
}

TEST(CliOptions, RefusesBadCommandLinesNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::string names;  // the error names this
  };
  // Several time limits are refused for their form, not their size: 1e3 and 0x10 would be in
  // range, but exponents, hex and leading blanks are not taken. 3155760000.000000001 is one
  // nanosecond over the maximum, and 0.0000000001 is a tenth of a nanosecond. TCP ports 0 and
  // 70000 lie outside 1 to 65535. The option with a line break must come back with it written as
  // \x0a, so the message stays on one line.
  const std::vector<Case> bad = {
      {{}, "firmware"},
      {{"--clock", "fast", "fw.elf"}, "--clock"},
      {{"--clock=fast", "fw.elf"}, "realtime or virtual"},
      {{"--serial", "tcp:0", "fw.elf"}, "--serial"},
      {{"--serial", "tcp:70000", "fw.elf"}, "--serial"},
      {{"--serial", "tcp:12ab", "fw.elf"}, "--serial"},
      {{"--serial", "tcp:", "fw.elf"}, "--serial"},
      {{"--serial", "tcp:5000,later", "fw.elf"}, "nowait"},
      {{"--serial", "usb", "fw.elf"}, "stdio, pty or tcp"},
      {{"--time-limit", "-1", "fw.elf"}, "--time-limit"},
      {{"--time-limit", "nan", "fw.elf"}, "--time-limit"},
      {{"--time-limit", "0", "fw.elf"}, "--time-limit"},
      {{"--time-limit", "5e-13", "fw.elf"}, "--time-limit"},
      {{"--time-limit", "1e3", "fw.elf"}, "--time-limit"},
      {{"--time-limit", "0x10", "fw.elf"}, "--time-limit"},
      {{"--time-limit", " 5", "fw.elf"}, "--time-limit"},
      {{"--time-limit", "2e7", "fw.elf"}, "--time-limit"},
      {{"--time-limit", "3155760000.000000001", "fw.elf"}, "--time-limit"},
      {{"--time-limit", "0.0000000001", "fw.elf"}, "--time-limit"},
      {{"--rtc", "2014-13-01T00:00:00", "fw.elf"}, "--rtc"},
      {{"--standby", "later", "fw.elf"}, "--standby"},
      {{"--trace-format", "xml", "fw.elf"}, "--trace-format"},
      {{"--gdb", "0", "fw.elf"}, "--gdb"},
      {{"--gdb-wait", "fw.elf"}, "--gdb PORT"},
      {{"--replay-live", "fw.elf"}, "--replay"},
      {{"--script", "s", "--serial", "pty", "fw.elf"}, "--script"},
      {{"--bogus", "fw.elf"}, "--bogus"},
      {{"--lenient=x", "fw.elf"}, "--lenient takes no value"},
      {{"--bo\ngus", "fw.elf"}, "'--bo\\x0agus'"},
      {{"--help=x"}, "--help takes no value"},
      {{"--stats=1", "fw.elf"}, "--stats"},
      {{"--help=99999999999999999999", "fw.elf"}, "--help takes no value"},
      {{"a.elf", "b.elf"}, "b.elf"},
      {{"fw.elf", "--trace"}, "--trace"},
  };
  for (const auto& c : bad) {
    auto r = app::parse_options(c.args);
    EXPECT_FALSE(r.options) << ::testing::PrintToString(c.args);
    EXPECT_THAT(r.error, HasSubstr(c.names)) << ::testing::PrintToString(c.args);
    // The message carries no newline, not even a final one.
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
  }
}

// Each command line is read on its own: nothing one parse took or refused
// shows in the next.
TEST(CliOptions, AParseLeavesNothingForTheNext) {
  // Sets many options away from their defaults, so that any of them left behind shows in the next
  // parse.
  const std::vector<std::string> everything = {
      "--clock", "virtual", "--serial", "tcp:5000", "--stats", "--lenient", "--gdb", "1234",
      "--gdb-wait", "--trace", "t.txt", "--record", "r.rec", "fw.elf"};
  // After the one full success come parses that fail in different ways: a missing value, a second
  // image, an unknown option, a value given to a flag.
  const std::vector<std::vector<std::string>> before = {
      everything, {"--clock"}, {"a.elf", "b.elf"}, {"--bogus", "x.elf"}, {"--lenient=1", "x.elf"}};
  for (const auto& first : before) {
    SCOPED_TRACE(::testing::PrintToString(first));
    (void)app::parse_options(first);
    auto d = app::parse_options({"c.elf"});
    ASSERT_TRUE(d.options) << d.error;
    const app::Options& o = *d.options;
    EXPECT_EQ(o.firmware, "c.elf");
    EXPECT_EQ(o.clock, ClockMode::kRealtime);
    EXPECT_FALSE(o.clock_given);
    EXPECT_EQ(o.serial, app::SerialKind::kStdio);
    EXPECT_FALSE(o.stats);
    EXPECT_TRUE(o.strict);
    EXPECT_FALSE(o.gdb_port);
    EXPECT_FALSE(o.gdb_wait);
    EXPECT_TRUE(o.trace_file.empty());
    EXPECT_TRUE(o.record_path.empty());
    // Two earlier parses may have named an image, and the last one, c.elf, succeeded. An image
    // remembered from either would make this command line pass.
    auto none = app::parse_options({"--stats"});
    EXPECT_FALSE(none.options);
    EXPECT_THAT(none.error, HasSubstr("no firmware image"));
  }
}

TEST(CliOptions, TimeLimitMeansExactlyThat) {
  // The maximum, 3155760000 s, is 100 years of 365.25 days of 86400 s. The last value has 19
  // significant digits, more than a double holds, so going through floating point would round it.
  // Trailing zeros beyond the ninth decimal lose nothing and are accepted.
  const std::vector<std::pair<std::string, std::uint64_t>> good = {
      {"5", 5'000'000'000u},
      {"2.5", 2'500'000'000u},
      {".5", 500'000'000u},
      {"0.000000001", 1u},
      {"1.500000000000", 1'500'000'000u},
      {"20000000", 20'000'000'000'000'000u},  // beyond what a cast to picoseconds held
      {"3155760000", 3'155'760'000'000'000'000u},
      {"3155759999.999999999", 3'155'759'999'999'999'999u},
  };
  for (const auto& [text, ns] : good) EXPECT_EQ(app::parse_time_limit(text), ns) << text;
}

// A script's waits and timeouts take the same range as the time limit, in
// whatever unit they are written.
TEST(CliOptions, ScriptDurationsSpanTheCentury) {
  // The product is about 3.2e21 picoseconds, beyond 2^64 (about 1.8e19), so the factor is made
  // Picos first and the multiplication is done in that type.
  const Picos century = Picos{3'155'760'000} * kSecond;
  // nullopt marks a line that must be refused. 3155760000000ms is exactly the century and passes,
  // one millisecond more does not. 0.0005us is half a nanosecond and is refused, while 0.5us is
  // 500 ns.
  const std::vector<std::pair<std::string, std::optional<Picos>>> cases = {
      {"wait 20000000s", 20'000'000 * kSecond},  // past 2^64 ps
      {"wait 3155760000s", century},
      {"wait 3155760000000ms", century},
      {"expect \"x\" 3155760000000000us", century},
      {"wait 3155760000.000000001s", std::nullopt},
      {"wait 3155760000001ms", std::nullopt},
      {"wait 0.5us", 500 * kNanosecond},
      {"wait 0.0005us", std::nullopt},  // finer than the nanosecond
      {"wait 0s", std::nullopt},
  };
  for (const auto& [line, duration] : cases) {
    if (duration) {
      // at(0) throws if the line gave no step, so an empty result fails the test instead of being
      // read out of bounds.
      EXPECT_EQ(app::parse_script_text(line + "\n", "s").at(0).duration, *duration) << line;
    } else {
      EXPECT_THROW(app::parse_script_text(line + "\n", "s"), app::ScriptError) << line;
    }
  }
}

TEST(CliHelp, TheReadmeShowsTheHelpText) {
  std::string readme = slurp(fs::path(VXC5L_SOURCE_DIR) / "README.md");
  const auto section = readme.find("## vxc5l-emu options");
  ASSERT_NE(section, std::string::npos);
  // The search starts at the section heading, so code blocks earlier in the README are passed
  // over.
  const auto open = readme.find("```\n", section);
  // The 4 is the length of the fence with its newline. The text compared therefore starts on the
  // line after the opening fence and includes the newline before the closing one.
  const auto close = readme.find("```\n", open + 4);
  ASSERT_NE(close, std::string::npos);
  auto help = run_process({kEmu, "--help"});
  EXPECT_EQ(help.status, 0);
  // Compared byte for byte, so a change to the help text needs the same change in the README.
  EXPECT_EQ(readme.substr(open + 4, close - open - 4), help.out)
      << "the README's options block is not what --help prints";
}

TEST(CliTelnet, NegotiationBytesAreNotConsoleInput) {
  struct Case {
    std::string name, in, out;
  };
  // Opens a subnegotiation (0xFF 0xFA) and never sends its end, 0xFF 0xF0. It carries as many
  // bytes as the filter will swallow, so the "rest" that follows must come through.
  const std::string long_sub = "\xff\xfa\x18" + std::string(app::TelnetFilter::kMaxSubnegotiation, 'a');
  // Literals are split wherever a hex escape is followed by a letter from a to f, which C++ would
  // otherwise read as part of the escape: "\x01ab" is a single escape. In the first case a
  // three-byte option and a closed subnegotiation vanish, and the doubled 0xFF becomes one.
  const std::vector<Case> cases = {
      {"options and an escaped 0xFF", "\xff\xfb\x01" "ab\xff\xff" "\xff\xfa\x18\x01\xff\xf0" "c\r",
       "ab\xff" "c\r"},
      {"a two-byte command", "a\xff\xf1" "b", "ab"},
      {"a stray 0xFF keeps the byte after it", "help\xff\r", "help\xff\r"},
      {"a subnegotiation without its end is bounded", long_sub + "rest\r", "rest\r"},
  };
  for (const auto& c : cases) {
    app::TelnetFilter f;
    std::string out;
    // Fed byte by byte and at once: the same.
    for (char ch : c.in) f.feed(std::string_view(&ch, 1), out);
    EXPECT_EQ(out, c.out) << c.name;
    // A filter remembers an unfinished sequence between calls, so the second way of feeding starts
    // with a new one.
    app::TelnetFilter g;
    std::string all;
    g.feed(c.in, all);
    EXPECT_EQ(all, c.out) << c.name;
  }
}

TEST(CliTerminal, KeysForTheEmulatorAndBackspace) {
  struct Case {
    std::string typed;
    app::ConsoleKey key;
    std::string to_board;
  };
  // DEL (0x7f) becomes the backspace 0x08, and a typed 0x08 passes unchanged. Ctrl-T (0x14) is
  // removed and the text around it kept, while Ctrl-] (0x1d) also drops what follows: "q", Ctrl-],
  // "z" leaves only "q".
  const std::vector<Case> cases = {
      {"ab\x7f" "c\r", app::ConsoleKey::kNone, "ab\x08" "c\r"},
      {"x\x14y", app::ConsoleKey::kSkipAhead, "xy"},
      {"q\x1dz", app::ConsoleKey::kQuit, "q"},
      {"\x08", app::ConsoleKey::kNone, "\x08"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(app::take_keys(c.typed.data(), c.typed.size(), out), c.key) << c.typed;
    EXPECT_EQ(out, c.to_board);
  }
}

TEST(CliExit, StatusTellsWhatHappened) {
  fs::path dir = temp_dir();
  std::ofstream(dir / "not-an-elf") << "hello";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string stderr_has;
  };
  // Images are assembled while this table is built. /bin/sh is a program for the host, so the
  // refusal has to name ARM. "cpsid if" masks IRQ and FIQ before the branch to itself, so nothing
  // can end the loop and the run is a halt, 3. The second image loads from 0xF0000000, and that
  // access ends the run with 4.
  const std::vector<Case> cases = {
      {{"--help"}, 0, ""},
      {{"--clock"}, 2, "--clock"},
      {{(dir / "missing.elf").string()}, 5, "missing.elf"},
      {{(dir / "not-an-elf").string()}, 5, "not-an-elf"},
      {{"/bin/sh"}, 5, "ARM"},
      {{"--clock", "virtual", "--time-limit", "0.01",
        assemble_image(dir, "halt", "cpsid if\n1: b 1b").string()},
       3,
       "_start"},
      {{"--clock", "virtual", "--time-limit", "0.01",
        assemble_image(dir, "bad", "ldr r0, =0xF0000000\nldr r1, [r0]\n1: b 1b").string()},
       4,
       "0xf0000000"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kEmu};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv, "", 30);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << "\n" << r.err;
    // Help succeeds and has no error text to look for; its output is checked after the loop.
    if (c.status != 0) {
      std::string lower = r.err;
      // tolower is undefined for negative values, so each char goes through unsigned char first.
      // Both sides are lowered, which makes the comparison ignore case.
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string want = c.stderr_has;
      for (auto& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_THAT(lower, HasSubstr(want)) << ::testing::PrintToString(c.args);
    }
  }
  auto help = run_process({kEmu, "--help"});
  EXPECT_THAT(help.out, HasSubstr("--serial stdio|pty|tcp:PORT"));
}

// --time-limit at the command: a limit ends the run exactly there, the
// century is taken, and one nanosecond more or anything but a plain decimal
// number is a usage error in one line.
TEST(CliExit, TimeLimitRangeAtTheCommand) {
  const fs::path dir = temp_dir();
  const fs::path spin = assemble_image(dir, "spin", "cpsie i\n1: b 1b");  // nothing ever scheduled
  // With interrupts masked, the same loop can never be left and ends as a halt, 3. With them
  // enabled, as in `spin`, it runs on to the time limit, 0.
  const fs::path halt = assemble_image(dir, "halt", "cpsid i\n1: b 1b");
  // `image` is a reference, so `spin` and `halt` must outlive the table.
  struct Case {
    std::string limit;
    const fs::path& image;
    int status;
    std::string says;
  };
  const std::string refused = "--time-limit takes a decimal number of seconds from 0.000000001 to 3155760000";
  // The 100000.25 s run executes just 2 instructions, the cpsie and one branch: time jumps over
  // the idle loop instead of stepping through it. The century runs on `halt`, so it shows that the
  // value is accepted without needing the run to last that long.
  const std::vector<Case> cases = {
      {"0.000000001", spin, 0, "time limit of 0.000000001 s reached"},
      {"100000.25", spin, 0, "stats: virtual time 100000.250 s, 2 instructions"},
      {"1.000000025", spin, 0, "time limit of 1.000000025 s reached"},
      {"3155760000", halt, 3, "halted in a branch to itself"},  // taken; the halt ends the run
      {"3155760000.000000001", spin, 2, refused},
      {"3155760001", spin, 2, refused},
      {"1e9", spin, 2, refused},
      {"0", spin, 2, refused},
      {"5e-13", spin, 2, refused},
      {"0x10", spin, 2, refused},
      {" 5", spin, 2, refused},
      {"", spin, 2, refused},
      {"-1", spin, 2, refused},
  };
  for (const Case& c : cases) {
    // The limit is an argument of its own, so even the empty string and "-1" reach the option as
    // its value.
    auto r = run_process({kEmu, "--clock", "virtual", "--stats", "--time-limit", c.limit, c.image.string()},
                         "", 60);
    EXPECT_EQ(r.status, c.status) << "'" << c.limit << "': " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.limit;
    if (c.status == 2) {
      // The first newline is also the last character, which makes the message exactly one line.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.limit;
    }
  }
}

TEST(CliExit, StatsAtTheEnd) {
  auto r = run_process({kEmu, "--clock", "virtual", "--time-limit", "1.5", "--stats", kFirmware}, "", 60);
  EXPECT_EQ(r.status, 0) << r.err;
  // Virtual time must be exactly 1.500 s, while host time and speed vary and are matched only by
  // form. The zero is literal, so a single violation or guest error during boot fails the test.
  const std::regex stats(R"(stats: virtual time 1\.500 s, ([0-9]+) instructions, host time [0-9.]+ s, )"
                         R"([0-9.]+ million instructions per host second, 0 violations and guest errors)");
  std::smatch m;
  // `m` points into r.err and does not copy it, so r.err must stay unchanged while `m` is used.
  ASSERT_TRUE(std::regex_search(r.err, m, stats)) << r.err;
  EXPECT_GT(std::stoull(m[1].str()), 10000u);  // the boot alone runs more
}

TEST(CliConsole, StdioBootsTheBannerAndTakesTypedLines) {
  auto r = run_process({kEmu, "--clock", "virtual", "--rtc", "2014-12-31T23:59:50",
                        "--time-limit", "3", kFirmware},
                       "rtc\r3\r", 60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\r\nVX/C5L CPU Board Sample Program. Ver.0.81\r\n"));
  EXPECT_THAT(r.out, HasSubstr("SAMPLE> rtc\r\n"));
  EXPECT_THAT(r.out, HasSubstr("RTC SAMPLE> 3\r\n"));
  // The clock starts at 23:59:50 and the run lasts 3 s, so the tens of the seconds stay 5.
  EXPECT_THAT(r.out, HasSubstr("Wed. Dec. 31, 2014 at 23:59:5"));
  EXPECT_THAT(r.err, HasSubstr("time limit"));
}

TEST(CliConsole, DeepStandbySaysWhenItWakesAndSkipsAhead) {
  // The alarm is set for 07:00 and the clock starts at 06:59:50, so the wake-up falls about 10 s
  // into the run and leaves the rest of the 20 s for the report.
  auto r = run_process({kEmu, "--clock", "virtual", "--rtc", "2014-12-31T06:59:50", "--standby",
                        "skip", "--time-limit", "20", kFirmware},
                       "rtc\r6\r7\r0\r", 60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("deep standby at RTC 2014-12-31T06:59:5"));
  EXPECT_THAT(r.err, HasSubstr("the RTC alarm wakes the board at 07:00:00"));
  EXPECT_THAT(r.err, HasSubstr("woken by the RTC alarm at RTC 2014-12-31T07:00:00"));
  EXPECT_THAT(r.out, HasSubstr("Deep standby mode canceled at..\r\n"
                               "------------------------------\r\n"
                               "Wed. Dec. 31, 2014 at 07:00:00\r\n"));
}

TEST(CliFiles, TraceVcdAndBatteryFile) {
  fs::path dir = temp_dir();
  fs::path trace = dir / "trace.txt", vcd = dir / "led.vcd", battery = dir / "board.rtc";
  // Midnight comes 2.0 s into a run of 2.2 s, so the battery file is written with the clock
  // already in 2015.
  auto first = run_process({kEmu, "--clock", "virtual", "--rtc", "2014-12-31T23:59:58",
                            "--rtc-file", battery.string(), "--trace", trace.string(), "--vcd",
                            vcd.string(), "--time-limit", "2.2", kFirmware},
                           "rtc\r4\r", 60);
  ASSERT_EQ(first.status, 0) << first.err;

  std::string t = slurp(trace);
  // The clock set-up's first store, and the LED's port register toggled by the heartbeat.
  EXPECT_TRUE(std::regex_search(t, std::regex(R"(0x[0-9a-f]{8} \S+ +W32 0x3fffff80 0x00000001)")))
      << t.substr(0, 2000);
  EXPECT_THAT(t, HasSubstr("0xfcfe3010"));

  // Each time stamp in a VCD file starts with '#', so counting that character counts the recorded
  // moments.
  std::string v = slurp(vcd);
  EXPECT_THAT(v, HasSubstr("$timescale 1ns $end"));
  // 2.2 s of virtual time: the LED lit near 0.5 s after the timer started, dark again 0.5 s later.
  EXPECT_GE(std::count(v.begin(), v.end(), '#'), 4) << v;

  ASSERT_TRUE(fs::exists(battery));
  // A second run finds the RTC as the battery kept it: still counting, past the new year.
  auto second = run_process({kEmu, "--clock", "virtual", "--rtc", "zero", "--rtc-file",
                             battery.string(), "--time-limit", "2", kFirmware},
                            "rtc\r3\r", 60);
  ASSERT_EQ(second.status, 0) << second.err;
  // This run was started with --rtc zero, so a date in 2015 can only come from the battery file,
  // which must win over the option.
  EXPECT_THAT(second.out, HasSubstr("Thu. Jan.  1, 2015 at 00:00:"));
}

TEST(CliFiles, BadBatteryFileIsRefusedInOneLine) {
  fs::path dir = temp_dir();
  std::ofstream(dir / "bad.rtc") << "this is no battery\n";
  auto r = run_process({kEmu, "--clock", "virtual", "--time-limit", "0.1", "--rtc-file",
                        (dir / "bad.rtc").string(), kFirmware});
  // A bad battery file has the status of a bad command line, 2, not the 5 of a bad firmware image.
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("bad.rtc"));
  EXPECT_THAT(r.err, Not(HasSubstr("\n\n")));
}

}  // namespace
}  // namespace vxc5l
