// Virtual times as text and back, over the clock's whole range.
#include "core/time_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vxc5l {
namespace {

// Tables pair picosecond counts with their decimal text and run both through the formatters and
// parsers. Whole counts go both ways, decimal seconds are only parsed, and seconds are formatted
// in three ways: cut, rounded and exact. Values around 2^64 and at the top of the range would
// expose arithmetic done in 64 bits or wrapping past 128.
constexpr Picos k2To64 = Picos{1} << 64;
constexpr Picos kTop = ~Picos{0};

TEST(TimeText, CountsOfPicosecondsBothWays) {
  const std::vector<std::pair<Picos, std::string>> counts = {
      {0, "0"},
      {k2To64 - 1, "18446744073709551615"},
      {k2To64, "18446744073709551616"},
      {kTop, "340282366920938463463374607431768211455"},
  };
  for (const auto& [t, text] : counts) {
    EXPECT_EQ(picos_text(t), text);
    // Preset to a value missing from the table, so a parse that reports success without storing
    // fails.
    Picos back = 7;
    EXPECT_TRUE(parse_picos(text, back)) << text;
    EXPECT_EQ(back, t) << text;
  }
  for (const char* bad : {"", "-1", "+1", " 1", "1 ", "1a", "0x10", "1.5",
                          "340282366920938463463374607431768211456"}) {  // 2^128
    // A refused text must leave the caller's value alone, so the 7 has to survive, even when the
    // digits overflow only at the end.
    Picos out = 7;
    EXPECT_FALSE(parse_picos(bad, out)) << bad;
    EXPECT_EQ(out, 7u) << bad;
  }
}

TEST(TimeText, DecimalSecondsExactToThePicosecond) {
  const std::vector<std::pair<std::string, std::optional<Picos>>> cases = {
      {"1", kSecond},
      {".5", kSecond / 2},
      {"3.", 3 * kSecond},
      {"0.000000000001", 1},
      {"0.0000000000010000", 1},  // zeros past the picosecond change nothing
      {"18446744.073709551616", k2To64},
      {"3155760000", Picos{3'155'760'000} * kSecond},
      {"0.0000000000015", std::nullopt},  // half a picosecond
      {".", std::nullopt},
      {"", std::nullopt},
      {"1e3", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"340282366920938463463374607432", std::nullopt},  // seconds beyond a Picos
  };
  for (const auto& [text, t] : cases) EXPECT_EQ(parse_seconds(text), t) << text;
}

TEST(TimeText, SecondsCutRoundedOrExact) {
  struct Case {
    Picos t;
    // An exact count of digits for `cut` and `rounded`, but a minimum for `exact`: 2500 ps at 3
    // gives "0.000" and "0.0000000025".
    unsigned decimals;
    std::string cut, rounded, exact;
  };
  // At 6 decimals a unit is 1'000'000 ps, so a remainder of 500'000 rounds up and 499'999 down.
  // Rounding kTop by first adding half a unit would wrap.
  const Case cases[] = {
      {2 * kSecond - 1, 3, "1.999", "2.000", "1.999999999999"},
      {5 * kSecond / 2, 3, "2.500", "2.500", "2.500"},
      {509'648'500'000, 6, "0.509648", "0.509649", "0.5096485"},  // half up
      {509'648'499'999, 6, "0.509648", "0.509648", "0.509648499999"},
      {2500, 3, "0.000", "0.000", "0.0000000025"},
      {3 * kSecond, 0, "3", "3", "3"},
      {k2To64, 9, "18446744.073709551", "18446744.073709552", "18446744.073709551616"},
      {kTop, 12, "340282366920938463463374607.431768211455",
       "340282366920938463463374607.431768211455", "340282366920938463463374607.431768211455"},
      {kTop, 0, "340282366920938463463374607", "340282366920938463463374607",  // at the very top
       "340282366920938463463374607.431768211455"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seconds_text(c.t, c.decimals), c.cut) << c.exact;
    EXPECT_EQ(rounded_seconds_text(c.t, c.decimals), c.rounded) << c.exact;
    EXPECT_EQ(exact_seconds_text(c.t, c.decimals), c.exact) << c.exact;
  }
}

}  // namespace
}  // namespace vxc5l
