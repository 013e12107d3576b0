// The console fuzz target's own verdicts, on inputs whose outcome is known.
#include "fuzz/console_fuzzer.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/board_fixture.h"

namespace vxc5l::fuzz {
namespace {

// Feeds short inputs with a known outcome to ConsoleFuzzer and checks both the verdict and the
// console text. Each test builds its own fuzzer through make, with or without the planted fault,
// and runs it more than once, so state left over from an earlier run would show up as a changed
// result.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

class ConsoleFuzzerTest : public ::testing::Test {
 protected:
  static std::unique_ptr<ConsoleFuzzer> make(bool planted) {
    ConsoleFuzzerOptions o;
    o.elf = firmware_elf().string();
    o.plant_short_line_buffer = planted;
    return std::make_unique<ConsoleFuzzer>(o, counters_);
  }
  void SetUp() override {
    // Skipping here keeps the test body from running, so no fuzzer is built from a missing image.
    if (!std::filesystem::exists(firmware_elf())) GTEST_SKIP() << "no firmware image";
  }
  static inline std::array<std::uint8_t, 1u << 14> counters_{};
};

TEST_F(ConsoleFuzzerTest, SessionsOfEachStartAreNoFindingAndRepeatExactly) {
  auto f = make(false);
  struct Case {
    const char* what;
    std::string input;
    const char* shows;
  };
  // An input that starts with NUL is given its length, as a plain literal would end there; "\x01"
  // "3" is split because the digit would otherwise join the hex escape.
  const Case cases[] = {
      {"top prompt", std::string("\x00help\r", 6), "RTC Sample Program"},
      {"RTC prompt", "\x01" "3\r", "------------------------------"},
      {"time entry", "\x02" "-1\r-1\r-1\r-1\r-1\r-1\r-1\r", "setting complete"},
      {"standby dialogue, wake-up", "\x03" "0\r0\r", "canceled at.."},
      {"reception error, reported with the next character: the menu stops",
       std::string("\x00he\xff\x01x", 6), "error: gets error"},
      {"time passes", std::string("\x01\xfe\xfe" "3\r", 5), "23:59:51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto input = bytes(c.input);
    EXPECT_EQ(f->run(input), std::nullopt);
    const std::string first = f->output();
    EXPECT_NE(first.find(c.shows), std::string::npos) << first;
    // The same input again on the same fuzzer: the output must match byte for byte.
    EXPECT_EQ(f->run(input), std::nullopt);
    EXPECT_EQ(f->output(), first);
  }
}

TEST_F(ConsoleFuzzerTest, AStoreOutsideTheRegionsIsAFinding) {
  auto f = make(false);
  const auto input = bytes(std::string("\x00\r", 2));
  // This clean run shows that the input alone is no finding, so the later failure comes from the
  // byte stored in between.
  ASSERT_EQ(f->run(input), std::nullopt);
  const std::uint8_t b = 0x42;
  f->board().write_physical(0x20700000, {&b, 1});
  const auto failure = f->run(input);
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("write outside the firmware's RAM regions: 0x20700000"),
            std::string::npos)
      << *failure;
}

TEST_F(ConsoleFuzzerTest, ThePlantedFaultIsFoundByALongLineOnly) {
  auto f = make(true);
  // Four letters still fit the moved buffer, so the planted fault alone gives no failure.
  EXPECT_EQ(f->run(bytes(std::string("\x00help\r", 6))), std::nullopt);
  const auto failure = f->run(bytes(std::string("\x00") + "help 1234567890\r"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("write outside the firmware's RAM regions"), std::string::npos)
      << *failure;
}

}  // namespace
}  // namespace vxc5l::fuzz
