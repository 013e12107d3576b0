#include "app/options.h"

#include <charconv>
#include <cmath>

namespace vxc5l::app {
namespace {

bool parse_port(std::string_view text, std::uint16_t& port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool parse_seconds(const std::string& text, double& seconds) {
  try {
    std::size_t used = 0;
    seconds = std::stod(text, &used);
    return used == text.size() && std::isfinite(seconds) && seconds > 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string usage_text() {
  return R"(usage: vxc5l-emu [options] FIRMWARE.elf

Runs a VX/C5L firmware image on the emulated evaluation board.

  --clock realtime|virtual   pace the board to the host clock (default), or run as
                             fast as the host allows, repeatably
  --serial stdio|pty|tcp:PORT
                             the console on serial channel 2: this terminal (default;
                             Ctrl-] leaves), a pseudo-terminal whose path is printed
                             (for picocom, screen, minicom), or a TCP port on 127.0.0.1
  --rtc zero|now|YYYY-MM-DDTHH:MM:SS
                             the RTC at power-on: counters 0 and stopped (a chip without
                             backup battery), the host's local time running (default),
                             or that time running
  --rtc-file PATH            a battery-backed RTC: counters, run state and alarm are
                             restored from PATH (with the time since counted in) and
                             saved there when the emulator stops; a missing file
                             starts as --rtc says
  --standby wait|skip        in deep standby, wait for the RTC alarm (default with the
                             realtime clock) or jump straight to it; Ctrl-T in the
                             terminal skips ahead once
  --led auto|title|stderr|off
                             the heartbeat LED: in the terminal's title, as lines on
                             stderr, or not at all (auto: title on a terminal)
  --vcd FILE                 write the LED level over virtual time as a VCD file
  --trace FILE               write every peripheral access (virtual time, PC, function,
                             R/W, width, address, value)
  --time-limit SECONDS       stop cleanly after that much virtual time
  --record FILE              record every input of the run
  --replay FILE              run a recording again
  --replay-live              after the recording, the console passes to you
  --gdb PORT                 serve the GDB remote protocol on 127.0.0.1:PORT
                             (gdb-multiarch: target remote :PORT)
  --gdb-wait                 hold the board at the reset vector until the debugger
                             resumes it
  --lenient                  report accesses the chip would not accept and go on
                             (default: stop the run as failed)
  --help                     this text

Exit status: 0 clean stop, 2 bad command line, 3 the firmware halted, 4 the firmware
did something the chip would not accept, 5 the image cannot be loaded.
)";
}

ParseResult parse_options(const std::vector<std::string>& args) {
  Options o;
  auto fail = [](std::string msg) { return ParseResult{std::nullopt, std::move(msg)}; };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--clock") {
      if (!value(v)) return fail("--clock needs realtime or virtual");
      if (v == "realtime") o.clock = ClockMode::kRealtime;
      else if (v == "virtual") o.clock = ClockMode::kVirtual;
      else return fail("--clock takes realtime or virtual, not '" + v + "'");
    } else if (a == "--serial") {
      if (!value(v)) return fail("--serial needs stdio, pty or tcp:PORT");
      if (v == "stdio") o.serial = SerialKind::kStdio;
      else if (v == "pty") o.serial = SerialKind::kPty;
      else if (v.rfind("tcp:", 0) == 0) {
        o.serial = SerialKind::kTcp;
        if (!parse_port(std::string_view(v).substr(4), o.tcp_port))
          return fail("--serial tcp:PORT needs a port from 1 to 65535");
      } else {
        return fail("--serial takes stdio, pty or tcp:PORT, not '" + v + "'");
      }
    } else if (a == "--rtc") {
      if (!value(v)) return fail("--rtc needs zero, now or YYYY-MM-DDTHH:MM:SS");
      if (v == "zero") o.rtc.kind = RtcStart::Kind::kZero;
      else if (v == "now") o.rtc.kind = RtcStart::Kind::kNow;
      else {
        o.rtc.kind = RtcStart::Kind::kGiven;
        o.rtc.given = v;
      }
    } else if (a == "--rtc-file") {
      if (!value(o.rtc_file) || o.rtc_file.empty()) return fail("--rtc-file needs a path");
    } else if (a == "--standby") {
      if (!value(v)) return fail("--standby needs wait or skip");
      if (v == "wait") o.standby = StandbyMode::kWait;
      else if (v == "skip") o.standby = StandbyMode::kSkip;
      else return fail("--standby takes wait or skip, not '" + v + "'");
    } else if (a == "--led") {
      if (!value(v)) return fail("--led needs auto, title, stderr or off");
      if (v == "auto") o.led = LedMode::kAuto;
      else if (v == "title") o.led = LedMode::kTitle;
      else if (v == "stderr") o.led = LedMode::kStderr;
      else if (v == "off") o.led = LedMode::kOff;
      else return fail("--led takes auto, title, stderr or off, not '" + v + "'");
    } else if (a == "--vcd") {
      if (!value(o.vcd_file) || o.vcd_file.empty()) return fail("--vcd needs a file name");
    } else if (a == "--trace") {
      if (!value(o.trace_file) || o.trace_file.empty()) return fail("--trace needs a file name");
    } else if (a == "--time-limit") {
      double s = 0;
      if (!value(v) || !parse_seconds(v, s))
        return fail("--time-limit needs a positive number of seconds");
      o.time_limit_s = s;
    } else if (a == "--record") {
      if (!value(o.record_path) || o.record_path.empty()) return fail("--record needs a file name");
    } else if (a == "--replay") {
      if (!value(o.replay_path) || o.replay_path.empty()) return fail("--replay needs a file name");
    } else if (a == "--replay-live") {
      o.replay_live = true;
    } else if (a == "--gdb") {
      std::uint16_t port = 0;
      if (!value(v) || !parse_port(v, port)) return fail("--gdb needs a port from 1 to 65535");
      o.gdb_port = port;
    } else if (a == "--gdb-wait") {
      o.gdb_wait = true;
    } else if (a == "--lenient") {
      o.strict = false;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (!a.empty() && a[0] == '-') {
      return fail("unknown option '" + a + "' (see --help)");
    } else if (o.firmware.empty()) {
      o.firmware = a;
    } else {
      return fail("only one firmware image, not also '" + a + "'");
    }
  }
  if (!o.help && o.firmware.empty()) return fail("no firmware image given (see --help)");
  if (!o.record_path.empty() && !o.replay_path.empty())
    return fail("--record and --replay do not go together");
  if (o.replay_live && o.replay_path.empty()) return fail("--replay-live needs --replay FILE");
  if (o.gdb_wait && !o.gdb_port) return fail("--gdb-wait needs --gdb PORT");
  return ParseResult{o, {}};
}

}  // namespace vxc5l::app
