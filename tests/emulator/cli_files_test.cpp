// What vxc5l-emu writes: the trace in both formats, output files that cannot
// be written, and the battery file saved as a careful editor saves it, also
// when the run is stopped by a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/rtc_setup.h"
#include "support/process.h"

namespace vxc5l {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using test::read_file;
using test::run_process;
using test::spawn_process;

const std::string kEmu = VXC5L_EMU_EXE;
const std::string kFirmware = VXC5L_FIRMWARE_ELF;

// Drops empty lines and those that start with #, so that the lines left of two traces can be
// paired by index.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// The value of "key": in a JSON line (numbers, strings and booleans), a
// string as it is written, escapes and all. Scanned by hand: a trace has
// thousands of lines.
std::string json_field(const std::string& line, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  // An occurrence whose value has none of the known forms is passed over, and the search goes on
  // behind it.
  for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
    const std::size_t v = at + name.size();
    if (v < line.size() && line[v] == '"') {
      for (std::size_t i = v + 1; i < line.size(); ++i) {
        // Skips the character after a backslash, so that an escaped quote does not end the string.
        if (line[i] == '\\') ++i;
        else if (line[i] == '"') return line.substr(v + 1, i - v - 1);
      }
    } else if (v < line.size() && line[v] >= '0' && line[v] <= '9') {
      // Takes unsigned whole numbers only; the digits stay text, so no precision is lost.
      std::size_t end = v;
      while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
      return line.substr(v, end - v);
    } else {
      for (const char* word : {"true", "false"})
        if (line.compare(v, std::strlen(word), word) == 0) return word;
    }
  }
  // Not a number on purpose of the callers' conversions: std::stoull throws on it, and a plain
  // comparison shows it in the failure text.
  return "<missing>";
}

// The digits are a minimum width, padded with zeros: "255" with 8 digits gives 0x000000ff.
std::string hex32(const std::string& decimal, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*" PRIx64, digits,
                static_cast<std::uint64_t>(std::stoull(decimal)));
  return buf;
}

// Adding 1000 and dropping the leading 1 keeps the zeros of the fraction: 1234005 ps has the
// remainder 5, which becomes 1005 and then "005", so the result is 1234.005.
std::string ns_of_ps(const std::string& ps) {
  const auto v = std::stoull(ps);
  return std::to_string(v / 1000) + "." + (std::to_string(1000 + v % 1000).substr(1));
}

// Runs the same boot twice, once per format, and compares the traces line by line. This relies on
// both runs being identical, hence the virtual clock, the fixed start time and the input handed
// over as a whole.
TEST(CliTrace, JsonlOfABootAgreesWithTheTextTrace) {
  fs::path dir = test::test_temp_dir("vxc5l-trace");
  const std::vector<std::string> run = {kEmu, "--clock", "virtual", "--rtc", "2014-12-31T23:59:58",
                                        "--time-limit", "1.2"};
  auto trace = [&](const std::string& format) {
    fs::path file = dir / ("trace." + format);
    std::vector<std::string> argv = run;
    for (const std::string& a : {std::string("--trace=") + file.string(), "--trace-format=" + format})
      argv.push_back(a);
    argv.push_back(kFirmware);
    auto r = run_process(argv, "rtc\r3\r", 60);
    EXPECT_EQ(r.status, 0) << r.err;
    return lines_of(read_file(file));
  };
  const auto text = trace("text");
  const auto json = trace("jsonl");
  ASSERT_GT(text.size(), 100u);
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(text.size(), json.size());
  bool folded = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::istringstream cols(text[i]);
    std::vector<std::string> c{std::istream_iterator<std::string>(cols), {}};
    // Fatal, because the checks below index up to c[9]. Columns are split at white space, so an
    // empty one would shift the rest.
    ASSERT_EQ(c.size(), 10u) << "every text line has all its columns: " << text[i];
    const std::string& j = json[i];
    const std::string width = json_field(j, "width");
    EXPECT_EQ(c[0], ns_of_ps(json_field(j, "time_ps"))) << j;
    EXPECT_EQ(c[1], json_field(j, "instructions")) << j;
    EXPECT_EQ(c[2], hex32(json_field(j, "pc"), 8)) << j;
    EXPECT_EQ(c[3], json_field(j, "function")) << j;
    EXPECT_EQ(c[4], json_field(j, "access") + width) << j;
    EXPECT_EQ(c[5], hex32(json_field(j, "address"), 8)) << j;
    // Four bits make one hex digit: a width of 32 gives 8 digits, 16 gives 4 and 8 gives 2.
    EXPECT_EQ(c[6], hex32(json_field(j, "value"), std::stoi(width) / 4)) << j;
    EXPECT_EQ(c[8], json_field(j, "count")) << j;
    EXPECT_EQ(c[9], ns_of_ps(json_field(j, "last_time_ps"))) << j;
    // A count above 1 means that one line stands for several accesses.
    if (std::stoull(c[8]) > 1) folded = true;
    // Stops at the first line that differs; otherwise one wrong column could report thousands of
    // failures.
    if (HasFailure()) break;
  }
  // The status polls while the firmware waits for typed-ahead input are
  // folded: a second of virtual time is a few thousand lines, not 730,000.
  EXPECT_TRUE(folded);
  EXPECT_LT(text.size(), 20000u);
}

// On Linux /dev/full can be opened, but writes to it fail as on a full disk. The error thus shows
// only once data is written, and the run has to carry it into its exit status.
TEST(CliFiles, OutputsThatCannotBeWrittenEndTheRunNonZero) {
  struct Case {
    std::string option, says;
  };
  for (const Case& c : {Case{"--trace", "--trace: cannot write /dev/full"},
                        Case{"--vcd", "--vcd: cannot write /dev/full"}}) {
    auto r = run_process({kEmu, "--clock", "virtual", "--time-limit", "2", c.option, "/dev/full",
                          kFirmware}, "", 60);
    EXPECT_EQ(r.status, 1) << c.option << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
  }
}

// Takes the time as text so that tests can pass the extremes of 64 bits. The symlink test searches
// for this exact counters line to see whether the file was rewritten, so change both together.
std::string battery_text(const std::string& saved_utc) {
  return "vxc5l-rtc-battery 1\nsaved-utc " + saved_utc +
         "\ncounters 50 59 23 03 31 12 2014\nalarm 00 00 00 00 00 00 0000\ncontrol 00 01 00 00\n";
}

std::vector<std::string> battery_run(const fs::path& battery, const std::string& time_limit = "0.5") {
  return {kEmu, "--clock", "virtual", "--time-limit", time_limit, "--rtc-file", battery.string(), kFirmware};
}

TEST(CliBattery, ASymlinkIsFollowedAndAPlantedNameIsNeverWritten) {
  fs::path dir = test::test_temp_dir("vxc5l-battery");
  fs::create_directories(dir / "real");
  fs::path target = dir / "real" / "board.rtc";
  // Saved just now, so the battery's age is within the accepted limit.
  std::ofstream(target) << battery_text(std::to_string(::time(nullptr)));
  fs::path link = dir / "link.rtc";
  fs::create_symlink(target, link);
  // Names an unwary save would write through.
  fs::path victim = dir / "victim.txt";
  std::ofstream(victim) << "precious\n";
  // All three links lead to the victim, so a write through any of them would change its text. The
  // two beside the target remain in its directory, which is why the listing at the end allows
  // their names.
  for (const fs::path& planted : {fs::path(target.string() + ".new"), fs::path(link.string() + ".new"),
                                  fs::path(target.string() + ".tmp")})
    fs::create_symlink(victim, planted);

  auto r = run_process(battery_run(link, "2"), "", 60);
  ASSERT_EQ(r.status, 0) << r.err;
  // is_symlink looks at the link itself, so this fails if a save renamed a new file over it.
  EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
  EXPECT_EQ(read_file(victim), "precious\n");
  const std::string saved = read_file(target);
  EXPECT_THAT(saved, HasSubstr("vxc5l-rtc-battery 1"));
  EXPECT_THAT(saved, HasSubstr("counters "));
  // The run advances the restored clock, so unchanged counters would mean that the save went
  // elsewhere or did not happen.
  EXPECT_THAT(saved, Not(HasSubstr("counters 50 59 23 03 31 12 2014"))) << "the target kept the old state";
  // No temporary file is left beside it.
  for (const auto& e : fs::directory_iterator(dir / "real"))
    EXPECT_THAT(e.path().filename().string(), ::testing::AnyOf("board.rtc", "board.rtc.lock",
                                                               "board.rtc.new", "board.rtc.tmp"));
}

// A refusal has exit status 2, apart from the 1 of a run whose output failed. Each case also
// checks that the message is a single line, that the board printed nothing and that the refused
// file keeps its content.
TEST(CliBattery, RefusedAtStartUpInOneLine) {
  fs::path dir = test::test_temp_dir("vxc5l-battery");
  struct Case {
    std::string name;
    fs::path file;
    std::string content;  // written first unless empty
    std::string says;
  };
  // The two saved-utc values are the smallest and the largest signed 64-bit numbers, where
  // careless arithmetic on the age would overflow.
  const std::vector<Case> cases = {
      {"a directory that does not exist", dir / "none" / "board.rtc", "", "cannot write in"},
      {"a directory as the file", dir, "", "not a regular file"},
      {"saved-utc at the far past", dir / "past.rtc", battery_text("-9223372036854775808"), "century"},
      {"saved-utc at the far future", dir / "future.rtc", battery_text("9223372036854775807"), "century"},
      {"not a battery", dir / "bad.rtc", "this is no battery\n", "bad.rtc"},
  };
  for (const auto& c : cases) {
    if (!c.content.empty()) std::ofstream(c.file) << c.content;
    auto r = run_process(battery_run(c.file), "", 30);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name << ": the board ran";
    if (!c.content.empty()) {
      EXPECT_EQ(read_file(c.file), c.content) << c.name;
    }
  }
  if (::geteuid() != 0) {
    // Permissions bind everyone but root.
    fs::create_directories(dir / "ro");
    // Without the write permission no file can be created in the directory, though it can still be
    // entered and listed.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto r = run_process(battery_run(dir / "ro" / "board.rtc"), "", 30);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("cannot write in"));
    // Given back so that the directory can be changed and removed again.
    fs::permissions(dir / "ro", fs::perms::owner_all);
  }
}

// The elapsed time is now minus saved, so a file saved 60 seconds ahead gives -60, not an error.
// The age limit is inclusive: exactly kMaxBatteryAgeSeconds is accepted and one second more gives
// no value. Subtracting kMin from now would not fit in 64 bits.
TEST(CliBattery, ElapsedTimeNeverOverflows) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t now = 1'800'000'000;
  struct Case {
    std::int64_t saved;
    std::optional<std::int64_t> elapsed;
  };
  for (const Case& c : {Case{now - 60, 60}, Case{now + 60, -60}, Case{kMin, std::nullopt},
                        Case{kMax, std::nullopt}, Case{now - app::kMaxBatteryAgeSeconds, app::kMaxBatteryAgeSeconds},
                        Case{now - app::kMaxBatteryAgeSeconds - 1, std::nullopt}}) {
    EXPECT_EQ(app::battery_elapsed(c.saved, now), c.elapsed) << c.saved;
  }
}

TEST(CliBattery, TwoEmulatorsOnOneFileAndAFailedSave) {
  fs::path dir = test::test_temp_dir("vxc5l-battery");
  fs::create_directories(dir / "sub");
  fs::path battery = dir / "sub" / "board.rtc";
  // Started without a time limit, so that it still holds the battery file when the second one
  // tries to open it.
  auto first = spawn_process({kEmu, "--led", "stderr", "--rtc", "2014-12-31T23:59:50", "--rtc-file",
                              battery.string(), kFirmware});
  // Waiting for the LED shows that the first emulator is past its start-up; without this the
  // second could get to the file first.
  ASSERT_FALSE(first.read_stderr_until(std::regex("LED on"), 20).empty()) << first.err_so_far();

  auto second = run_process(battery_run(battery), "", 30);
  EXPECT_EQ(second.status, 2) << second.err;
  EXPECT_THAT(second.err, HasSubstr("in use by another emulator"));
  EXPECT_EQ(second.out, "");

  // The first one's directory goes away under it: its save fails, and says so.
  fs::rename(dir / "sub", dir / "gone");
  // Sent only after the rename, so that the save at the stop finds its directory gone.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(20), 1) << first.err_so_far();
  EXPECT_THAT(first.err_so_far(), HasSubstr("cannot save the RTC battery file"));
}

// Stops the emulator at growing delays, since the moment of the signal decides whether it meets
// start-up, the opening of files or the running board. Whatever the moment, the battery file must
// be whole and usable by a next run.
TEST(CliSignals, AStopAtAnyMomentLeavesEveryFileComplete) {
  fs::path dir = test::test_temp_dir("vxc5l-signals");
  fs::path battery = dir / "board.rtc";
  const std::string before = battery_text(std::to_string(::time(nullptr)));
  // From the first moments of the process to a board well under way.
  for (int delay_ms : {0, 1, 3, 10, 30, 100, 300}) {
    SCOPED_TRACE("stopped after " + std::to_string(delay_ms) + " ms");
    // Written afresh each round, so that a round does not depend on what the one before left
    // behind.
    std::ofstream(battery) << before;
    fs::path trace = dir / ("trace-" + std::to_string(delay_ms) + ".txt");
    fs::path vcd = dir / ("led-" + std::to_string(delay_ms) + ".vcd");
    auto emu = spawn_process({kEmu, "--rtc-file", battery.string(), "--trace", trace.string(), "--vcd",
                              vcd.string(), kFirmware});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    emu.signal(SIGTERM);
    const int status = emu.wait(20);
    // Killed before main could handle it (nothing written yet), or stopped cleanly.
    ASSERT_TRUE(status == 0 || status == 128 + SIGTERM) << status << " " << emu.err_so_far();
    const std::string after = read_file(battery);
    // The control line is the last one of the file, so a file cut short would lack it.
    EXPECT_THAT(after, HasSubstr("control ")) << "the battery file is incomplete: " << after;
    // A complete run on the same file shows that it still parses and that the stopped emulator
    // does not keep it in use.
    auto check = run_process(battery_run(battery, "0.01"), "", 30);
    EXPECT_EQ(check.status, 0) << check.err;
    // Only a clean stop promises whole output files; a process killed by the signal had no chance
    // to finish them.
    if (status == 0 && fs::exists(trace)) {
      const std::string t = read_file(trace);
      EXPECT_TRUE(t.empty() || t.back() == '\n') << "the trace ends in the middle of a line";
      // This ends the header of a VCD file; without it a viewer cannot read the signals.
      EXPECT_THAT(read_file(vcd), HasSubstr("$enddefinitions $end"));
    }
  }
}

}  // namespace
}  // namespace vxc5l
