/*
 * Converts picosecond counts to and from decimal text with integer arithmetic alone, so no digit
 * is lost to a double. Output splits a time into whole seconds, through picos_text(), and a
 * zero-padded twelve-digit fraction; the cut, rounded and exact forms differ in how much of that
 * fraction they keep. Parsing goes the other way through parse_picos() and rejects whatever would
 * overflow.
 */
#include "core/time_text.h"

#include <algorithm>
#include <limits>

namespace vxc5l {
namespace {

constexpr unsigned kPicoDigits = 12;  // picoseconds in a second: 10^12

std::string fraction_digits(Picos t) {
  std::string digits = picos_text(t % kSecond);
  // Restores the leading zeros: 2500 ps becomes 000000002500.
  digits.insert(0, kPicoDigits - digits.size(), '0');
  return digits;
}

}  // namespace

std::string picos_text(Picos t) {
  char buf[40];  // 2^128 has 39 digits
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<unsigned>(t % 10));
    t /= 10;
  } while (t != 0);
  return std::string(p, end);
}

bool parse_picos(std::string_view text, Picos& out) {
  if (text.empty()) return false;
  constexpr Picos kMax = std::numeric_limits<Picos>::max();
  Picos value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying that value * 10 + digit still fits, since unsigned overflow would
    // wrap silently.
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

std::optional<Picos> parse_seconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  if (frac.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  while (frac.size() > kPicoDigits && frac.back() == '0') frac.remove_suffix(1);
  if (frac.size() > kPicoDigits) return std::nullopt;  // finer than the picosecond
  Picos seconds = 0, picos = 0;
  if (!whole.empty() && !parse_picos(whole, seconds)) return std::nullopt;
  if (!frac.empty()) {
    parse_picos(frac, picos);
    // Scales the digits to picoseconds: ".25" parses as 25, and ten multiplications make it
    // 250000000000.
    for (std::size_t i = frac.size(); i < kPicoDigits; ++i) picos *= 10;
  }
  if (seconds > (std::numeric_limits<Picos>::max() - picos) / kSecond) return std::nullopt;
  return seconds * kSecond + picos;
}

std::string seconds_text(Picos t, unsigned decimals) {
  decimals = std::min(decimals, kPicoDigits);
  std::string out = picos_text(t / kSecond);
  if (decimals > 0) out += "." + fraction_digits(t).substr(0, decimals);
  return out;
}

std::string rounded_seconds_text(Picos t, unsigned decimals) {
  decimals = std::min(decimals, kPicoDigits);
  Picos half = 0;
  if (decimals < kPicoDigits) {
    half = 5;
    // Half a unit of the last digit shown: for 6 decimals, 5 * 10^5 = 500000 ps.
    for (unsigned i = decimals + 1; i < kPicoDigits; ++i) half *= 10;
  }
  // Within half a unit of the largest time the sum would wrap, so the time is cut off instead of
  // rounded.
  return seconds_text(t <= std::numeric_limits<Picos>::max() - half ? t + half : t, decimals);
}

std::string exact_seconds_text(Picos t, unsigned min_decimals) {
  min_decimals = std::min(min_decimals, kPicoDigits);
  std::string frac = fraction_digits(t);
  const std::size_t needed = frac.find_last_not_of('0') + 1;  // 0 when all zeros (npos + 1)
  frac.resize(std::max<std::size_t>(needed, min_decimals));
  std::string out = picos_text(t / kSecond);
  if (!frac.empty()) out += "." + frac;
  return out;
}

}  // namespace vxc5l
