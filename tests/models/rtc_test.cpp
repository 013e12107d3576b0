/*
 * Tests a real-time clock at four levels: pure calendar arithmetic on BCD counters, the register
 * model on a test board, its battery text, and the date-time text of a command. Calendar tests
 * compare against hand-written dates or against plain ticking, so the one-second step is the
 * reference for the long jump and the alarm search. Model tests drive registers through bus reads
 * and writes, use peek and poke to get round the bus rules, and deliver tick events by hand. The
 * battery tests build on the same fixture and move state between models as text.
 */
#include "models/rtc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "models/test_context.h"
#include "models/cpg.h"
#include "models/rtc_calendar.h"

namespace vxc5l {
namespace {

// Arguments run from year down to second, but the aggregate is filled from second up to year, so
// the order here must follow the members of RtcCounters. Plain decimal goes in and packed digits
// come out: minute 34 becomes 0x34.
RtcCounters bcd(int year, int month, int day, int week, int hour, int minute, int second) {
  return {static_cast<std::uint8_t>(to_bcd(second)),
          static_cast<std::uint8_t>(to_bcd(minute)),
          static_cast<std::uint8_t>(to_bcd(hour)),
          static_cast<std::uint8_t>(to_bcd(week)),
          static_cast<std::uint8_t>(to_bcd(day)),
          static_cast<std::uint8_t>(to_bcd(month)),
          to_bcd(year)};
}

// Hex formatting turns BCD back into readable digits, so year 0x2024 prints as 2024. Comparing
// these strings instead of the structs makes a failing case show both dates in full.
std::string show(const RtcCounters& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04x-%02x-%02x w%x %02x:%02x:%02x", c.year, c.month, c.day,
                c.week, c.hour, c.minute, c.second);
  return buf;
}

// --- calendar ---------------------------------------------------------------

TEST(RtcCalendar, OneTickCarries) {
  struct Case {
    const char* what;
    RtcCounters from;
    RtcCounters to;
  };
  // Weekdays run from 0 for Sunday to 6 for Saturday and step with the day, even from zero
  // counters. The hour 45 case shows that an hour beyond 23 ends the day at its next carry instead
  // of counting on to 46.
  const Case cases[] = {
      {"second", bcd(2024, 6, 10, 1, 12, 34, 56), bcd(2024, 6, 10, 1, 12, 34, 57)},
      {"minute", bcd(2024, 6, 10, 1, 12, 34, 59), bcd(2024, 6, 10, 1, 12, 35, 0)},
      {"hour", bcd(2024, 6, 10, 1, 12, 59, 59), bcd(2024, 6, 10, 1, 13, 0, 0)},
      {"31-day month", bcd(2024, 1, 31, 3, 23, 59, 59), bcd(2024, 2, 1, 4, 0, 0, 0)},
      {"30-day month", bcd(2024, 4, 30, 2, 23, 59, 59), bcd(2024, 5, 1, 3, 0, 0, 0)},
      {"not past 30 in a 31-day month", bcd(2024, 7, 30, 2, 23, 59, 59),
       bcd(2024, 7, 31, 3, 0, 0, 0)},
      {"Saturday to Sunday", bcd(2024, 6, 15, 6, 23, 59, 59), bcd(2024, 6, 16, 0, 0, 0, 0)},
      {"leap 2024 Feb 28", bcd(2024, 2, 28, 3, 23, 59, 59), bcd(2024, 2, 29, 4, 0, 0, 0)},
      {"leap 2024 Feb 29", bcd(2024, 2, 29, 4, 23, 59, 59), bcd(2024, 3, 1, 5, 0, 0, 0)},
      {"common 2023 Feb 28", bcd(2023, 2, 28, 2, 23, 59, 59), bcd(2023, 3, 1, 3, 0, 0, 0)},
      {"2000 is leap", bcd(2000, 2, 28, 1, 23, 59, 59), bcd(2000, 2, 29, 2, 0, 0, 0)},
      {"2100 is not", bcd(2100, 2, 28, 0, 23, 59, 59), bcd(2100, 3, 1, 1, 0, 0, 0)},
      {"year end", bcd(2014, 12, 31, 3, 23, 59, 59), bcd(2015, 1, 1, 4, 0, 0, 0)},
      {"9999 wraps to 0000", bcd(9999, 12, 31, 5, 23, 59, 59), bcd(0, 1, 1, 6, 0, 0, 0)},
      // Power-on zeros: day 0 steps to 1 in month 0, which counts 31 days.
      {"zero counters", bcd(0, 0, 0, 0, 23, 59, 59), bcd(0, 0, 1, 1, 0, 0, 0)},
      {"month 0 ends after 31", bcd(0, 0, 31, 0, 23, 59, 59), bcd(0, 1, 1, 1, 0, 0, 0)},
      {"out-of-range hour carries", bcd(2024, 6, 10, 1, 45, 59, 59), bcd(2024, 6, 11, 2, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtcCounters r = c.from;
    rtc_tick(r);
    EXPECT_EQ(show(r), show(c.to));
  }
  // A digit above 9 is weighted like the others: 0x1A is 1 * 10 + 10 = 20, so one tick gives 21,
  // stored as proper BCD 0x21.
  RtcCounters odd = bcd(2024, 6, 10, 1, 12, 34, 0);
  odd.second = 0x1A;  // decoded digit by digit: 20
  rtc_tick(odd);
  EXPECT_EQ(odd.second, 0x21);
}

TEST(RtcCalendar, DayOfWeekAndLeapYears) {
  struct Case {
    int year, month, day, week;
  };
  // These functions take plain decimal numbers, unlike the counters. The Gregorian rules are
  // carried back to year 0, whose first day comes out as a Saturday.
  const Case cases[] = {{2014, 12, 31, 3}, {2000, 1, 1, 6}, {2024, 2, 29, 4}, {1970, 1, 1, 4},
                        {9999, 12, 31, 5}, {2100, 3, 1, 1}, {1, 1, 1, 1},     {0, 1, 1, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(day_of_week(c.year, c.month, c.day), c.week);
  }
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(2024));
  // Year 0 divides by 400, so it is leap like 2000; the walk from zero counters in
  // AdvanceOverYears depends on it.
  EXPECT_TRUE(is_leap_year(0));
  EXPECT_FALSE(is_leap_year(2100));
  EXPECT_FALSE(is_leap_year(2023));
  EXPECT_EQ(days_in_month(2, 2100), 28);
  EXPECT_EQ(days_in_month(2, 2000), 29);
}

// The long jump must land where tick after tick would.
TEST(RtcCalendar, AdvanceMatchesTicking) {
  struct Case {
    RtcCounters from;
    std::uint64_t seconds;
  };
  // The starts are chosen so that the jumps cross a leap day, a year end and the wrap from 9999 to
  // 0. Three days and 7 s from 2024-02-27 22:10:05 must give 2024-03-01 22:10:12, and zero seconds
  // must change nothing.
  const Case cases[] = {
      {bcd(2024, 2, 27, 2, 22, 10, 5), 0},
      {bcd(2024, 2, 27, 2, 22, 10, 5), 1},
      {bcd(2024, 2, 27, 2, 22, 10, 5), 86400},
      {bcd(2024, 2, 27, 2, 22, 10, 5), 3 * 86400 + 7},
      {bcd(2023, 12, 1, 5, 0, 0, 0), 40 * 86400 + 3599},
      {bcd(9999, 12, 30, 4, 23, 0, 0), 2 * 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.from) + " + " + std::to_string(c.seconds));
    RtcCounters jumped = c.from;
    rtc_advance(jumped, c.seconds);
    RtcCounters ticked = c.from;
    // Ticking costs one call per second, which keeps this comparison to spans of some weeks;
    // longer jumps are checked against fixed dates in AdvanceOverYears.
    for (std::uint64_t i = 0; i < c.seconds; ++i) rtc_tick(ticked);
    EXPECT_EQ(show(jumped), show(ticked));
  }
}

TEST(RtcCalendar, AdvanceOverYears) {
  RtcCounters c = bcd(2024, 3, 10, 0, 12, 0, 0);
  // 1,000,000,000 s is 11574 days and 6400 s. The remainder of 1:46:40 takes noon to 13:46:40, and
  // 11574 mod 7 = 3 moves the weekday from 0 to 3.
  rtc_advance(c, 1'000'000'000);
  EXPECT_EQ(show(c), show(bcd(2055, 11, 17, 3, 13, 46, 40)));

  // The 10000-year cycle, day of week included.
  c = bcd(2024, 3, 10, 0, 12, 0, 0);
  // The cast comes first because the product, over 3 * 10^11, does not fit in 32 bits. The cycle
  // is a whole number of weeks, so the weekday returns too, and the extra second shows that the
  // call did advance.
  rtc_advance(c, std::uint64_t{kRtcCycleDays} * 86400 + 1);
  EXPECT_EQ(show(c), show(bcd(2024, 3, 10, 0, 12, 0, 1)));

  // From the power-on zeros: 32 days in month 0, then year 0 (leap) and on.
  c = RtcCounters{};
  // Days 0 to 31 of month 0 use 32 days and leap year 0 uses 366, which reaches 0001-01-01 after
  // 398. The other 102 days pass January to March (90) and end on April 13; 500 mod 7 = 3 gives
  // the weekday.
  rtc_advance(c, std::uint64_t{500} * 86400);
  EXPECT_EQ(show(c), show(bcd(1, 4, 13, 3, 0, 0, 0)));
}

// A negative argument leaves its field without the enable bit, so that field takes no part in the
// match. Zero is a real value: alarm_at(-1, -1, 0) matches at second 00 of every minute.
RtcAlarm alarm_at(int hour, int minute, int second) {
  RtcAlarm a;
  if (hour >= 0) a.hour = static_cast<std::uint8_t>(kAlarmEnable | to_bcd(hour));
  if (minute >= 0) a.minute = static_cast<std::uint8_t>(kAlarmEnable | to_bcd(minute));
  if (second >= 0) a.second = static_cast<std::uint8_t>(kAlarmEnable | to_bcd(second));
  return a;
}

TEST(RtcCalendar, TicksUntilAlarm) {
  RtcAlarm feb29 = {};
  feb29.day = kAlarmEnable | 0x29;
  feb29.month = kAlarmEnable | 0x02;
  // The copy is taken before the year is set, so feb29 itself keeps matching in any leap year. The
  // year has a separate enable flag because its four BCD digits fill all 16 bits.
  RtcAlarm feb29_2100 = feb29;
  feb29_2100.year = 0x2100;
  feb29_2100.year_enabled = true;
  RtcAlarm feb31 = feb29;
  feb31.day = kAlarmEnable | 0x31;
  RtcAlarm year2025 = {};
  year2025.year = 0x2025;
  year2025.year_enabled = true;
  RtcAlarm monday = {};
  monday.week = kAlarmEnable | 0x01;
  RtcAlarm hour_value_disabled = {};
  hour_value_disabled.hour = 0x07;  // a value without its enable bit

  struct Case {
    const char* what;
    RtcCounters from;
    RtcAlarm alarm;
    std::optional<std::uint64_t> ticks;
  };
  // The count is of ticks still to come, so the present second does not count even if it matches:
  // at 07:30:00 an alarm for 07:30:00 is 86400 away. From 06:59:10 to 07:30:00 is 30 min 50 s, or
  // 1850. An alarm on minute 30 alone matches throughout that minute, so from 10:30:00 the answer
  // is 1. An alarm that can't occur, or has no enabled field, gives nullopt.
  const Case cases[] = {
      {"07:30:00 from 06:59:10", bcd(2014, 12, 31, 3, 6, 59, 10), alarm_at(7, 30, 0), 1850},
      {"14:05:00 passed: next day", bcd(2014, 12, 31, 3, 14, 20, 33), alarm_at(14, 5, 0),
       86400 - 933},
      {"23:10:00 at 23:10:30: next day", bcd(2014, 12, 31, 3, 23, 10, 30), alarm_at(23, 10, 0),
       86400 - 30},
      {"at the alarm time now: a day on", bcd(2014, 12, 31, 3, 7, 30, 0), alarm_at(7, 30, 0),
       86400},
      {"minute 30 alone, inside minute 30", bcd(2024, 1, 1, 1, 10, 30, 0), alarm_at(-1, 30, -1), 1},
      {"second 0 from 59", bcd(2024, 1, 1, 1, 10, 30, 59), alarm_at(-1, -1, 0), 1},
      {"midnight alarm from midnight", bcd(2024, 1, 1, 1, 0, 0, 0), alarm_at(0, 0, 0), 86400},
      {"year", bcd(2024, 12, 31, 2, 23, 59, 59), year2025, 1},
      {"day of week", bcd(2024, 6, 16, 0, 23, 59, 59), monday, 1},
      {"Feb 29 comes in 2024", bcd(2023, 3, 1, 3, 0, 0, 0), feb29, 31536000},
      {"Feb 29 2100 never", bcd(2023, 3, 1, 3, 0, 0, 0), feb29_2100, std::nullopt},
      {"Feb 31 never", bcd(2023, 3, 1, 3, 0, 0, 0), feb31, std::nullopt},
      {"hour 24 never", bcd(2023, 3, 1, 3, 0, 0, 0), alarm_at(24, -1, -1), std::nullopt},
      {"no enable bit", bcd(2023, 3, 1, 3, 0, 0, 0), hour_value_disabled, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rtc_ticks_until_alarm(c.from, c.alarm), c.ticks);
    // The bound keeps the one-year case, 31536000 ticks, out of the tick-by-tick check.
    if (c.ticks && *c.ticks < 200000) {
      // The answer is the first matching tick, not merely a matching one.
      RtcCounters r = c.from;
      // Starting at 1 and stopping before the answer leaves exactly one tick for after the loop,
      // the one that must match.
      for (std::uint64_t i = 1; i < *c.ticks; ++i) {
        rtc_tick(r);
        ASSERT_FALSE(rtc_alarm_matches(r, c.alarm)) << "earlier match after " << i;
      }
      rtc_tick(r);
      EXPECT_TRUE(rtc_alarm_matches(r, c.alarm));
    }
  }
}

// --- the model on the bus ---------------------------------------------------

class RtcModelTest : public ::testing::Test {
 protected:
  // The check is that the model accepts the access; a refused one fails the test but still returns
  // v, so the test goes on.
  std::uint32_t rd(std::uint32_t addr, unsigned width) {
    std::uint32_t v = 0;
    EXPECT_TRUE(rtc_.read(addr, width, v)) << std::hex << addr;
    return v;
  }
  void wr(std::uint32_t addr, unsigned width, std::uint32_t v) {
    EXPECT_TRUE(rtc_.write(addr, width, v)) << std::hex << addr;
  }
  // Hands the event to the model directly, so the count moves without the board's clock being run.
  // The assertion guards against ticking a stopped clock, but a failure leaves only this helper,
  // not the calling test.
  void tick() {
    ASSERT_TRUE(rtc_.running());
    rtc_.on_event(RtcModel::kTickEvent);
  }

  // On the board, whose scheduler knows its devices.
  static RtcModel& add_rtc(TestContext& board) {
    // The board takes ownership and hands back a reference to the base type; the cast is valid
    // because the object was just made as an RtcModel. Being static, it can also serve the second
    // boards in the battery tests.
    return static_cast<RtcModel&>(board.add_device(std::make_unique<RtcModel>(board)));
  }

  // Must stay declared before rtc_, whose initialiser needs a constructed board; members are
  // initialised in declaration order.
  TestContext board_;
  RtcModel& rtc_ = add_rtc(board_);
};

TEST_F(RtcModelTest, AcceptsEachRegisterAtItsWidthOnly) {
  struct Case {
    std::uint32_t addr;
    unsigned width;  // 0: no register there
  };
  const Case cases[] = {
      {0xFCFF1002, 1}, {0xFCFF1004, 1}, {0xFCFF1006, 1}, {0xFCFF1008, 1}, {0xFCFF100A, 1},
      {0xFCFF100C, 1}, {0xFCFF100E, 2}, {0xFCFF1010, 1}, {0xFCFF1012, 1}, {0xFCFF1014, 1},
      {0xFCFF1016, 1}, {0xFCFF1018, 1}, {0xFCFF101A, 1}, {0xFCFF101C, 1}, {0xFCFF101E, 1},
      {0xFCFF1020, 2}, {0xFCFF1024, 1}, {0xFCFF1026, 1}, {0xFCFF1000, 0}, {0xFCFF1003, 0},
      {0xFCFF100F, 0}, {0xFCFF1022, 0}, {0xFCFF1025, 0}, {0xFCFF1027, 0},
  };
  for (const Case& c : cases) {
    // All three widths are tried on each address, so a byte register must refuse 2 and 4 and a
    // year register must refuse 1 and 4. A table width of 0 equals none of them, which makes every
    // access there a refusal.
    for (unsigned width : {1U, 2U, 4U}) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " width " << width);
      std::uint32_t value = 0;
      EXPECT_EQ(rtc_.read(c.addr, width, value), width == c.width);
      EXPECT_EQ(rtc_.write(c.addr, width, 0), width == c.width);
    }
  }
}

// With its module standby bit set the RTC does not answer on the bus: the
// access is reported and changes nothing; the count goes on.
TEST_F(RtcModelTest, RtcInModuleStandbyIsReported) {
  auto& cpg = static_cast<CpgModel&>(board_.add_device(std::make_unique<CpgModel>(board_)));
  cpg.connect_module_clock(RtcModel::kStandbyRegister, RtcModel::kStandbyBit, rtc_.module_clock());
  wr(RtcModel::kControl2, 1, 0x03);  // supplied at reset: taken
  EXPECT_TRUE(rtc_.running());
  EXPECT_TRUE(board_.violations().empty());

  // Bit 0 set stops the module clock. The later 0xFE sets every bit but that one and the RTC
  // answers again, so the neighbouring bits have no effect on it.
  cpg.poke(RtcModel::kStandbyRegister, 0x01);
  // If taken, this would clear the run bit and stop the clock.
  wr(RtcModel::kControl2, 1, 0x02);
  EXPECT_TRUE(rtc_.running());  // dropped
  // Starts as non-zero so that the 0 below must have been stored by the model. A standby read
  // still returns true: it counts as handled and is reported as a violation, the second after the
  // dropped write.
  std::uint32_t v = 0xFF;
  EXPECT_TRUE(rtc_.read(RtcModel::kControl2, 1, v));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(board_.violations().size(), 2u);

  cpg.poke(RtcModel::kStandbyRegister, 0xFE);
  // Still 0x03, which shows that the write of 0x02 was discarded and not merely delayed until the
  // clock came back.
  EXPECT_EQ(rd(RtcModel::kControl2, 1), 0x03u);
  EXPECT_EQ(board_.violations().size(), 2u);
}

TEST_F(RtcModelTest, CounterWritesOnlyWhileStoppedAndEnabled) {
  struct Case {
    std::uint8_t control2;
    bool taken;
  };
  // Bit 0 runs the clock and bit 1 enables it; counter writes need bit 1 set and bit 0 clear. 0x0A
  // shows that bit 3 does not matter.
  const Case cases[] = {{0x02, true}, {0x0A, true}, {0x00, false}, {0x03, false}, {0x01, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "control2 " << std::hex << int{c.control2});
    // Each case needs zero counters and a zero tally of ignored writes; without the reset, the
    // 0x59 of a taken case would still be there in the next one and the tally would grow past 2.
    rtc_.reset(ResetKind::kPowerOn);
    wr(RtcModel::kControl2, 1, c.control2);
    wr(RtcModel::kSecondCounter, 1, 0x59);
    wr(RtcModel::kYearCounter, 2, 0x2014);
    EXPECT_EQ(rd(RtcModel::kSecondCounter, 1), c.taken ? 0x59U : 0U);
    EXPECT_EQ(rd(RtcModel::kYearCounter, 2), c.taken ? 0x2014U : 0U);
    EXPECT_EQ(rtc_.ignored_counter_writes(), c.taken ? 0U : 2U);
  }
}

TEST_F(RtcModelTest, FlagsClearOnZeroAndKeepOnOne) {
  struct Case {
    std::uint8_t before;
    std::uint8_t written;
    std::uint8_t after;
  };
  // Bits 7 and 0 end up as the old value AND the written one, while the other bits take what is
  // written. For 0x81 <- 0x7E both flags meet a 0 and clear, and the middle bits are stored,
  // giving 0x7E.
  const Case cases[] = {
      {0x81, 0x00, 0x00},  // both flags cleared
      {0x81, 0x81, 0x81},  // both kept
      {0x81, 0x01, 0x01},  // carry cleared, alarm kept (the driver's read sequence)
      {0x81, 0x7E, 0x7E},  // alarm cleared; the other bits are plain storage
      {0x00, 0x81, 0x00},  // a 1 never sets a flag
      {0x89, 0x81, 0x81},  // the alarm interrupt enable bit is storage
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.before} << " <- " << int{c.written});
    // A poke bypasses the clearing rule; a bus write could not raise the flags to set up the case.
    rtc_.poke(RtcModel::kControl1, c.before);
    wr(RtcModel::kControl1, 1, c.written);
    EXPECT_EQ(rd(RtcModel::kControl1, 1), c.after);
  }
}

TEST_F(RtcModelTest, CountsWhileRunningWithFlags) {
  // Two seconds before the new year, so the first tick carries without an alarm and the second
  // rolls over every counter and meets the alarm at midnight.
  rtc_.set_counters({2014, 12, 31, 3, 23, 59, 58});
  wr(RtcModel::kHourAlarm, 1, 0x80);  // 00:00:00 on any day
  wr(RtcModel::kMinuteAlarm, 1, 0x80);
  wr(RtcModel::kSecondAlarm, 1, 0x80);
  int alarms = 0;
  rtc_.add_alarm_listener([&] { ++alarms; });

  wr(RtcModel::kControl2, 1, 0x01);
  EXPECT_TRUE(board_.scheduled(rtc_, RtcModel::kTickEvent));
  tick();
  EXPECT_EQ(rtc_.counters(), (RtcDateTime{2014, 12, 31, 3, 23, 59, 59}));
  EXPECT_EQ(rd(RtcModel::kControl1, 1), 0x80U);  // carry only
  EXPECT_EQ(alarms, 0);
  // Clears the carry flag so that the 0x81 after the next tick proves it was raised anew.
  wr(RtcModel::kControl1, 1, 0x01);
  tick();
  EXPECT_EQ(rtc_.counters(), (RtcDateTime{2015, 1, 1, 4, 0, 0, 0}));
  EXPECT_EQ(rd(RtcModel::kControl1, 1), 0x81U);
  EXPECT_EQ(alarms, 1);
  wr(RtcModel::kControl1, 1, 0x00);
  tick();
  EXPECT_EQ(rd(RtcModel::kControl1, 1), 0x80U);  // no match at 00:00:01
  EXPECT_EQ(alarms, 1);

  // Stopped: no tick pending, and a stale one changes nothing.
  wr(RtcModel::kControl2, 1, 0x00);
  EXPECT_FALSE(board_.scheduled(rtc_, RtcModel::kTickEvent));
  // An event delivered after the stop must not count: the time stays at 00:00:01.
  rtc_.on_event(RtcModel::kTickEvent);
  EXPECT_EQ(rtc_.counters(), (RtcDateTime{2015, 1, 1, 4, 0, 0, 1}));
}

TEST_F(RtcModelTest, NextAlarmTime) {
  rtc_.set_counters({2014, 12, 31, 3, 6, 59, 10});
  // Bit 7 enables a field and the rest is its BCD value: 0x87 is hour 07, 0xB0 minute 30, 0x80
  // second 00.
  wr(RtcModel::kHourAlarm, 1, 0x87);
  wr(RtcModel::kMinuteAlarm, 1, 0xB0);
  wr(RtcModel::kSecondAlarm, 1, 0x80);
  EXPECT_EQ(rtc_.next_alarm_time(), std::nullopt);  // stopped

  const Picos start = board_.now();
  rtc_.set_running(true);
  EXPECT_EQ(rtc_.next_alarm_time(), start + 1850 * kSecond);
  tick();
  // One second has been counted and 1849 ticks remain, but the moment of the alarm must not shift
  // with each tick.
  EXPECT_EQ(rtc_.next_alarm_time(), start + 1850 * kSecond);

  wr(RtcModel::kDayAlarm, 1, 0x80 | 0x3F);  // day 3F never comes
  EXPECT_EQ(rtc_.next_alarm_time(), std::nullopt);
  // Drops the enable bits and keeps the values, to show that values alone set no alarm.
  for (std::uint32_t a :
       {RtcModel::kSecondAlarm, RtcModel::kMinuteAlarm, RtcModel::kHourAlarm, RtcModel::kDayAlarm})
    wr(a, 1, rd(a, 1) & 0x7F);
  EXPECT_EQ(rtc_.next_alarm_time(), std::nullopt);  // no enable bit
  wr(RtcModel::kYearAlarm, 2, 0x2015);
  // The year alarm has its enable in bit 7 of this register, since its own 16 bits are all digits.
  wr(RtcModel::kControl3, 1, 0x80);
  // A year alone first matches at the start of that year: from 06:59:10 to midnight is 17 h 50 s,
  // or 61250 s, still measured from start.
  EXPECT_EQ(rtc_.next_alarm_time(), start + 61250 * kSecond);  // 2015-01-01 00:00:00
  // 2000 comes again after the wrap at 9999: 25 cycles of 400 Gregorian years
  // after 2000-01-01, which lies 5478 days and 25150 s before the start.
  wr(RtcModel::kYearAlarm, 2, 0x2000);
  // 25 cycles make 3,652,425 days, and 25,150 s is the 06:59:10 of the start time. The result is
  // 315,096,195,650 s.
  const Picos seconds = 25 * Picos{146'097} * 86'400 - (5'478 * 86'400 + 25'150);
  EXPECT_EQ(rtc_.next_alarm_time(), start + seconds * kSecond);
}

TEST_F(RtcModelTest, ResetKinds) {
  // Default: a chip without a backup battery.
  rtc_.set_counters({2024, 6, 10, 1, 12, 0, 0});
  rtc_.poke(RtcModel::kHourAlarm, 0x92);
  rtc_.set_running(true);
  rtc_.reset(ResetKind::kPowerOn);
  EXPECT_EQ(rtc_.counters(), RtcDateTime{});
  EXPECT_FALSE(rtc_.running());
  EXPECT_EQ(rtc_.peek(RtcModel::kHourAlarm), 0U);
  EXPECT_FALSE(board_.scheduled(rtc_, RtcModel::kTickEvent));

  // One second before a leap day ends, so a stray tick during a reset would show as March 1.
  const RtcDateTime when{2024, 2, 29, 4, 23, 59, 59};
  rtc_.set_power_on_state(when, true);
  EXPECT_EQ(rtc_.counters(), RtcDateTime{});  // only at the next power-on
  rtc_.reset(ResetKind::kPowerOn);
  EXPECT_EQ(rtc_.counters(), when);
  EXPECT_TRUE(rtc_.running());
  EXPECT_TRUE(board_.scheduled(rtc_, RtcModel::kTickEvent));

  // The wake from deep standby keeps the count, the alarm and the flags.
  rtc_.poke(RtcModel::kHourAlarm, 0x92);
  rtc_.poke(RtcModel::kControl1, 0x81);
  // Taken before the reset, so the comparison below also shows that the wake does not shift the
  // phase of the ticks.
  const auto alarm_time = rtc_.next_alarm_time();
  rtc_.reset(ResetKind::kDeepStandbyWake);
  EXPECT_EQ(rtc_.counters(), when);
  EXPECT_TRUE(rtc_.running());
  EXPECT_TRUE(board_.scheduled(rtc_, RtcModel::kTickEvent));
  EXPECT_EQ(rtc_.peek(RtcModel::kHourAlarm), 0x92U);
  EXPECT_EQ(rtc_.peek(RtcModel::kControl1), 0x81U);
  EXPECT_EQ(rtc_.next_alarm_time(), alarm_time);

  rtc_.set_power_on_state(when, false);
  rtc_.reset(ResetKind::kPowerOn);
  EXPECT_FALSE(rtc_.running());
  EXPECT_FALSE(board_.scheduled(rtc_, RtcModel::kTickEvent));

  // The date must exist: 2023 has no February 29, and the call throws instead of storing it.
  EXPECT_THROW(rtc_.set_power_on_state({2023, 2, 29, 3, 0, 0, 0}, true), std::invalid_argument);
}

TEST_F(RtcModelTest, ForcedCarryAtChosenReads) {
  rtc_.set_counters({2014, 12, 31, 3, 23, 59, 59});
  // Skips one read of the control register, then raises the carry on the next two. The clock is
  // stopped, so the steps seen here come from those reads alone: 23:59:59 to 00:00:00, then to
  // 00:00:01.
  rtc_.force_carry_on_reads(1, 2);
  EXPECT_EQ(rd(RtcModel::kControl1, 1), 0x00U);
  EXPECT_EQ(rd(RtcModel::kControl1, 1), 0x80U);
  EXPECT_EQ(rtc_.counters(), (RtcDateTime{2015, 1, 1, 4, 0, 0, 0}));
  // The carry flag stays up until it is cleared, so without this write the next read would show
  // 0x80 whether or not a carry was forced.
  wr(RtcModel::kControl1, 1, 0x01);
  EXPECT_EQ(rd(RtcModel::kControl1, 1), 0x80U);
  wr(RtcModel::kControl1, 1, 0x01);
  EXPECT_EQ(rd(RtcModel::kControl1, 1), 0x00U);
  EXPECT_EQ(rtc_.counters(), (RtcDateTime{2015, 1, 1, 4, 0, 0, 1}));

  // A new call starts a new count of reads, here with none skipped. Without stepping, the flag
  // rises while the time stays put.
  rtc_.force_carry_on_reads(0, 1, /*step_counters=*/false);
  EXPECT_EQ(rd(RtcModel::kControl1, 1), 0x80U);
  EXPECT_EQ(rtc_.counters(), (RtcDateTime{2015, 1, 1, 4, 0, 0, 1}));
}

// --- battery file -----------------------------------------------------------

class RtcBatteryTest : public RtcModelTest {
 protected:
  // A running chip with an alarm at 07:30:00 and every other register marked.
  void fill() {
    rtc_.set_counters({2014, 12, 31, 3, 6, 59, 10});
    rtc_.poke(RtcModel::kSecondAlarm, 0x80);
    rtc_.poke(RtcModel::kMinuteAlarm, 0xB0);
    rtc_.poke(RtcModel::kHourAlarm, 0x87);
    // The week, day, month and year alarms hold values without their enable bits. They must
    // survive a save, yet the alarm remains a daily 07:30:00.
    rtc_.poke(RtcModel::kWeekAlarm, 0x03);
    rtc_.poke(RtcModel::kDayAlarm, 0x31);
    rtc_.poke(RtcModel::kMonthAlarm, 0x12);
    rtc_.poke(RtcModel::kYearAlarm, 0x2014);
    rtc_.poke(RtcModel::kControl3, 0x01);
    rtc_.poke(RtcModel::kControl5, 0x02);
    rtc_.poke(RtcModel::kControl1, 0x10);
    rtc_.poke(RtcModel::kControl2, 0x0B);
  }
  // The same 18 addresses that AcceptsEachRegisterAtItsWidthOnly accepts; a new register belongs
  // in both lists, or the round trip will not check it.
  static constexpr std::uint32_t kAll[] = {
      0xFCFF1002, 0xFCFF1004, 0xFCFF1006, 0xFCFF1008, 0xFCFF100A, 0xFCFF100C,
      0xFCFF100E, 0xFCFF1010, 0xFCFF1012, 0xFCFF1014, 0xFCFF1016, 0xFCFF1018,
      0xFCFF101A, 0xFCFF101C, 0xFCFF101E, 0xFCFF1020, 0xFCFF1024, 0xFCFF1026};
};

TEST_F(RtcBatteryTest, RoundTripKeepsEveryRegister) {
  fill();
  const std::string text = rtc_.save_battery(1718022896);
  EXPECT_EQ(RtcModel::battery_saved_utc(text), 1718022896);

  // A second board with a fresh model, so whatever it holds after the load can only have come from
  // the text.
  TestContext other_board;
  RtcModel& other = add_rtc(other_board);
  std::string error;
  ASSERT_TRUE(other.load_battery(text, 0, &error)) << error << "\n" << text;
  for (std::uint32_t addr : kAll) {
    SCOPED_TRACE(::testing::Message() << std::hex << addr);
    EXPECT_EQ(other.peek(addr), rtc_.peek(addr));
  }
  EXPECT_EQ(other.power_on_kind(), RtcPowerOn::kBattery);
  EXPECT_TRUE(other_board.scheduled(other, RtcModel::kTickEvent));
  // A power-on reset with the battery keeps the registers.
  other.reset(ResetKind::kPowerOn);
  EXPECT_EQ(other.counters(), rtc_.counters());
  EXPECT_TRUE(other.running());
}

TEST_F(RtcBatteryTest, ElapsedTimeCountsInWhileRunning) {
  fill();
  const std::string text = rtc_.save_battery(0);
  struct Case {
    std::int64_t elapsed;
    bool running;
    RtcDateTime counters;
    std::uint8_t control1;
  };
  // Elapsed seconds are counted in as if the clock had kept ticking, and a negative span counts as
  // none. 1849 s reaches 07:29:59 and sets just the carry, 0x10 | 0x80 = 0x90; one more second
  // meets the alarm and gives 0x91. The two-day case ends at 07:00:00, away from the alarm, but
  // keeps the flag from the alarms passed on the way.
  const Case cases[] = {
      {0, true, {2014, 12, 31, 3, 6, 59, 10}, 0x10},
      {-5, true, {2014, 12, 31, 3, 6, 59, 10}, 0x10},
      {1849, true, {2014, 12, 31, 3, 7, 29, 59}, 0x90},  // carry, alarm not yet
      {1850, true, {2014, 12, 31, 3, 7, 30, 0}, 0x91},   // the alarm came
      {86400 * 2 + 50, true, {2015, 1, 2, 5, 7, 0, 0}, 0x91},
      {1850, false, {2014, 12, 31, 3, 6, 59, 10}, 0x10},  // stopped: nothing counted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.elapsed << (c.running ? " running" : " stopped"));
    std::string t = text;
    if (!c.running) {
      // The second control value is hex 0b with the run bit set; 0a differs in that bit alone. The
      // 13 is the length of the searched text, so changing one means changing the other.
      const auto pos = t.find("control 10 0b");
      ASSERT_NE(pos, std::string::npos) << t;
      t.replace(pos, 13, "control 10 0a");
    }
    // All cases load into the same model, so a load must replace the flags outright: the last case
    // expects 0x10 right after one that left 0x91.
    ASSERT_TRUE(rtc_.load_battery(t, c.elapsed));
    EXPECT_EQ(rtc_.counters(), c.counters);
    EXPECT_EQ(rtc_.peek(RtcModel::kControl1), c.control1);
  }
}

TEST_F(RtcBatteryTest, MalformedTextIsRejectedAndChangesNothing) {
  const std::string good =
      "vxc5l-rtc-battery 1\nsaved-utc 5\ncounters 1 2 3 4 5 6 7\nalarm 0 0 0 0 0 0 0\n"
      "control 0 2 0 0\n";
  {
    // A separate model is used because a successful load changes the power-on kind, and the checks
    // below expect rtc_ to still have kZeroStopped.
    TestContext b;
    RtcModel& m = add_rtc(b);
    ASSERT_TRUE(m.load_battery(good, 0));
    EXPECT_EQ(m.peek(RtcModel::kYearCounter), 7U);
  }
  // Most entries spoil the good text in one way: another version, a value too few or too many, a
  // line left out, repeated or unknown, a non-number, a minus sign. Values are hex, so counter 100
  // is 256 and overflows a byte, and 12345 overflows the 16-bit year.
  const char* bad[] = {
      "",
      "# only a comment\n",
      "vxc5l-rtc-battery 2\nsaved-utc 5\ncounters 1 2 3 4 5 6 7\nalarm 0 0 0 0 0 0 0\n"
      "control 0 2 0 0\n",
      "some other file\n",
      "vxc5l-rtc-battery 1\nsaved-utc 5\ncounters 1 2 3 4 5 6\nalarm 0 0 0 0 0 0 0\n"
      "control 0 2 0 0\n",
      "vxc5l-rtc-battery 1\nsaved-utc 5\ncounters 1 2 3 4 5 6 7 8\nalarm 0 0 0 0 0 0 0\n"
      "control 0 2 0 0\n",
      "vxc5l-rtc-battery 1\nsaved-utc 5\ncounters 100 2 3 4 5 6 7\nalarm 0 0 0 0 0 0 0\n"
      "control 0 2 0 0\n",
      "vxc5l-rtc-battery 1\nsaved-utc 5\ncounters 1 2 3 4 5 6 12345\nalarm 0 0 0 0 0 0 0\n"
      "control 0 2 0 0\n",
      "vxc5l-rtc-battery 1\nsaved-utc 5\ncounters 1 2 3 4 5 6 7\nalarm 0 0 0 0 0 0 0\n",
      "vxc5l-rtc-battery 1\nsaved-utc x\ncounters 1 2 3 4 5 6 7\nalarm 0 0 0 0 0 0 0\n"
      "control 0 2 0 0\n",
      "vxc5l-rtc-battery 1\nsaved-utc 5\ncounters 1 2 3 4 5 6 7\ncounters 1 2 3 4 5 6 7\n"
      "alarm 0 0 0 0 0 0 0\ncontrol 0 2 0 0\n",
      "vxc5l-rtc-battery 1\nsaved-utc 5\ncounters 1 2 3 4 5 6 7\nalarm 0 0 0 0 0 0 0\n"
      "control 0 2 0 0\nextra 1\n",
      "vxc5l-rtc-battery 1\nsaved-utc 5\ncounters 1 2 3 4 5 6 -7\nalarm 0 0 0 0 0 0 0\n"
      "control 0 2 0 0\n",
  };
  fill();
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::string error;
    // With 100 s elapsed on a running clock, a load that counted before it had finished checking
    // would show up as a moved time.
    EXPECT_FALSE(rtc_.load_battery(text, 100, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(rtc_.counters(), (RtcDateTime{2014, 12, 31, 3, 6, 59, 10}));
    EXPECT_EQ(rtc_.peek(RtcModel::kControl2), 0x0BU);
    EXPECT_EQ(rtc_.power_on_kind(), RtcPowerOn::kZeroStopped);
  }
}

// --- the command's date-time arguments --------------------------------------

TEST(RtcDateTimeText, Parse) {
  struct Case {
    const char* text;
    std::optional<RtcDateTime> result;
  };
  // The text carries no weekday, so the parser works it out from the date. Field widths are fixed,
  // the T is required and nothing may follow the seconds; days are checked against the month and
  // leap year.
  const Case cases[] = {
      {"2014-12-31T23:59:59", RtcDateTime{2014, 12, 31, 3, 23, 59, 59}},
      {"2024-02-29T00:00:00", RtcDateTime{2024, 2, 29, 4, 0, 0, 0}},
      {"0000-01-01T00:00:00", RtcDateTime{0, 1, 1, 6, 0, 0, 0}},
      {"9999-12-31T23:59:59", RtcDateTime{9999, 12, 31, 5, 23, 59, 59}},
      {"2023-02-29T00:00:00", std::nullopt},
      {"2100-02-29T00:00:00", std::nullopt},
      {"2024-04-31T00:00:00", std::nullopt},
      {"2024-13-01T00:00:00", std::nullopt},
      {"2024-00-01T00:00:00", std::nullopt},
      {"2024-01-00T00:00:00", std::nullopt},
      {"2024-01-01T24:00:00", std::nullopt},
      {"2024-01-01T00:60:00", std::nullopt},
      {"2024-01-01T00:00:60", std::nullopt},
      {"2024-01-01 00:00:00", std::nullopt},
      {"2024-1-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(parse_rtc_date_time(c.text, &error), c.result);
    // The message is set exactly when parsing fails, so callers may test either one.
    EXPECT_EQ(error.empty(), c.result.has_value());
  }
  // Single digits are padded to two, which keeps the output in the form the parser accepts; the
  // weekday is left out.
  EXPECT_EQ(format_rtc_date_time({2014, 12, 31, 3, 23, 5, 9}), "2014-12-31T23:05:09");
  EXPECT_TRUE(valid_rtc_date_time(host_local_date_time()));
}

}  // namespace
}  // namespace vxc5l
