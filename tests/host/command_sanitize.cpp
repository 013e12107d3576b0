// The command interpreter and the answer conversion under AddressSanitizer
// and UBSan: the splitting cases at the edges of the rules, the conversion's
// cases, then a fixed series of pseudo-random lines through the fuzz checks.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "command_harness.h"

namespace {

// Compares the interpreter and the conversion with tables of expected results, then sends 3000
// generated lines through check_one. A table mismatch is counted by expect and turns into exit
// status 1 at the end, while a contract broken inside the harness aborts at once. The order in
// main matters: run_without_table has to come before the first run_line, which installs a table,
// and silence_output has to follow split_cases, because run_line returns no printed text once the
// sink is open.
int g_failures = 0;

void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}

// The brackets keep word boundaries visible: one word "a b" gives [a b], two words give [a][b].
// The limit n is needed because a recorded call holds all the slots, used or not.
std::string join(const std::vector<std::string>& words, int32_t n) {
  std::string s;
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(words.size()); ++i)
    s += "[" + words[i] + "]";
  return s;
}

struct SplitCase {
  std::string line;
  std::vector<std::string> words;  // empty: no command runs
  std::string output;              // what the interpreter prints
};

void split_cases() {
  // The longest word accepted and the first one refused. Quotes do not count towards the length,
  // but text joined after the closing quote does, so 255 quoted characters plus one more are too
  // long. Past the eighth word the length no longer matters.
  const std::string w255(255, 'w');
  const std::string w256(256, 'w');
  const std::vector<SplitCase> cases = {
      {"rtc", {"RTC"}, ""},
      {">rtc", {"RTC"}, ""},
      {"> rtc", {"RTC"}, ""},
      {" >rtc", {}, "error: >RTC is unsupport command\n\n"},
      {">>rtc", {}, "error: >RTC is unsupport command\n\n"},
      {"unknown", {}, "error: UNKNOWN is unsupport command\n\n"},
      {"help -x abc /y", {"HELP", "-X", "abc", "/Y"}, ""},
      {"x +ab+c -d /e f-g", {"X", "+AB+C", "-D", "/E", "f-g"}, ""},
      {"a b c d e f g h i", {"A", "b", "c", "d", "e", "f", "g", "h"}, ""},
      {"a b c d e f g h   ", {"A", "b", "c", "d", "e", "f", "g", "h"}, ""},
      {"a b c d e f g h " + w256, {"A", "b", "c", "d", "e", "f", "g", "h"}, ""},
      {"x \"a b\"c", {"X", "a bc"}, ""},
      {"x ab\"c d\"", {"X", "ab\"c", "d\""}, ""},
      {"x \"\" y", {"X", "", "y"}, ""},
      {"x \"\"", {"X"}, ""},
      {"x \"\"   ", {"X", ""}, ""},  // the blank ends the empty word, so it counts
      {"x \"abc", {"X", "abc"}, ""},
      {"x \"a\tb\"", {"X", "a\tb"}, ""},
      {"\"x\"y z", {"XY", "z"}, "error: XY is unsupport command\n\n"},
      {"x\ty\vz\fw\rv", {"X", "y", "z", "w", "v"}, ""},
      {"x y\nz", {"X", "y"}, ""},
      {"x\n", {"X"}, ""},
      {"x \xE0"
       "a",
       {"X",
        "\xE0"
        "a"},
       ""},
      {"\xE1"
       "b \xA0",
       {"\xE1"
        "B",
        "\xA0"},
       ""},
      {"x " + w255, {"X", w255}, ""},
      {"x \"" + w255 + "\"", {"X", w255}, ""},
      {"x " + w256, {}, "command line is too long\n\n"},
      {"x \"" + w256, {}, "command line is too long\n\n"},
      {"x \"" + w255 + "\"w", {}, "command line is too long\n\n"},
      {"", {}, ""},
      {"      ", {}, ""},
      {">", {}, ""},
      {"\t\r\n", {}, ""},
  };
  for (const SplitCase& c : cases) {
    const std::string name = "line \"" + c.line.substr(0, 40) + "\"";
    const auto out = command_harness::run_line(c.line, 42);
    // A case that expects output expects no command, even if it lists words: the line "x"y z names
    // XY and z, but XY is not in the table, so only the error is checked.
    const bool runs = !c.words.empty() && c.output.empty();
    expect(out.called == runs, name + ": command ran " + std::to_string(out.called));
    expect(out.output == c.output, name + ": printed \"" + out.output + "\"");
    if (runs) {
      expect(out.result == 42, name + ": result " + std::to_string(out.result));
      // Lines with more than eight words list just the first eight, so n also checks that the
      // surplus is dropped.
      const auto n = static_cast<int32_t>(c.words.size());
      expect(out.call.argc == n, name + ": argc " + std::to_string(out.call.argc));
      expect(join(out.call.words, out.call.argc) == join(c.words, n),
             name + ": words " + join(out.call.words, out.call.argc));
    } else {
      expect(out.result == 0, name + ": result " + std::to_string(out.result));
    }
  }
  // The command's result comes back unchanged, whatever it is.
  for (const int32_t r : {0, -1, -100, 7}) {
    expect(command_harness::run_line("x", r).result == r, "result " + std::to_string(r));
  }
}

void conversion_cases() {
  struct Case {
    const char* text;
    int32_t result;
    int32_t num;
  };
  // The magnitude is capped before the sign is applied, so -2147483648 gives -INT32_MAX and not
  // INT32_MIN. Only spaces are skipped in front, hence the tab case fails. Without a digit the
  // result is -1 and the number 0; conv_str_to_num presets it to 12345, so that 0 must have been
  // stored by the conversion.
  const Case cases[] = {
      {"5", 0, 5},
      {"   5", 0, 5},
      {"+5", 0, 5},
      {"5abc", 0, 5},
      {"-1", 0, -1},
      {"  -1", 0, -1},
      {"-0", 0, 0},
      {"007", 0, 7},
      {"1 2", 0, 1},
      {"9999", 0, 9999},
      {"10000", 0, 10000},
      {"-12", 0, -12},
      {"2147483647", 0, INT32_MAX},
      {"2147483648", 0, INT32_MAX},
      {"-2147483648", 0, -INT32_MAX},
      {"99999999999999999999", 0, INT32_MAX},
      {"", -1, 0},
      {"   ", -1, 0},
      {"x5", -1, 0},
      {"-", -1, 0},
      {"+", -1, 0},
      {"--1", -1, 0},
      {"+-1", -1, 0},
      {"- 1", -1, 0},
      {"\t5", -1, 0},
  };
  for (const Case& c : cases) {
    const auto n = command_harness::conv_str_to_num(c.text);
    expect(n.result == c.result && n.num == c.num, std::string("conversion of \"") + c.text +
                                                       "\": " + std::to_string(n.result) + ", " +
                                                       std::to_string(n.num));
  }

  // Items in asking order: week, month, day, year, hour, minute, second.
  struct Range {
    uint32_t item;
    int32_t value;
    int check;  // 0 in range, 1 skip, 2 invalid
  };
  // Both ends of a range are tried where they matter, such as month 0, 1, 12 and 13. The value -1
  // means skip, while -2 is invalid, and item 7 lies past the last one, so it is invalid for any
  // value tried here.
  const Range ranges[] = {
      {0, 0, 0},     {0, 6, 0},  {0, 7, 2},         {1, 0, 2},          {1, 1, 0},  {1, 12, 0},
      {1, 13, 2},    {1, -1, 1}, {2, 0, 2},         {2, 31, 0},         {2, 32, 2}, {3, 9999, 0},
      {3, 10000, 2}, {3, 0, 0},  {4, 23, 0},        {4, 24, 2},         {5, 59, 0}, {5, 60, 2},
      {6, -1, 1},    {6, -2, 2}, {3, INT32_MAX, 2}, {3, -INT32_MAX, 2}, {7, 0, 2},
  };
  for (const Range& r : ranges) {
    const int got = command_harness::check_range(r.item, r.value);
    expect(got == r.check, "range of item " + std::to_string(r.item) + " value " +
                               std::to_string(r.value) + ": " + std::to_string(got));
  }
}

}  // namespace

int main() {
  // Before any table exists: an empty line is still fine, a word is an error.
  expect(command_harness::run_without_table("   ") == 0, "no table, blank line");
  expect(command_harness::run_without_table("rtc") == -1, "no table, a word");

  split_cases();
  conversion_cases();

  command_harness::silence_output();
  // A fixed seed gives the same lines in every run, so a failure can be repeated.
  std::uint32_t seed = 4711;
  std::vector<std::uint8_t> data;
  for (int round = 0; round < 3000; ++round) {
    data.clear();
    seed = seed * 1664525u + 1013904223u;
    // Taken from the upper bits, as the low bits of a generator that wraps at 2^32 repeat after
    // short periods. Sizes run from 0 to 699, enough for words beyond the 255-character limit.
    const std::size_t size = (seed >> 16) % 700;
    for (std::size_t i = 0; i < size; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Favour the characters the splitting and the conversion treat specially.
      static constexpr char kSpecial[] = {' ', '"', '>', '\t', '\n', '-', '+', '/', '5', 'x'};
      // r is 0 to 255, so 160 of 256 draws pick a special character, 16 for each of the ten. The
      // rest give 1 to 255 and never NUL, because check_one would cut the line there.
      const std::uint32_t r = seed >> 24;
      data.push_back(r < 160 ? static_cast<std::uint8_t>(kSpecial[r % sizeof kSpecial])
                             : static_cast<std::uint8_t>(1 + (seed >> 8) % 255));
    }
    command_harness::check_one(data.data(), data.size());
  }

  if (g_failures != 0) {
    std::fprintf(stderr, "%d case(s) failed\n", g_failures);
    return 1;
  }
  return 0;
}
