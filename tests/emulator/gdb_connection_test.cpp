// The debugger port of vxc5l-emu under what a network brings: clients that
// vanish mid-packet or while the board runs, a second client, faults that stop
// the board in the debugger, and a run under a debugger that leaves the trace
// exactly as it is without one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "app/options.h"
#include "gdb/packet.h"
#include "gdb_harness.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

namespace fs = std::filesystem;
using test::EmuOptions;
using test::EmuWithGdb;
using test::RawClient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// `monitor CMD` by hand: the console output it sends before its OK.
std::string monitor(RawClient& c, const std::string& command) {
  // The command text goes out as hex digits, so characters such as '#' or '$' in it cannot be
  // taken for packet framing.
  c.send_packet("qRcmd," + gdb::to_hex(command));
  std::string text;
  // "OK" begins with 'O' as well, so the loop condition has to catch it before the body treats the
  // packet as console output. An empty packet also ends the loop, and whatever text arrived before
  // it is returned.
  for (std::string p = c.receive(); !p.empty() && p != "OK"; p = c.receive()) {
    // The odd packet becomes part of the returned text, so a caller's match fails with the packet
    // visible in its message.
    if (p[0] != 'O') return "unexpected " + p;
    const auto bytes = gdb::from_hex(p.substr(1));
    if (bytes) text.append(bytes->begin(), bytes->end());
  }
  return text;
}

// Taken from the text of `monitor time`. Text without a count gives 0, which the EXPECT_GT on the
// first reading turns into a failure.
std::uint64_t instructions(RawClient& c) {
  std::smatch m;
  const std::string t = monitor(c, "time");
  if (!std::regex_search(t, m, std::regex("([0-9]+) instructions"))) return 0;
  return std::stoull(m[1].str());
}

TEST(GdbConnection, ClientsThatVanishLeaveTheBoardRunningAndTheNextOneAttaches) {
  EmuWithGdb emu;
  {
    // The inner scope destroys this client right after the partial packet, which has neither '#'
    // nor checksum, so the emulator is left with an unfinished packet.
    RawClient gone(emu.port());
    ASSERT_TRUE(gone.connected());
    gone.send_raw("+$qSupported:multiprocess+;swbr");  // and no more
  }
  // Nobody holds the board now: it boots to its prompt.
  EXPECT_TRUE(emu.console().wait_for("SAMPLE> ", 10000)) << emu.console().output();

  // Attaching stops the running board; signal 5 in the stop reply is SIGTRAP.
  RawClient next(emu.port());
  EXPECT_THAT(next.request("?"), StartsWith("T05"));
  const std::uint64_t at_attach = instructions(next);
  EXPECT_GT(at_attach, 0u);
  EXPECT_EQ(instructions(next), at_attach) << "halted means halted";
  next.send_packet("c");
  next.close();  // while the board runs

  // Only output after this offset counts, so text the boot has already printed cannot satisfy the
  // wait for "RTC".
  const std::size_t from = emu.console().output().size();
  emu.console().type("help\r");
  EXPECT_TRUE(emu.console().wait_for("RTC", 10000, from)) << emu.console().output();

  RawClient last(emu.port());
  EXPECT_THAT(last.request("?"), StartsWith("T05"));
  // A higher count than at the earlier attach shows that instructions ran after the second client
  // closed its connection.
  EXPECT_GT(instructions(last), at_attach);
  last.send_packet("k");
  EXPECT_EQ(emu.process().wait(10), 0);
}

TEST(GdbConnection, MalformedInputGetsTheProtocolsAnswersAndTheSessionGoesOn) {
  EmuWithGdb emu;
  RawClient c(emu.port());
  // The right checksum is the byte sum modulo 256: 'q' 0x71 + 'C' 0x43 = 0xB4, so 00 is refused.
  c.send_raw("$qC#00");
  EXPECT_EQ(c.read_byte(), '-') << "a bad checksum asks for the packet again";
  EXPECT_EQ(c.request("qC"), "QC1") << "the resend is answered";
  // Nothing may be left over here: a late answer to the refused packet would shift every following
  // reply by one.
  EXPECT_EQ(c.read_byte(100), 0);
  // These bytes contain no '$', so they start no packet and must not disturb the one that follows.
  c.send_raw("noise\r\n\xff");
  EXPECT_EQ(c.request("qNoSuchPacket"), "") << "unknown: the empty reply";
  // 0x5000 is 20480 bytes, above the PacketSize of hex 4000 (16384) that the emulator announces.
  c.send_packet(std::string(0x5000, 'q'));
  EXPECT_EQ(c.receive(), "E01") << "over-long: refused, not asked for again";
  // Binary data with the escaped bytes '#', '$', '}' and '*', into RAM.
  const std::uint32_t scratch = make_firmware_board()->scratch_address();
  char addr[16];
  std::snprintf(addr, sizeof addr, "%x", scratch);
  // After '}' the next byte is sent XORed with 0x20: 03 gives 23 '#', 04 gives 24 '$', ']' 5d
  // gives 7d '}', 0a gives 2a '*'. The length 4 counts the decoded bytes, not the eight sent.
  EXPECT_EQ(c.request(std::string("X") + addr + ",4:}\x03}\x04}]}\x0a"), "OK");
  EXPECT_EQ(c.request(std::string("m") + addr + ",4"),
            "2324"
            "7d2a");
  EXPECT_EQ(c.request("m0,4").size(), 8u) << "flash reads";
  EXPECT_EQ(c.request("M0,4:00000000"), "E14") << "flash refuses writes";
  EXPECT_EQ(c.request("mf0000000,4"), "E14") << "no memory there";
  c.send_packet("k");
  EXPECT_EQ(emu.process().wait(10), 0);
}

TEST(GdbConnection, ASecondClientIsRefusedWithAMessageAndTheFirstKept) {
  EmuWithGdb emu;
  RawClient first(emu.port());
  EXPECT_THAT(first.request("qSupported:swbreak+"), HasSubstr("PacketSize=4000"));
  RawClient second(emu.port());
  EXPECT_THAT(second.read_until_closed(5000), HasSubstr("a debugger is already attached"));
  EXPECT_EQ(first.request("qC"), "QC1");
  EXPECT_THAT(first.request("vCont?"), StartsWith("vCont;c;C;s;S"));
  first.send_packet("k");
  EXPECT_EQ(emu.process().wait(10), 0);
  EXPECT_THAT(emu.process().err_so_far(), HasSubstr("a second debugger was refused"));
}

TEST(GdbConnection, RealtimeResumesFromWhereItStoppedAndDetachLeavesItRunning) {
  EmuOptions o;
  o.clock = "realtime";
  o.wait = false;
  EmuWithGdb emu(o);
  ASSERT_TRUE(emu.console().wait_for("SAMPLE> ", 10000)) << emu.console().output();
  RawClient c(emu.port());
  ASSERT_THAT(c.request("?"), StartsWith("T05"));
  // Text without a time gives -1. If that happened at every call, the equality while halted would
  // hold, but the difference after resuming would be 0 and fail.
  const auto seconds = [&] {
    std::smatch m;
    const std::string t = monitor(c, "time");
    return std::regex_search(t, m, std::regex("virtual time ([0-9.]+) s")) ? std::stod(m[1].str())
                                                                           : -1.0;
  };
  const double stopped = seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(seconds(), stopped) << "virtual time stands still while halted";
  c.send_packet("c");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The interrupt is a bare 0x03 byte without packet framing; the stop it causes is reported as
  // signal 2, SIGINT.
  c.send_raw("\x03");
  EXPECT_THAT(c.receive(), StartsWith("T02"));
  const double resumed = seconds() - stopped;
  EXPECT_GT(resumed, 0.0);
  // The board runs for about 0.3 s here. Catching up on the halt would give about 1.8 s, so 1.2
  // tells the two apart and leaves room for a slow host.
  EXPECT_LT(resumed, 1.2) << "the halted 1.5 s are not made up for";

  EXPECT_EQ(c.request("D"), "OK");
  const std::size_t from = emu.console().output().size();
  emu.console().type("help\r");
  EXPECT_TRUE(emu.console().wait_for("RTC", 10000, from)) << "the board runs on after detach";
}

struct Fault {
  const char* name;
  const char* code;
  const char* signal;   // as gdb reports it
  const char* message;  // on the debugger's console
  int exit_without;     // exit status with no debugger attached
};

// In "undefined" the first word, at address 0, jumps over the `b .` at 0x04 to the undefined
// opcode at 0x08. The exception then lands on 0x04 and halts there.
const Fault kFaults[] = {
    {"violation", "ldr r0, =0xF0000000\nldr r1, [r0]\nb .", "SIGSEGV",
     "bus error: 32-bit read at 0xf0000000: no device there", 4},
    {"halt", "cpsid i\nb .", "SIGTRAP", "halted in a branch to itself with IRQ masked", 3},
    // The undefined-instruction vector at 0x04 halts, as the firmware's does.
    {"undefined", "b 1f\nb .\n1: .word 0xe7f000f0", "SIGILL",
     "undefined instruction: stopped at its vector 0x00000004", 3},
};

TEST(GdbConnection, FaultsStopInTheDebuggerWithTheirSignalAndEndTheRunWithoutOne) {
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    const fs::path image = assemble(std::string(".arm\n.global _start\n_start:\n") + f.code + "\n");
    {
      EmuOptions o;
      o.firmware = image.string();
      EmuWithGdb emu(o);
      const auto r = emu.gdb({"continue", "info registers pc", "kill"});
      EXPECT_THAT(r.out, HasSubstr(std::string("received signal ") + f.signal)) << r.out;
      EXPECT_THAT(r.out, HasSubstr(f.message));
      // Killed from the debugger, the emulator exits with 0 even though the program faulted; the
      // fault's own status belongs to the run below.
      EXPECT_EQ(emu.process().wait(10), 0);
    }
    {
      EmuOptions o;
      o.firmware = image.string();
      o.wait = false;
      EmuWithGdb emu(o);
      EXPECT_EQ(emu.process().wait(20), f.exit_without);
    }
  }
}

// A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GdbConnection, ARunUnderTheDebuggerGivesTheSameTraceAsOneWithout) {
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("vxc5l-gdb-trace-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // From a file, the console's input is all there at the first look: both
  // runs take it at the same virtual time.
  std::ofstream(dir / "input") << "rtc\r3\r5\r3\rexit\rhelp\r";
  // Virtual clock, fixed RTC start and fixed time limit keep the host's time out of the trace, so
  // two runs can be compared byte for byte.
  const std::string common = std::string(VXC5L_EMU_EXE) +
                             " --clock virtual --serial stdio --led off --rtc 2024-02-28T23:59:50"
                             " --time-limit 3 --trace ";
  const std::string tail = " " + std::string(VXC5L_FIRMWARE_ELF) + " < " + (dir / "input").string();
  // `exec` replaces the shell with the emulator, so the status waited for is the emulator's own.
  const auto plain =
      test::run_process({"sh", "-c", "exec " + common + (dir / "plain.txt").string() + tail});
  ASSERT_EQ(plain.status, 0) << plain.err;

  const std::uint16_t port = test::free_loopback_port();
  auto emu = test::spawn_process({"sh", "-c",
                                  "exec " + common + (dir / "debugged.txt").string() + " --gdb " +
                                      std::to_string(port) + " --gdb-wait" + tail});
  // gdb may start only once the emulator says it is waiting; an earlier connection could find no
  // listener on the port.
  ASSERT_FALSE(emu.read_stderr_until(std::regex("waiting for a debugger"), 20).empty())
      << emu.err_so_far();
  const auto gdb = test::run_process(
      {"gdb-multiarch", "-q", "-nx", "-batch", "-ex",
       "target remote 127.0.0.1:" + std::to_string(port), "-ex", "continue", VXC5L_FIRMWARE_ELF},
      "", 60);
  EXPECT_THAT(gdb.out + gdb.err, HasSubstr("exited normally"));
  EXPECT_EQ(emu.wait(20), 0);

  const std::string a = slurp(dir / "plain.txt"), b = slurp(dir / "debugged.txt");
  // Two empty traces would compare equal, so the length is checked too.
  EXPECT_GT(std::count(a.begin(), a.end(), '\n'), 1000);
  EXPECT_THAT(a, HasSubstr("fcff100e")) << "the RTC commands ran";
  // A plain bool keeps a failure from printing both traces in full.
  EXPECT_TRUE(a == b) << "the traces differ (" << a.size() << " and " << b.size() << " bytes)";
  // Failed EXPECTs still get here, while a failed ASSERT returns earlier and leaves the directory
  // behind.
  fs::remove_all(dir);
}

TEST(GdbOptions, PortAndWaitOnTheCommandLine) {
  auto r = app::parse_options({"--gdb", "1234", "--gdb-wait", "fw.elf"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->gdb_port, 1234);
  EXPECT_TRUE(r.options->gdb_wait);
  EXPECT_FALSE(app::parse_options({"fw.elf"}).options->gdb_port.has_value());
  // Rejected are port 0, a port that is no number, waiting without a port, and `--gdb` as the last
  // word with no value after it.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--gdb", "0", "fw.elf"},
                                                               {"--gdb", "x", "fw.elf"},
                                                               {"--gdb-wait", "fw.elf"},
                                                               {"fw.elf", "--gdb"}}) {
    const auto p = app::parse_options(bad);
    EXPECT_FALSE(p.options) << ::testing::PrintToString(bad);
    // The error has to fit on one line.
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace vxc5l
