// Virtual times as text, exact over the clock's whole range: printf and
// std::to_string stop at 64 bits, and a double is exact to the picosecond
// only for the first 2.5 hours.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/device.h"

namespace vxc5l {

// The count of picoseconds in decimal digits.
std::string picos_text(Picos t);

// Decimal digits only (no sign, space or base prefix) that fit a Picos;
// false otherwise, with `out` unchanged.
bool parse_picos(std::string_view text, Picos& out);

// A plain decimal number of seconds ("12", "0.5", ".25", "3."), exact to the
// picosecond: nullopt for anything else, a finer digit that is not 0, or a
// time beyond a Picos.
std::optional<Picos> parse_seconds(std::string_view text);

// Seconds with `decimals` digits after the point (at most 12), cut off and
// never rounded up: a time is not shown later than it is.
std::string seconds_text(Picos t, unsigned decimals);

// The same rounded to the nearest, half up, as printf's "%.6f" shows a
// time that is not too large for it.
std::string rounded_seconds_text(Picos t, unsigned decimals);

// Seconds with at least `min_decimals` digits after the point and as many
// more as the time needs to be exact: "2.500", "0.0000000025".
std::string exact_seconds_text(Picos t, unsigned min_decimals);

}  // namespace vxc5l
