// What the files of a run say of times past 2^64 ps (213 days): the trace in
// both forms, the VCD and the recording, which reads back exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/trace_file.h"
#include "app/vcd_writer.h"
#include "replay/journal_format.h"
#include "support/process.h"

namespace vxc5l {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr Picos k2To64 = Picos{1} << 64;

fs::path temp_dir() {
  return test::test_temp_dir("vxc5l-late");
}

TEST(LateTimeFiles, TraceShowsTheWholeTime) {
  const TraceEntry e{k2To64 + 1500, 0x1000, AccessKind::kRead, 1, 0xFCFF1002, 0x59, true};
  const app::TraceRecord r{e, 7, 3, k2To64 + 2'000'000};
  const std::string text = app::format_trace_text(r, "f", "RTC_SECOND_COUNTER");
  EXPECT_EQ(text.substr(0, 22), "18446744073709553.116 ");  // ns, to the picosecond
  EXPECT_THAT(text, HasSubstr(" 18446744073711551.616"));
  const std::string json = app::format_trace_json(r, "f", "RTC_SECOND_COUNTER");
  EXPECT_THAT(json, HasSubstr("{\"time_ps\":18446744073709553116,"));
  EXPECT_THAT(json, HasSubstr("\"last_time_ps\":18446744073711551616}"));
}

TEST(LateTimeFiles, VcdStampsChangesPastTwoToThe64) {
  const fs::path path = temp_dir() / "led.vcd";
  std::string error;
  {
    app::VcdWriter vcd(path.string());
    vcd.change(k2To64 - 1000, true);
    vcd.change(k2To64 + 1000, false);
    ASSERT_TRUE(vcd.finish(k2To64 + 5000, error)) << error;
  }
  const std::string text = test::read_file(path);
  EXPECT_THAT(text, HasSubstr("#18446744073709550\n0!\n1\"\n"));
  EXPECT_THAT(text, HasSubstr("#18446744073709552\n1!\n0\"\n"));
  EXPECT_THAT(text, HasSubstr("#18446744073709556\n"));
}

TEST(LateTimeFiles, RecordingReadsBackPastTwoToThe64AndRefusesWhatNoClockHolds) {
  const fs::path path = temp_dir() / "late.rec";
  const std::vector<JournalEntry> entries = {
      {JournalKind::kBytes, k2To64 - 1, 10, "a", RxError::kFraming},
      {JournalKind::kMark, k2To64, 20, "", RxError::kFraming},
      {JournalKind::kBytes, k2To64 + 1, 30, "b", RxError::kFraming},
  };
  {
    RecordingWriter w(path.string());
    w.header(std::string(64, 'a'), {}, std::nullopt);
    w.rtc("rtc");
    for (const JournalEntry& e : entries) w.entry(e);
    ASSERT_TRUE(w.ok()) << w.error();
  }
  const std::string open_text = test::read_file(path);  // no end line yet
  {
    RecordingWriter w(path.string());
    w.header(std::string(64, 'a'), {}, std::nullopt);
    w.rtc("rtc");
    for (const JournalEntry& e : entries) w.entry(e);
    w.end({kClockEnd, 40, 0});
    ASSERT_TRUE(w.ok()) << w.error();
  }
  const std::string text = test::read_file(path);
  EXPECT_THAT(text, HasSubstr("mark 18446744073709551616 20 *"));
  const Recording r = read_recording(path.string());
  EXPECT_EQ(r.entries, entries);
  ASSERT_TRUE(r.end.has_value());
  EXPECT_EQ(r.end->time, kClockEnd);

  // One more line, with its check right: a time with more digits than a
  // Picos holds is damage, not a wrap to a small time; so is one that goes
  // back across 2^64.
  auto plus = [&](const std::string& body) {
    const std::size_t star = open_text.rfind('*');
    const auto chain =
        static_cast<std::uint32_t>(std::stoul(open_text.substr(star + 1, 8), nullptr, 16));
    char check[9];
    std::snprintf(check, sizeof check, "%08x", recording_crc(body, chain));
    return open_text + body + " *" + check + "\n";
  };
  EXPECT_EQ(parse_recording(plus("mark 18446744073709551618 50")).entries.back().time, k2To64 + 2);
  EXPECT_THROW(parse_recording(plus("mark 340282366920938463463374607431768211456 50")),
               RecordingError);
  EXPECT_THROW(parse_recording(plus("mark 18446744073709551615 50")), RecordingError);
}

}  // namespace
}  // namespace vxc5l
