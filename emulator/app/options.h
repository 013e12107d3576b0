// The command line of vxc5l-emu.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/board.h"

namespace vxc5l::app {

enum class SerialKind { kStdio, kPty, kTcp };
enum class StandbyMode { kWait, kSkip };
enum class LedMode { kAuto, kTitle, kStderr, kOff };

// How the RTC counts at power-on when no battery file says otherwise.
struct RtcStart {
  enum class Kind { kZero, kNow, kGiven } kind = Kind::kNow;
  std::string given;  // "YYYY-MM-DDTHH:MM:SS" for kGiven
};

struct Options {
  std::string firmware;
  ClockMode clock = ClockMode::kRealtime;
  SerialKind serial = SerialKind::kStdio;
  std::uint16_t tcp_port = 0;
  std::string trace_file;
  std::string vcd_file;
  std::optional<double> time_limit_s;  // virtual seconds
  bool strict = true;
  std::optional<StandbyMode> standby;  // default: wait in realtime, skip in virtual
  LedMode led = LedMode::kAuto;
  RtcStart rtc;
  std::string rtc_file;
  std::string record_path;   // --record: every input of the run, as it goes
  std::string replay_path;   // --replay: a recording run again
  bool replay_live = false;  // after the recording, the console passes to the user
  std::optional<std::uint16_t> gdb_port;  // --gdb PORT: the debugger's port on 127.0.0.1
  bool gdb_wait = false;                  // --gdb-wait: hold at the reset vector until it resumes
  bool help = false;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // one line, when options is empty
};

ParseResult parse_options(const std::vector<std::string>& args);
std::string usage_text();

}  // namespace vxc5l::app
