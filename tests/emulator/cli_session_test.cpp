// vxc5l-emu sessions as a user has them: a --script, the TCP console with its
// clients, the pseudo-terminal with a terminal program, stdin from a pipe.
// Nothing here waits on the host's timing: sessions run in virtual time, or
// the test reads until a text appears (the time-outs only bound a failure).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace vxc5l {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using test::free_loopback_port;
using test::run_process;
using test::spawn_interactive;
using test::spawn_process;

// Program under test. Script sessions and the refusals run it to completion with run_process and
// check status and output afterwards. The TCP, pty and terminal tests keep it running beside a
// client, wait for a text before each step that depends on it, and end it with a signal or the
// quit key. That waiting is what orders the two processes, so a step moved ahead of its wait
// becomes a race.
const std::string kEmu = VXC5L_EMU_EXE;
const std::string kFirmware = VXC5L_FIRMWARE_ELF;
const std::string kBanner = "VX/C5L CPU Board Sample Program. Ver.0.81";

// Sets the time item by item, shows it, sleeps in deep standby until the
// alarm (the wait skipped) and checks the wake report. `shown` is what
// command 3 must show.
std::string standby_script(const std::string& shown) {
  return "# set the time, show it, a deep standby cycle, the wake report\n"
         "expect \"SAMPLE> \" 1s\n"
         "send \"rtc\\r\"\n"
         "expect \"RTC SAMPLE> \" 1s\n"
         "send \"2\\r\"\n"
         "expect \"Sat=6) : \" 1s\n"
         "send \"3\\r12\\r31\\r2014\\r6\\r59\\r50\\r\"\n"
         "expect \"RTC time counter setting complete.\\r\\n\" 1s\n"
         "expect \"RTC SAMPLE> \" 1s\n"
         "send \"4\\r3\\r\"\n"
         "expect \"" + shown + "\" 1s\n"     // line 11
         "expect \"RTC SAMPLE> \" 1s\n"
         "send \"6\\r7\\r0\\r\"\n"
         "expect \"Deep standby mode canceled at..\\r\\n"
         "------------------------------\\r\\n"
         "Wed. Dec. 31, 2014 at 07:00:00\\r\\n\" 20s\n"
         "expect \"SAMPLE> \" 1s\n";
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& text) {
  fs::path p = dir / name;
  // Opening truncates a file of the same name, so a test may reuse one name for several scripts.
  // The stream closes at the end of the statement, before the emulator reads it.
  std::ofstream(p) << text;
  return p;
}

TEST(CliScript, ADeepStandbyCycleAndTheStepThatFails) {
  fs::path dir = test::test_temp_dir("vxc5l-script");
  // The text stops after the tens of the seconds, so a display from 06:59:50 to 06:59:59 matches.
  fs::path good = write_script(dir, "good.txt", standby_script("Wed. Dec. 31, 2014 at 06:59:5"));
  auto ok = run_process({kEmu, "--rtc", "zero", "--script", good.string(), kFirmware}, "", 60);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("Deep standby mode will be canceled at 07:00:00."));
  EXPECT_THAT(ok.err, HasSubstr("skipping ahead"));

  // The clock shows 2014 at that step, so this text cannot appear and the script has to fail
  // there.
  fs::path wrong = write_script(dir, "wrong.txt", standby_script("Thu. Jan.  1, 2015"));
  auto bad = run_process({kEmu, "--rtc", "zero", "--script", wrong.string(), kFirmware}, "", 60);
  EXPECT_EQ(bad.status, 6) << bad.err;
  EXPECT_THAT(bad.err, HasSubstr("wrong.txt:11: expect \"Thu. Jan.  1, 2015\" 1s: not seen within 1 s"));
  // What the console showed instead.
  EXPECT_THAT(bad.err, HasSubstr("Wed. Dec. 31, 2014 at 06:59:5"));
  // A failed step ends the script, so command 6 after it is never sent and the board never enters
  // standby.
  EXPECT_THAT(bad.out, Not(HasSubstr("Transit to deep standby")));
}

TEST(CliScript, TheRunMustEndWithTheExpectedStatus) {
  fs::path dir = test::test_temp_dir("vxc5l-script");
  const std::string steps = "expect \"SAMPLE> \" 1s\nsend \"rtc\\r\"\nexit ";
  struct Case {
    std::string exit;
    int status;
  };
  // The time limit ends the run with status 0. "exit 0" expects that and passes; "exit 3" does not
  // get its status, which counts as a failed script, 6.
  for (const Case& c : {Case{"0", 0}, Case{"3", 6}}) {
    fs::path s = write_script(dir, "exit" + c.exit + ".txt", steps + c.exit + "\n");
    auto r = run_process({kEmu, "--time-limit", "0.5", "--script", s.string(), kFirmware}, "", 60);
    EXPECT_EQ(r.status, c.status) << c.exit << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr("RTC SAMPLE> "));
  }
}

TEST(CliScript, RepeatedSendsAndAnswers) {
  fs::path dir = test::test_temp_dir("vxc5l-script");
  struct Case {
    std::string name, steps;
    int status;
    std::size_t prompts;
    std::string says;
  };
  // Five Enters after the first prompt give 1 + 5 = 6 prompts, whether sent at once or one per
  // prompt. The wait in the first case gives the board time to answer before the script ends. In
  // the last, the \n before SAMPLE keeps "RTC SAMPLE> " from matching, so after the first "rtc"
  // the second answer waits in vain and just one plain prompt was printed.
  const std::vector<Case> cases = {
      {"typed ahead", "expect \"SAMPLE> \" 1s\nsend \"\\r\" x5\nwait 100ms\n", 0, 6, ""},
      {"each after its prompt", "answer \"SAMPLE> \" \"\\r\" x5 1s\nexpect \"SAMPLE> \" 1s\n", 0, 6, ""},
      {"a prompt that stops coming",
       "answer \"\\nSAMPLE> \" \"rtc\\r\" x3 1s\n", 6, 1, "(answer 2 of 3): not seen within 1 s"},
  };
  for (const auto& c : cases) {
    fs::path s = write_script(dir, "repeat.txt", c.steps);
    auto r = run_process({kEmu, "--script", s.string(), kFirmware}, "", 60);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    std::size_t prompts = 0;
    // "SAMPLE> " is also found inside "RTC SAMPLE> ", so a match with "RTC " right before it is
    // not counted. The test for at < 4 comes first because at - 4 would wrap around at the start
    // of the output and make compare throw.
    for (auto at = r.out.find("SAMPLE> "); at != std::string::npos; at = r.out.find("SAMPLE> ", at + 1))
      if (at < 4 || r.out.compare(at - 4, 4, "RTC ") != 0) ++prompts;
    EXPECT_EQ(prompts, c.prompts) << c.name << ": " << r.out;
    if (!c.says.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.says)) << c.name;
    }
  }
}

TEST(CliScript, BadScriptsAndConsolesAreRefusedBeforeAnythingStarts) {
  fs::path dir = test::test_temp_dir("vxc5l-script");
  const std::uint16_t busy_port = free_loopback_port();
  // Something already listens on this one.
  auto holder = spawn_process({kEmu, "--serial", "tcp:" + std::to_string(busy_port), kFirmware});
  // Only after this message is the port certain to be taken. Without the wait, the "port in use"
  // case could win the race and start normally. `holder` has to stay alive through the loop below.
  ASSERT_FALSE(holder.read_stderr_until(std::regex("waiting for a console client"), 20).empty())
      << holder.err_so_far();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string says;
  };
  // Writes the script at once and returns the arguments that name it. Each case uses its own file
  // name, since the expected messages begin with file and line.
  auto script = [&](const std::string& name, const std::string& text) {
    return std::vector<std::string>{"--script", write_script(dir, name, text).string()};
  };
  const std::vector<Case> cases = {
      {"unknown step", script("unknown.txt", "expect \"x\" 1s\ntype \"rtc\"\n"), "unknown.txt:2: unknown step 'type'"},
      {"bad timeout", script("timeout.txt", "expect \"SAMPLE> \" soon\n"), "timeout.txt:1:"},
      {"zero timeout", script("zero.txt", "wait 0s\n"), "zero.txt:1: bad duration"},
      {"unterminated text", script("quote.txt", "send \"rtc\n"), "quote.txt:1: the text has no closing quote"},
      {"step after exit", script("after.txt", "exit 0\nwait 1s\n"), "after.txt:2:"},
      {"bad repeat", script("repeat.txt", "send \"\\r\" x0\n"), "repeat.txt:1: a repeat is"},
      {"missing file", {"--script", (dir / "missing.txt").string()}, "missing.txt"},
      {"a directory", {"--script", dir.string()}, "not a regular file"},
      {"malformed --serial", {"--serial", "tcp:80,sometimes"}, "--serial"},
      {"port in use", {"--serial", "tcp:" + std::to_string(busy_port)}, "Address already in use"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kEmu};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A good image comes last in each command line, so the refusal can only be about the option
    // under test.
    argv.push_back(kFirmware);
    auto r = run_process(argv, "", 20);
    // 2 means refused before the start; a script that ran and failed gives 6 instead.
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    // Any console output, the boot banner for one, would mean that the board had started.
    EXPECT_EQ(r.out, "") << c.name << ": the board ran";
  }
}

// socat as the user's terminal program on the TCP console.
test::Process tcp_terminal(std::uint16_t port) {
  // With -t 0.5, socat stays up to half a second after one side ends to pass on what the other
  // still sends, then exits. This is why closing its stdin is enough to make a client leave.
  return spawn_interactive({"socat", "-t", "0.5", "-", "TCP:127.0.0.1:" + std::to_string(port)});
}

TEST(CliTcp, TheFirstClientSeesTheBannerHoweverLateItComes) {
  for (bool nowait : {false, true}) {
    SCOPED_TRACE(nowait ? "tcp:PORT,nowait" : "tcp:PORT");
    const std::uint16_t port = free_loopback_port();
    std::string serial = "tcp:" + std::to_string(port) + (nowait ? ",nowait" : "");
    auto emu = spawn_process({kEmu, "--serial", serial, "--rtc", "2014-12-31T23:59:58", kFirmware});
    ASSERT_FALSE(emu.read_stderr_until(std::regex("console on 127"), 20).empty()) << emu.err_so_far();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // a user who connects late
    auto term = tcp_terminal(port);
    // Nothing has been typed yet, so the banner can only be the one from boot, which must not be
    // lost to the second of delay.
    ASSERT_TRUE(term.read_until(kBanner, 20)) << term.out_so_far();
    ASSERT_TRUE(term.read_until("SAMPLE> ", 20)) << term.out_so_far();
    term.write_stdin("rtc\r3\r");
    EXPECT_TRUE(term.read_until("RTC SAMPLE> 3\r\n", 20)) << term.out_so_far();
    // No clock mode is given, so the session runs in real time from two seconds before the new
    // year and may show 2014 or 2015. The text stops where both still agree.
    EXPECT_TRUE(term.read_until(", 201", 20)) << term.out_so_far();
    emu.signal(SIGTERM);
    EXPECT_EQ(emu.wait(20), 0) << emu.err_so_far();
    // One comparison covers both modes: the waiting message must appear without nowait and must be
    // absent with it.
    EXPECT_EQ(emu.err_so_far().find("waiting for a console client") != std::string::npos, !nowait)
        << emu.err_so_far();
  }
}

TEST(CliTcp, OneClientAtATimeAndWhatALeavingClientTypedIsDropped) {
  const std::uint16_t port = free_loopback_port();
  auto emu = spawn_process({kEmu, "--serial", "tcp:" + std::to_string(port), kFirmware});
  ASSERT_FALSE(emu.read_stderr_until(std::regex("waiting for a console client"), 20).empty());
  auto first = tcp_terminal(port);
  // The prompt proves that this client holds the console before the second one connects.
  ASSERT_TRUE(first.read_until("SAMPLE> ", 20)) << first.out_so_far();

  // A second client is told, and closed.
  auto second = tcp_terminal(port);
  EXPECT_TRUE(second.read_until("the console is in use by another client", 20)) << second.out_so_far();
  EXPECT_EQ(second.wait(20), 0);

  // The first pastes far more than the board takes at once, ends with half a
  // line and leaves.
  first.write_stdin("rtc\r" + std::string(256 * 1024, 'x'));
  first.close_stdin();
  EXPECT_EQ(first.wait(20), 0);
  // Until the emulator has noticed the departure, a new client could still be turned away as the
  // second one was.
  ASSERT_FALSE(emu.read_stderr_until(std::regex("console client left"), 20).empty());

  // The next client's session starts clean: its Enter ends the half line the
  // board had taken (at most 255 characters are kept of it) and gets the
  // prompt without the rest of the paste before it.
  auto third = tcp_terminal(port);
  third.write_stdin("\r");
  // The RTC prompt shows that the first client's finished "rtc" line was carried out and only the
  // rest was dropped.
  ASSERT_TRUE(third.read_until("RTC SAMPLE> ", 20)) << third.unread();
  const std::string seen = third.out_so_far();
  // The bound lies far above the 255 characters the board may hold and echo, and far below the
  // 262144 pasted.
  EXPECT_LT(std::count(seen.begin(), seen.end(), 'x'), 4096) << "the paste went on in the next session";
  third.write_stdin("3\r");
  // Command 3 is answered by its report, so no x's were left in front of it on the line.
  EXPECT_TRUE(third.read_until("3\r\n\r\n------------------------------\r\n", 20)) << third.unread();
  emu.signal(SIGTERM);
  EXPECT_EQ(emu.wait(20), 0) << emu.err_so_far();
}

TEST(CliPty, ATerminalProgramOnThePseudoTerminal) {
  auto emu = spawn_process({kEmu, "--serial", "pty", "--rtc", "2024-02-28T23:59:58", kFirmware});
  // The result is used as the path itself, so the regex group must enclose the device name and
  // nothing more.
  std::string path = emu.read_stderr_until(std::regex("console on (/dev/pts/[0-9]+)"), 20);
  ASSERT_FALSE(path.empty()) << emu.err_so_far();
  // socat stands in for picocom: raw line, no local echo, Enter sends CR.
  auto term = spawn_interactive({"socat", "-t", "0.5", "-", path + ",raw,echo=0"});
  EXPECT_FALSE(emu.read_stderr_until(std::regex("a terminal opened /dev/pts/"), 20).empty())
      << emu.err_so_far();
  // Enter brings a fresh prompt, so the test does not depend on what was printed before the
  // terminal was opened.
  term.write_stdin("\r");
  ASSERT_TRUE(term.read_until("SAMPLE> ", 20)) << term.out_so_far();
  term.write_stdin("rtc\r3\r");
  EXPECT_TRUE(term.read_until("RTC SAMPLE> 3\r\n", 20)) << term.out_so_far();
  // 2024 is a leap year and the clock starts two seconds before midnight, so the date is Feb. 28
  // or Feb. 29; the text matches both.
  EXPECT_TRUE(term.read_until("Feb. 2", 20)) << term.out_so_far();
  term.close_stdin();
  EXPECT_EQ(term.wait(20), 0);
  EXPECT_FALSE(emu.read_stderr_until(std::regex("the terminal on /dev/pts/[0-9]+ closed"), 20).empty())
      << emu.err_so_far();
  emu.signal(SIGTERM);
  EXPECT_EQ(emu.wait(20), 0) << emu.err_so_far();
}

TEST(CliStdio, FromAPipeEveryByteReachesTheBoard) {
  // Ctrl-] and Ctrl-T are only keys at a terminal; from a pipe they are data,
  // and what follows them still arrives.
  auto r = run_process({kEmu, "--clock", "virtual", "--rtc", "2014-12-31T23:59:50", "--time-limit",
                        "3", kFirmware},
                       "rtc\r\x1d\x14\r3\r", 60);
  EXPECT_EQ(r.status, 0) << r.err;
  // The two control bytes and their Enter leave an empty line at the first prompt. The 3 after it
  // shows that Ctrl-] (0x1d) did not end the session.
  EXPECT_THAT(r.out, HasSubstr("RTC SAMPLE> \r\nRTC SAMPLE> 3\r\n"));
  EXPECT_THAT(r.out, HasSubstr("Wed. Dec. 31, 2014 at 23:59:5"));
  // The run ended at its limit and not at the end of the piped input.
  EXPECT_THAT(r.err, HasSubstr("time limit"));
}

// The emulator on a pseudo-terminal as its controlling user's terminal would
// be: stdin, stdout and stderr on the slave side; the test types on the master.
class OnTerminal {
 public:
  // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps the pair from becoming
  // the test's controlling terminal, and O_CLOEXEC keeps these descriptors out of programs it
  // starts.
  OnTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master_);
    unlockpt(master_);
    // Held open for the object's whole life, so the mode can still be read after the emulator has
    // exited.
    slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~OnTerminal() {
    ::close(slave_);
    ::close(master_);
  }
  int slave() const { return slave_; }
  // A new pseudo-terminal has line editing and echo on, and raw mode turns both off. A failed
  // tcgetattr gives false, as raw mode does.
  bool canonical() const {
    termios t{};
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
  }
  void type(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }
  // Reads the terminal's screen until `needle` shows (or `timeout_s` passes).
  bool until(const std::string& needle, int timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    // Searches everything received since the terminal was made and consumes nothing, so a text
    // that is already on the screen returns true at once.
    while (screen_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{master_, POLLIN, 0};
      // Waits at most 50 ms at a time, so the deadline is checked even when the emulator prints
      // nothing.
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) screen_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  const std::string& screen() const { return screen_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string screen_;
};

TEST(CliStdio, TheTerminalGetsItsModeBackOnEveryWayOut) {
  struct Case {
    std::string name;
    std::function<void(OnTerminal&, test::Process&)> leave;
    int status;
  };
  // For the crash, the expected status is the shell's form for death by a signal, 128 + 11 = 139
  // on Linux. The other ways out are orderly and give 0.
  const std::vector<Case> cases = {
      {"the quit key", [](OnTerminal& t, test::Process&) { t.type("\x1d"); }, 0},
      {"SIGTERM", [](OnTerminal&, test::Process& p) { p.signal(SIGTERM); }, 0},
      {"SIGINT", [](OnTerminal&, test::Process& p) { p.signal(SIGINT); }, 0},
      {"SIGHUP", [](OnTerminal&, test::Process& p) { p.signal(SIGHUP); }, 0},
      {"a crash", [](OnTerminal&, test::Process& p) { p.signal(SIGSEGV); }, 128 + SIGSEGV},
  };
  for (const auto& c : cases) {
    // Each case gets a new terminal, so a mode left wrong by one cannot affect the next.
    OnTerminal term;
    // Without this starting point the final check would prove nothing.
    ASSERT_TRUE(term.canonical());
    auto emu = test::spawn_on({kEmu, "--led", "off", "--rtc", "2014-12-31T23:59:50", kFirmware},
                              term.slave(), term.slave(), term.slave());
    ASSERT_TRUE(term.until("SAMPLE> ", 20)) << c.name << ": " << term.screen();
    EXPECT_FALSE(term.canonical()) << c.name << ": the console is not raw";
    // At a terminal the keys act: Backspace's DEL erases, Ctrl-T is no data.
    term.type("rtx\x7f" "c\x14\r3\r");
    // The DEL turns "rtx" into "rt" and the c makes it "rtc". With Ctrl-T taken out, Enter and 3
    // then show the clock, so this date appears only if both keys were handled.
    EXPECT_TRUE(term.until("Wed. Dec. 31, 2014 at 23:59:5", 20)) << c.name << ": " << term.screen();
    EXPECT_TRUE(term.until("Ctrl-T skips ahead only in deep standby", 20)) << c.name;
    c.leave(term, emu);
    // The exit must come first: until then the emulator may still be restoring the mode that is
    // checked next.
    EXPECT_EQ(emu.wait(20), c.status) << c.name << ": " << term.screen();
    EXPECT_TRUE(term.canonical()) << c.name << ": the terminal was left raw";
  }
}

}  // namespace
}  // namespace vxc5l
