// --record and --replay as a user runs them: a realtime session typed through
// a pseudo-terminal, replayed byte for byte in both clock modes; recordings
// that are not this image's, damaged or cut short.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace vxc5l {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::run_process;
using test::spawn_process;

const std::string kEmu = VXC5L_EMU_EXE;
const std::string kFirmware = VXC5L_FIRMWARE_ELF;
// The operator's pause between the board's answer and the next key.
constexpr useconds_t kPauseUs = 100000;

fs::path temp_dir() {
  fs::path dir = fs::temp_directory_path() /
                 ("vxc5l-replay-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(dir);
  return dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// An operator at a terminal program (socat): waits for the board's `answer`,
// pauses, then types `keys`; the board waits idle for every input. False when
// the answer does not come.
bool type_after(test::Process& term, const std::string& answer, const std::string& keys) {
  if (!term.read_until(answer, 30)) return false;
  ::usleep(kPauseUs);
  term.write_stdin(keys);
  return true;
}

struct Replayed {
  test::ProcessResult run;
  std::string trace, vcd;
};

Replayed replay(const fs::path& dir, const fs::path& recording, const std::string& clock,
                const std::string& tag, const std::string& image = kFirmware) {
  const fs::path trace = dir / ("trace-" + tag), vcd = dir / ("vcd-" + tag);
  Replayed r;
  r.run = run_process({kEmu, "--clock", clock, "--led", "off", "--trace", trace.string(), "--vcd",
                       vcd.string(), "--replay", recording.string(), image},
                      "", 120);
  r.trace = slurp(trace);
  r.vcd = slurp(vcd);
  return r;
}

// A virtual-clock run with input on a pipe, recorded; returns its console output.
std::string record_virtual(const fs::path& recording, const std::string& input,
                           const std::string& seconds) {
  auto r = run_process({kEmu, "--clock", "virtual", "--rtc", "2014-12-31T06:59:00", "--led", "off",
                        "--time-limit", seconds, "--record", recording.string(), kFirmware},
                       input, 60);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The session of a person at a terminal: set the time, show it, a deep
// standby cycle with the wait skipped, a reception error that halts the
// board; then the emulator is stopped. Replayed three times, twice in virtual
// time and once in realtime, it gives the same console bytes, trace and VCD.
TEST(ReplayCommand, ARealtimePtySessionReplaysByteForByte) {
  const fs::path dir = temp_dir();
  const fs::path rec = dir / "session.rec", trace = dir / "trace-live", vcd = dir / "vcd-live";
  auto emu = spawn_process({kEmu, "--serial", "pty", "--clock", "realtime", "--rtc",
                            "2014-12-31T06:00:00", "--standby", "skip", "--led", "off", "--trace",
                            trace.string(), "--vcd", vcd.string(), "--record", rec.string(),
                            "--time-limit", "60", kFirmware});
  const std::string pty = emu.read_stderr_until(std::regex("console on (/dev/pts/[0-9]+)"), 10);
  ASSERT_FALSE(pty.empty()) << emu.err_so_far();
  auto term = test::spawn_interactive({"socat", "-t", "0.5", "-", pty + ",raw,echo=0"});
  const auto after = [&](const std::string& answer, const std::string& keys) {
    return type_after(term, answer, keys);
  };
  ASSERT_TRUE(after("SAMPLE> ", "rtc\r")) << term.out_so_far();
  ASSERT_TRUE(after("RTC SAMPLE> ", "2\r")) << term.out_so_far();
  ASSERT_TRUE(after("Day of week (Sun=0/Mon=1/Tue=2/Wed=3/Thu=4/Fri=5/Sat=6) : ",
                    "-1\r-1\r-1\r-1\r6\r59\r50\r"))
      << term.out_so_far();
  ASSERT_TRUE(after("RTC SAMPLE> ", "3\r")) << term.out_so_far();
  ASSERT_TRUE(after("RTC SAMPLE> ", "6\r")) << term.out_so_far();
  ASSERT_TRUE(after("Hour (0 - 23) : ", "7\r")) << term.out_so_far();
  ASSERT_TRUE(after("Minute (0 - 59) : ", "0\r")) << term.out_so_far();
  ASSERT_TRUE(term.read_until("Deep standby mode canceled at..\r\n", 30)) << term.out_so_far();
  ASSERT_TRUE(after("SAMPLE> ", "rtc\r")) << term.out_so_far();
  // SIGUSR1 sends a character with a framing error, which the firmware finds
  // with the next one; the recording says when the line took it.
  ASSERT_TRUE(term.read_until("RTC SAMPLE> ", 30)) << term.out_so_far();
  ::usleep(kPauseUs);
  emu.signal(SIGUSR1);
  for (int i = 0; i < 1000 && slurp(rec).find("\nerror ") == std::string::npos; ++i)
    ::usleep(10000);
  ::usleep(kPauseUs);
  term.write_stdin("x");
  ASSERT_TRUE(term.read_until("error: gets error\r\n", 30)) << term.out_so_far();
  ::usleep(kPauseUs);
  emu.signal(SIGTERM);
  ASSERT_EQ(emu.wait(30), 0) << emu.err_so_far();
  term.close_stdin();
  EXPECT_EQ(term.wait(30), 0);
  const std::string typed = term.out_so_far();
  EXPECT_THAT(typed, HasSubstr("Wed. Dec. 31, 2014 at 06:59:5"));
  EXPECT_THAT(typed, HasSubstr("Deep standby mode canceled at..\r\n"));
  EXPECT_THAT(typed, EndsWith("RTC SAMPLE> xerror: gets error\r\n"));
  EXPECT_THAT(emu.err_so_far(), HasSubstr("skipping ahead"));
  const std::string live_trace = slurp(trace), live_vcd = slurp(vcd);
  ASSERT_FALSE(live_trace.empty());

  const std::string recording = slurp(rec);
  EXPECT_THAT(recording, StartsWith("vxc5l-recording 1 *"));
  EXPECT_THAT(recording, HasSubstr("\nerror "));
  EXPECT_TRUE(std::regex_search(recording, std::regex("\nend [0-9]+ [0-9]+ 0 \\*[0-9a-f]{8}\n$")));

  int n = 0;
  for (const char* clock : {"virtual", "virtual", "realtime"}) {
    SCOPED_TRACE(std::string(clock) + " replay " + std::to_string(++n));
    const Replayed again = replay(dir, rec, clock, std::to_string(n));
    EXPECT_EQ(again.run.status, 0) << again.run.err;
    EXPECT_THAT(again.run.err, HasSubstr("end of the recording at"));
    EXPECT_THAT(again.run.err, Not(HasSubstr("left the recorded run")));
    EXPECT_TRUE(again.run.out == typed) << "console output differs";
    EXPECT_TRUE(again.trace == live_trace) << "trace differs";
    EXPECT_TRUE(again.vcd == live_vcd) << "VCD differs";
  }
  fs::remove_all(dir);
}

// Refused in one line, exit status 5, before the board runs (it prints nothing).
TEST(ReplayCommand, RefusesWhatIsNotARecordingOfThisImage) {
  const fs::path dir = temp_dir();
  const fs::path rec = dir / "good.rec";
  record_virtual(rec, "help\r", "0.5");
  const std::string good = slurp(rec);
  ASSERT_THAT(good, HasSubstr("\ninput "));

  // A copy of the image with one byte of its code changed, and one with its
  // debug information stripped, which loads the same bytes.
  const fs::path changed = dir / "changed.elf", stripped = dir / "stripped.elf";
  std::string elf = slurp(kFirmware);
  std::uint32_t phoff = 0, offset = 0, filesz = 0;
  std::memcpy(&phoff, elf.data() + 0x1C, 4);
  for (int i = 0; filesz < 0x1000; ++i) {  // the first loaded segment of some size
    std::memcpy(&offset, elf.data() + phoff + 32 * i + 4, 4);
    std::memcpy(&filesz, elf.data() + phoff + 32 * i + 16, 4);
  }
  elf[offset + 0x800] = static_cast<char>(elf[offset + 0x800] ^ 0x10);
  spit(changed, elf);
  ASSERT_EQ(run_process({"arm-none-eabi-strip", "-g", "-o", stripped.string(), kFirmware}).status, 0);

  struct Case {
    const char* name;
    std::string recording;
    std::string image;
    const char* says;
  };
  std::string edited = good;
  edited[good.find("input ") + 8] ^= 1;  // a digit of the time of the input
  std::string edited_check = good;
  edited_check[good.find(" *", good.find("image ")) + 3] ^= 1;
  std::string other_version = good;
  other_version[16] = '2';
  const Case cases[] = {
      {"one byte of an input changed", edited, kFirmware, "fails its check"},
      {"one byte of a check changed", edited_check, kFirmware, "fails its check"},
      {"the image itself", slurp(kFirmware), kFirmware, "not a recording"},
      {"an empty file", "", kFirmware, "not a recording"},
      {"another version", other_version, kFirmware, "version 2"},
      {"another image", good, changed.string(), "recorded with another image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "case.rec";
    spit(file, c.recording);
    auto r = run_process({kEmu, "--clock", "virtual", "--replay", file.string(), c.image}, "", 30);
    EXPECT_EQ(r.status, 5);
    EXPECT_THAT(r.err, StartsWith("vxc5l-emu: cannot replay " + file.string() + ": "));
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }

  // Not even a file: refused before it is read.
  for (const std::string& what : {std::string("/dev/zero"), dir.string()}) {
    auto r = run_process({kEmu, "--clock", "virtual", "--replay", what, kFirmware}, "", 30);
    EXPECT_EQ(r.status, 5) << what;
    EXPECT_THAT(r.err, HasSubstr("not a regular file")) << what;
  }

  // The stripped image loads the same bytes: its recording is its own.
  const Replayed same = replay(dir, rec, "virtual", "stripped", stripped.string());
  EXPECT_EQ(same.run.status, 0) << same.run.err;
  EXPECT_THAT(same.run.out, HasSubstr("SAMPLE> help"));

  auto both = run_process({kEmu, "--record", (dir / "x").string(), "--replay", rec.string(), kFirmware});
  EXPECT_EQ(both.status, 2) << both.err;
  // A recording that cannot be written is said at once, and nothing runs.
  auto full = run_process({kEmu, "--clock", "virtual", "--time-limit", "1", "--record", "/dev/full",
                           kFirmware});
  EXPECT_NE(full.status, 0);
  EXPECT_THAT(full.err, HasSubstr("cannot write the recording /dev/full"));
  EXPECT_EQ(full.out, "");
  fs::remove_all(dir);
}

// A recording whose run was killed, or cut anywhere, replays as far as its
// last complete line and says so.
TEST(ReplayCommand, ACutRecordingReplaysToItsLastCompleteLine) {
  const fs::path dir = temp_dir();
  const fs::path rec = dir / "whole.rec", cut = dir / "cut.rec";
  // Typed in three goes, so that the recording has an input line for each.
  auto typed = run_process(
      {"sh", "-c",
       "(printf 'help\\r'; sleep 0.4; printf 'rtc\\r'; sleep 0.4; printf '3\\r'; sleep 0.4) | " +
           kEmu + " --clock realtime --rtc 2014-12-31T06:59:00 --led off --time-limit 1.5 --record " +
           rec.string() + " " + kFirmware},
      "", 60);
  ASSERT_EQ(typed.status, 0) << typed.err;
  const std::string whole_out = typed.out;
  const std::string whole = slurp(rec);
  // Cut in the middle of the line of the last input ("3\r"): the replay stops
  // at the one before, where the board takes "rtc\r".
  const std::size_t last_input = whole.rfind("\ninput ");
  ASSERT_NE(last_input, std::string::npos);
  spit(cut, whole.substr(0, last_input + 12));

  const Replayed r = replay(dir, cut, "virtual", "cut");
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_THAT(r.run.err, HasSubstr("was cut short: replaying to its last complete line"));
  EXPECT_THAT(r.run.out, HasSubstr("SAMPLE> help"));
  EXPECT_THAT(r.run.out, Not(HasSubstr("RTC SAMPLE> 3")));
  EXPECT_THAT(whole_out, HasSubstr("RTC SAMPLE> 3"));
  EXPECT_THAT(whole_out, StartsWith(r.run.out));

  // A run that is killed leaves complete lines only.
  const fs::path killed = dir / "killed.rec";
  auto emu = spawn_process({kEmu, "--clock", "realtime", "--serial", "pty", "--led", "off",
                            "--record", killed.string(), kFirmware});
  ASSERT_FALSE(emu.read_stderr_until(std::regex("console on (/dev/pts/[0-9]+)"), 10).empty());
  for (int i = 0; i < 100 && slurp(killed).find("\nmark ") == std::string::npos; ++i) ::usleep(20000);
  ::kill(emu.pid(), SIGKILL);
  emu.wait(10);
  const Replayed k = replay(dir, killed, "virtual", "killed");
  EXPECT_EQ(k.run.status, 0) << k.run.err;
  EXPECT_THAT(k.run.err, HasSubstr("was cut short"));
  EXPECT_THAT(k.run.out, HasSubstr("SAMPLE> "));
  fs::remove_all(dir);
}

// Ctrl-T at a terminal skips the wait of deep standby; the skip is recorded and
// the replay gives the board's same bytes (socat gives the emulator a terminal).
TEST(ReplayCommand, ASkipOfDeepStandbyAtTheTerminalIsRecorded) {
  const fs::path dir = temp_dir();
  const fs::path rec = dir / "skip.rec", script = dir / "emu.sh";
  spit(script, "#!/bin/sh\nexec " + kEmu +
                   " --clock realtime --standby wait --rtc 2014-12-31T06:59:50 --led off"
                   " --time-limit 60 --record " + rec.string() + " " + kFirmware + "\n");
  fs::permissions(script, fs::perms::owner_all);
  auto term = test::spawn_interactive(
      {"socat", "-t", "0.5", "-", "EXEC:" + script.string() + ",pty,raw,echo=0,stderr"});
  ASSERT_TRUE(type_after(term, "SAMPLE> ", "rtc\r")) << term.out_so_far();
  ASSERT_TRUE(type_after(term, "RTC SAMPLE> ", "6\r")) << term.out_so_far();
  ASSERT_TRUE(type_after(term, "Hour (0 - 23) : ", "7\r")) << term.out_so_far();
  ASSERT_TRUE(type_after(term, "Minute (0 - 59) : ", "0\r")) << term.out_so_far();
  ASSERT_TRUE(type_after(term, "Ctrl-T skips ahead", "\024")) << term.out_so_far();
  ASSERT_TRUE(term.read_until("Deep standby mode canceled at..", 30)) << term.out_so_far();
  ASSERT_TRUE(type_after(term, "SAMPLE> ", "\035")) << term.out_so_far();
  // Ctrl-] ends the emulator, and socat with it.
  ASSERT_EQ(term.wait(30), 0) << term.out_so_far();
  term.close_stdin();
  const std::string typed = term.out_so_far();
  // The terminal shows the emulator's notices among the board's bytes.
  const std::string board_bytes =
      std::regex_replace(typed, std::regex("\\[vxc5l-emu\\][^\r\n]*\r\n"), "");
  EXPECT_THAT(board_bytes, HasSubstr("Deep standby mode canceled at.."));
  const std::string recording = slurp(rec);
  EXPECT_TRUE(std::regex_search(recording, std::regex("\nskip [0-9]+ [0-9]+ \\*")));
  const Replayed again = replay(dir, rec, "virtual", "skip");
  EXPECT_EQ(again.run.status, 0) << again.run.err;
  EXPECT_TRUE(again.run.out == board_bytes) << again.run.out << "\n---\n" << board_bytes;
  fs::remove_all(dir);
}

// With --replay-live the board goes on after the recording, and what the
// user typed meanwhile reaches it then.
TEST(ReplayCommand, ReplayLiveHandsTheConsoleToTheUser) {
  const fs::path dir = temp_dir();
  const fs::path rec = dir / "s.rec";
  const std::string recorded = record_virtual(rec, "rtc\r", "1");
  auto r = run_process({kEmu, "--clock", "virtual", "--led", "off", "--time-limit", "2",
                        "--replay", rec.string(), "--replay-live", kFirmware},
                       "3\r", 60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("the console is yours"));
  EXPECT_THAT(r.out, StartsWith(recorded));
  EXPECT_THAT(r.out.substr(recorded.size()), HasSubstr("3\r\n\r\n------------------------------\r\n"
                                                       "Wed. Dec. 31, 2014 at 06:59:01"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vxc5l
