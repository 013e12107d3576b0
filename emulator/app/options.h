// The command line of vxc5l-emu.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"

namespace vxc5l::app {

enum class SerialKind { kStdio, kPty, kTcp };
enum class StandbyMode { kWait, kSkip };
enum class LedMode { kAuto, kTitle, kStderr, kOff };
enum class TraceFormat { kText, kJsonl };

// How the RTC counts at power-on when no battery file says otherwise.
struct RtcStart {
  enum class Kind { kZero, kNow, kGiven } kind = Kind::kNow;
  std::string given;  // "YYYY-MM-DDTHH:MM:SS" for kGiven
};

// The longest --time-limit: a century of 365.25-day years.
inline constexpr std::uint64_t kMaxTimeLimitSeconds = 3'155'760'000;

struct Options {
  std::string firmware;
  ClockMode clock = ClockMode::kRealtime;
  bool clock_given = false;  // --clock on the command line (a script defaults to virtual)
  SerialKind serial = SerialKind::kStdio;
  std::uint16_t tcp_port = 0;
  bool tcp_nowait = false;  // tcp:PORT,nowait: power on at once, keep output for the client
  std::string trace_file;
  TraceFormat trace_format = TraceFormat::kText;
  std::string vcd_file;
  std::optional<std::uint64_t> time_limit_ns;  // virtual time
  bool strict = true;
  std::optional<StandbyMode> standby;  // default: wait in realtime, skip in virtual
  LedMode led = LedMode::kAuto;
  RtcStart rtc;
  std::string rtc_file;
  std::string script_file;
  bool stats = false;
  std::optional<std::uint16_t> gdb_port;
  bool gdb_wait = false;
  std::string record_path;
  std::string replay_path;
  bool replay_live = false;
  bool help = false;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // one line, when options is empty
};

ParseResult parse_options(const std::vector<std::string>& args);
std::string usage_text();

// "12.5" -> 12'500'000'000 ns; nullopt unless a plain decimal number of
// seconds from 1 ns to kMaxTimeLimitSeconds, exact to the nanosecond.
std::optional<std::uint64_t> parse_time_limit(std::string_view text);

}  // namespace vxc5l::app
