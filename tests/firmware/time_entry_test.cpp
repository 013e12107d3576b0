// The time entry and the time display on the real image: command 2 with every
// question, the answers it refuses and asks again, -1 to leave an item out,
// the display of a count across the calendar's carries and of counters that
// were never set.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "firmware/shell_session.h"

namespace vxc5l::shell {
namespace {

const char* const kPrompts[] = {
    "Day of week (Sun=0/Mon=1/Tue=2/Wed=3/Thu=4/Fri=5/Sat=6) : ",
    "Month (1 - 12) : ",
    "Day (1 - 31) : ",
    "Year (0 - 9999) : ",
    "Hour (0 - 23) : ",
    "Minute (0 - 59) : ",
    "Second (0 - 59) : ",
};

const std::string kSetIntro =
    "\n"
    "Enter time (decimal).\n"
    "Enter \"-1\" to the item where you do not want to change the time.\n"
    "\n";
const std::string kSetDone = "\nRTC time counter setting complete.\n\nRTC SAMPLE> ";
const std::string kInputError = "error: input error\n\n";

// One item of the entry: the answers refused, in order, then the one taken.
struct Item {
  std::vector<std::string> refused;
  std::string taken;
};

// What the terminal shows for command 2 answered item by item with `items`.
std::string expected_dialogue(const std::vector<Item>& items) {
  std::string text = "2\n" + kSetIntro;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const std::string& bad : items[i].refused) text += kPrompts[i] + bad + "\n" + kInputError;
    text += kPrompts[i] + items[i].taken + "\n";
  }
  return text + kSetDone;
}

class TimeEntryTest : public ShellSession {
 protected:
  // Types command 2 and the answers; returns what the terminal showed.
  std::string set_time(const std::vector<Item>& items) {
    std::string typed = "2\r";
    for (const Item& item : items) {
      for (const std::string& bad : item.refused) typed += bad + "\r";
      typed += item.taken + "\r";
    }
    console().type(typed);
    return console().until_input_wait();
  }
};

// Every question in turn; each refused answer brings "error: input error", an
// empty line and the same question again. An answer longer than the line buffer
// (255 characters) is refused whole, even when its head is a valid number; one
// that fits is taken as usual.
TEST_F(TimeEntryTest, AsksEachItemUntilTheAnswerIsValid) {
  enter_rtc_menu();
  const std::vector<Item> items = {
      {{"7", "", "   ", "x5", "3" + std::string(255, ' ')}, "  3"},
      {{"0", "13", "-", "+"}, "12" + std::string(253, ' ')},
      {{"0", "32", "--1", "+-1"}, "5abc"},
      {{"10000", "- 1", "-2", "99999999999", "9999" + std::string(296, ' ')}, "9999"},
      {{"24"}, "-0"},
      {{"60"}, "1 2"},
      {{"2147483648"}, "+59"},
  };
  EXPECT_EQ(escaped(set_time(items)), escaped(crlf(expected_dialogue(items))));
  const RtcDateTime expected{9999, 12, 5, 3, 0, 1, 59};
  EXPECT_EQ(format_rtc_date_time(rtc().counters()), format_rtc_date_time(expected));
  EXPECT_EQ(rtc().counters().week, 3);
  EXPECT_FALSE(rtc().running());  // a stopped count stays stopped
}

// -1 leaves an item out: only the counters of the items given are written,
// the others go on from where they are, and the count keeps running.
TEST_F(TimeEntryTest, MinusOneLeavesItemsOut) {
  struct Case {
    std::vector<std::string> answers;
    std::set<std::uint32_t> written;
    RtcDateTime after;
  };
  const RtcDateTime before{2014, 12, 31, 3, 23, 59, 10};
  const Case cases[] = {
      {{"-1", "-1", "15", "-1", "-1", "-1", "30"},
       {RtcModel::kDayCounter, RtcModel::kSecondCounter},
       {2014, 12, 15, 3, 23, 59, 30}},
      {{"-1", "-1", "-1", "-1", "-1", "-1", "-1"}, {}, before},
      {{"0", "1", "1", "2015", "0", "0", "0"},
       {RtcModel::kSecondCounter, RtcModel::kMinuteCounter, RtcModel::kHourCounter,
        RtcModel::kWeekCounter, RtcModel::kDayCounter, RtcModel::kMonthCounter,
        RtcModel::kYearCounter},
       {2015, 1, 1, 0, 0, 0, 0}},
  };
  enter_rtc_menu();
  for (const Case& c : cases) {
    rtc().set_counters(before);
    rtc().set_running(true);
    board().set_trace(true);
    board().clear_trace();

    std::vector<Item> items;
    for (const std::string& a : c.answers) items.push_back({{}, a});
    EXPECT_EQ(escaped(set_time(items)), escaped(crlf(expected_dialogue(items))));

    std::set<std::uint32_t> written;
    for (const TraceEntry& e : board().trace()) {
      if (e.kind == AccessKind::kWrite && e.addr >= RtcModel::kSecondCounter &&
          e.addr <= RtcModel::kYearCounter) {
        written.insert(e.addr);
      }
    }
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(rtc().running());
    // Less than a second passed during the entry: no tick yet.
    EXPECT_EQ(format_rtc_date_time(rtc().counters()), format_rtc_date_time(c.after));
    board().set_trace(false);
  }
}

// The display of a count that ran over the end of a day: one and a half
// seconds after 23:59:59 every field has carried, leap day included.
TEST_F(TimeEntryTest, DisplayFollowsTheCarriesOfTheCount) {
  struct Case {
    RtcDateTime set;
    const char* next_line;
  };
  const Case cases[] = {
      {{2014, 12, 31, 3, 23, 59, 59}, "Thu. Jan.  1, 2015 at 00:00:00"},
      {{2024, 2, 28, 3, 23, 59, 59}, "Thu. Feb. 29, 2024 at 00:00:00"},
      {{2023, 2, 28, 2, 23, 59, 59}, "Wed. Mar.  1, 2023 at 00:00:00"},
      {{2015, 1, 31, 6, 23, 59, 59}, "Sun. Feb.  1, 2015 at 00:00:00"},
  };
  enter_rtc_menu();
  for (const Case& c : cases) {
    rtc().set_running(false);
    rtc().set_counters(c.set);
    rtc().set_running(true);
    board().run_for(1500 * kMillisecond);
    EXPECT_EQ(escaped(type_line("3")),
              escaped("3" + crlf("\n\n") + shown(c.next_line) + "RTC SAMPLE> "));
  }
}

// The display of whatever the counters hold: padding, and a placeholder for a
// month or day of the week that has no name.
TEST_F(TimeEntryTest, DisplayShowsAnyCounterContent) {
  struct Case {
    std::uint8_t week, month;
    const char* line;
  };
  const Case cases[] = {
      {0x00, 0x01, "Sun. Jan.  1,    5 at 01:02:03"},
      {0x06, 0x12, "Sat. Dec.  1,    5 at 01:02:03"},
      {0x07, 0x00, "???. ???.  1,    5 at 01:02:03"},
      {0x0F, 0x13, "???. ???.  1,    5 at 01:02:03"},
      {0x05, 0x1A, "Fri. ???.  1,    5 at 01:02:03"},
  };
  enter_rtc_menu();
  // Counters never set since power-on: all zero.
  EXPECT_EQ(escaped(type_line("3")),
            escaped("3" + crlf("\n\n") + shown("Sun. ???.  0,    0 at 00:00:00") + "RTC SAMPLE> "));
  for (const Case& c : cases) {
    rtc().poke(RtcModel::kWeekCounter, c.week);
    rtc().poke(RtcModel::kMonthCounter, c.month);
    rtc().poke(RtcModel::kDayCounter, 0x01);
    rtc().poke(RtcModel::kYearCounter, 0x0005);
    rtc().poke(RtcModel::kHourCounter, 0x01);
    rtc().poke(RtcModel::kMinuteCounter, 0x02);
    rtc().poke(RtcModel::kSecondCounter, 0x03);
    EXPECT_EQ(escaped(type_line("3")),
              escaped("3" + crlf("\n\n") + shown(c.line) + "RTC SAMPLE> "));
  }
}

TEST_F(TimeEntryTest, ReceptionErrorAtAQuestionHalts) {
  enter_rtc_menu();
  EXPECT_EQ(escaped(type_line("2")), escaped(crlf("2\n" + kSetIntro + kPrompts[0])));
  EXPECT_EQ(escaped(type_line("3")), escaped(crlf(std::string("3\n") + kPrompts[1])));
  console().type("1");
  EXPECT_EQ(escaped(console().until_input_wait()), "1");
  console().type_error(RxError::kParity);
  console().type("2");
  EXPECT_EQ(escaped(console().until("error: gets error\r\n")), escaped("2error: gets error\r\n"));
  expect_halted_in("RTC_InputTimeAccept");
}

}  // namespace
}  // namespace vxc5l::shell
