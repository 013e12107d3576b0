// The battery file of the command's --rtc-file: the RTC's registers as text,
// so that a board keeps its clock across runs as a backup battery would.
//
// Text lines, '#' starts a comment line, blank lines are skipped. The first
// other line names the format, the rest are one per key, each exactly once, in
// any order:
//
//   vxc5l-rtc-battery 1
//   saved-utc 1718022896                       host time of the save, seconds
//                                              since 1970-01-01 UTC (decimal)
//   counters 56 34 12 01 10 06 2024            0xFCFF1002 .. 0xFCFF100E
//   alarm 80 30 87 00 00 00 0000               0xFCFF1010 .. 0xFCFF101A, 0xFCFF1020
//   control 00 0b 80 00                        0xFCFF101C 0xFCFF101E 0xFCFF1024 0xFCFF1026
//
// Register values are raw hexadecimal, without prefix: 1..2 digits for an
// 8-bit register, 1..4 for the 16-bit ones. The run state is bit 0 of
// 0xFCFF101E. The save adds a comment line with the counters in plain words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/rtc.h"

namespace vxc5l {

// The text of `rtc`'s registers, saved at `now_utc` (seconds since 1970, UTC).
std::string rtc_battery_text(const RtcModel& rtc, std::int64_t now_utc);

// Sets `rtc`'s registers from a battery text and makes power-on resets keep
// them; when the count runs, counts `seconds_elapsed` in (negative counts as
// 0) with the flags the chip would have set meanwhile. Malformed text changes
// nothing and returns false, with the reason in `*error` when given.
bool load_rtc_battery_text(RtcModel& rtc, std::string_view text, std::int64_t seconds_elapsed,
                           std::string* error = nullptr);

// The save time recorded in a battery text; nullopt when there is none.
std::optional<std::int64_t> rtc_battery_saved_utc(std::string_view text);

}  // namespace vxc5l
