// The RTC driver on the real image: argument checks, BCD conversion and the
// register sequences, through the peripheral trace and the RTC model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "models/cpg.h"
#include "models/rtc.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// rtc_time_t as the firmware lays it out (AAPCS: the same as on this host).
struct Rtc8 {
  std::uint8_t value;
  // Selects whether an operation uses this field: 0 leaves it out, 1 includes it.
  // RejectedArgumentsTouchNoRegister shows that 2 and 0xFF are refused with -1.
  std::uint8_t enable;
  friend bool operator==(const Rtc8&, const Rtc8&) = default;
};
// The year needs 16 bits, which raises the alignment to 2, so a padding byte follows enable and
// the struct takes 4 bytes. The defaulted comparison goes member by member, so that byte cannot
// cause a mismatch.
struct Rtc16 {
  std::uint16_t value;
  std::uint8_t enable;
  friend bool operator==(const Rtc16&, const Rtc16&) = default;
};
// Fields stand from second up to year, the reverse of the argument order of all(). This order also
// matches the order in which the driver visits the counter and alarm registers in the expected
// traces.
struct RtcTime {
  Rtc8 second, minute, hour, week, day, month;
  Rtc16 year;
  friend bool operator==(const RtcTime&, const RtcTime&) = default;
};
// Six two-byte fields fill offsets 0 to 11, then the year starts at 12 and takes 4 bytes: 16 in
// all. put() and time() copy the struct as raw bytes, so a host layout that differed would
// silently shift fields.
static_assert(sizeof(RtcTime) == 16 && offsetof(RtcTime, year) == 12);
using AlarmEnb = std::array<std::uint8_t, 7>;  // second, minute, hour, week, day, month, year

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages in
// place of a byte dump. Each field appears as value/enable, for example "min=30/1".
void PrintTo(const RtcTime& t, std::ostream* os) {
  // Pointers to the six fields of equal type let one loop print them; the order has to match
  // names. The year has another type and is printed after the loop.
  const Rtc8* f[] = {&t.second, &t.minute, &t.hour, &t.week, &t.day, &t.month};
  const char* names[] = {"s", "min", "h", "w", "d", "mon"};
  // The int conversions in the loop matter: a std::uint8_t streams as a character, so 10 would
  // come out as a line break.
  for (int i = 0; i < 6; ++i)
    *os << names[i] << "=" << int{f[i]->value} << "/" << int{f[i]->enable} << " ";
  *os << "y=" << t.year.value << "/" << int{t.year.enable};
}

constexpr std::uint8_t kOn = 1;

// Every field enabled.
RtcTime all(int year, int month, int day, int week, int hour, int minute, int second) {
  // The explicit cast is needed because narrowing an int inside braces does not compile. It also
  // wraps silently, so a value above 255 cannot be passed through here for an 8-bit field.
  const auto f = [](int v) { return Rtc8{static_cast<std::uint8_t>(v), kOn}; };
  return {f(second),
          f(minute),
          f(hour),
          f(week),
          f(day),
          f(month),
          {static_cast<std::uint16_t>(year), kOn}};
}

// Every field disabled, with values that show whether they were touched.
RtcTime none() {
  // 0xEE is 238, beyond the range of every 8-bit field, and 0xEEEE is above the year limit of
  // 9999. A driver that checked or converted a disabled field would therefore show up as a
  // rejection or as a changed value.
  const Rtc8 f{0xEE, 0};
  return {f, f, f, f, f, f, {0xEEEE, 0}};
}

constexpr std::uint32_t kRtcControl1 = RtcModel::kControl1;
constexpr std::uint32_t kRtcControl2 = RtcModel::kControl2;
constexpr std::uint32_t kStandbyReg = 0xFCFE042C;
// call() hands back the result as an unsigned 32-bit number, so the driver's -1 arrives as
// 0xFFFFFFFF and has to be compared in that form.
const std::uint32_t kError = static_cast<std::uint32_t>(-1);

// Fixture for calling the driver with records in target memory. A test places its arguments with
// put(), runs one function through call_now(), then checks the return value, rtc_accesses() and,
// for the getters, the record read back with time() or enb().
class RtcDriverTest : public FirmwareTest {
 protected:
  RtcModel& rtc() { return board().device<RtcModel>(); }

  std::uint32_t time_at() { return board().scratch_address(); }
  // The time record occupies the first 16 bytes of the scratch area, so an offset of 32 keeps the
  // seven alarm flags clear of it. Both can then be passed to the same call.
  std::uint32_t enb_at() { return board().scratch_address() + 32; }

  // Returns the target address so that the call can stand directly in an argument list. There is
  // one slot for a time record: each put() overwrites the previous record, including any result
  // not yet fetched with time().
  std::uint32_t put(const RtcTime& t) {
    std::array<std::uint8_t, sizeof t> bytes;
    std::memcpy(bytes.data(), &t, sizeof t);
    board().write_virtual(time_at(), bytes);
    return time_at();
  }
  // Reads whatever the slot holds now, which is the driver's output after a getter, or the
  // untouched input if the call failed.
  RtcTime time() {
    RtcTime t;
    const auto bytes = board().read_virtual(time_at(), sizeof t);
    std::memcpy(&t, bytes.data(), sizeof t);
    return t;
  }
  // Same pattern for the alarm comparison flags, in their own slot, so it does not disturb a time
  // record already placed.
  std::uint32_t put(const AlarmEnb& e) {
    board().write_virtual(enb_at(), e);
    return enb_at();
  }
  AlarmEnb enb() {
    AlarmEnb e;
    const auto bytes = board().read_virtual(enb_at(), e.size());
    std::memcpy(e.data(), bytes.data(), e.size());
    return e;
  }

  // The RTC's registers and its module standby register, in order.
  std::vector<Access> rtc_accesses() {
    // Keeps the order and the duplicates of the trace, since the tests check read-modify-write
    // pairs and repeated reads exactly. Accesses to other peripherals are dropped, so unrelated
    // activity does not disturb the comparison.
    std::vector<Access> out;
    for (const TraceEntry& e : board().trace())
      if ((e.addr >= RtcModel::kBase && e.addr < RtcModel::kBase + 0x100) || e.addr == kStandbyReg)
        out.push_back({e.kind, e.width, e.addr, e.value});
    return out;
  }

  // Clearing the trace first makes rtc_accesses() cover this call alone. Without it the accesses
  // of earlier calls would be part of the comparison as well.
  std::uint32_t call_now(std::string_view fn, std::initializer_list<std::uint32_t> args = {}) {
    board().clear_trace();
    return call(fn, args);
  }
};

// The image's own rtc_time_t has the layout above.
TEST_F(RtcDriverTest, RecordLayoutMatchesTheImage) {
  // Compares the size of a variable of that type in the image with the host struct. Only the total
  // size is checked here; the field offsets are exercised by the tests that pass records in and
  // out.
  EXPECT_EQ(board().symbol_size("stb_rtc_time"), sizeof(RtcTime));
}

TEST_F(RtcDriverTest, InitSuppliesTheModuleAndSetsTheControlRegisters) {
  // The starting values have bits set that Init must clear, so that each clearing step is visible
  // in the trace as a changed value.
  board().device<CpgModel>().poke(kStandbyReg, 0xFF);
  rtc().poke(kRtcControl1, 0x99);  // both flags, alarm interrupt and bit 4 set
  rtc().poke(kRtcControl2, 0xF1);  // running, bits 7..4 set
  rtc().poke(RtcModel::kControl5, 0x03);
  rtc().set_counters({2014, 12, 31, 3, 23, 59, 59});
  rtc().poke(RtcModel::kHourAlarm, 0x87);

  call_now("V_RTC_Init");
  // Order of steps: clear standby bit 0 and read it back, stop the count, then clear control 1 one
  // bit at a time (bit 4, bit 7, bit 3, bit 0: 0x99, 0x89, 0x09, 0x01, 0x00). Control 2 then loses
  // bits 6..4 and bit 7, control 5 its low two bits, and finally bits 3 and 1 of control 2 are
  // set, giving 0x0A with bit 0 still clear.
  EXPECT_THAT(rtc_accesses(),
              ElementsAre(R(8, kStandbyReg, 0xFF), W(8, kStandbyReg, 0xFE), R(8, kStandbyReg, 0xFE),  //
                          R(8, kRtcControl2, 0xF1), W(8, kRtcControl2, 0xF0),                        //
                          R(8, kRtcControl1, 0x99), W(8, kRtcControl1, 0x89),                        //
                          R(8, kRtcControl1, 0x89), W(8, kRtcControl1, 0x09),                        //
                          R(8, kRtcControl1, 0x09), W(8, kRtcControl1, 0x01),                        //
                          R(8, kRtcControl1, 0x01), W(8, kRtcControl1, 0x00),                        //
                          R(8, kRtcControl2, 0xF0), W(8, kRtcControl2, 0x80),                        //
                          R(8, kRtcControl2, 0x80), W(8, kRtcControl2, 0x00),                        //
                          R(8, 0xFCFF1026, 0x03), W(8, 0xFCFF1026, 0x00),              //
                          R(8, kRtcControl2, 0x00), W(8, kRtcControl2, 0x08),                        //
                          R(8, kRtcControl2, 0x08), W(8, kRtcControl2, 0x0A)));
  EXPECT_FALSE(rtc().running());
  EXPECT_EQ(rtc().peek(kRtcControl1), 0x00U);
  // Init leaves the date, the time and the alarm registers as they were, so a clock set earlier is
  // not lost when the driver is initialised again.
  EXPECT_EQ(rtc().counters(), (RtcDateTime{2014, 12, 31, 3, 23, 59, 59}));
  EXPECT_EQ(rtc().peek(RtcModel::kHourAlarm), 0x87U);
}

TEST_F(RtcDriverTest, OpenAndCloseSwitchTheCountOnly) {
  // 0x0A is the value Init leaves behind. Open and Close change bit 0 alone, to 0x0B and back, by
  // read-modify-write, so bits 1 and 3 must survive.
  rtc().poke(kRtcControl2, 0x0A);
  call_now("V_RTC_Open");
  EXPECT_THAT(rtc_accesses(), ElementsAre(R(8, kRtcControl2, 0x0A), W(8, kRtcControl2, 0x0B)));
  EXPECT_TRUE(rtc().running());
  call_now("V_RTC_Close");
  EXPECT_THAT(rtc_accesses(), ElementsAre(R(8, kRtcControl2, 0x0B), W(8, kRtcControl2, 0x0A)));
  EXPECT_FALSE(rtc().running());
}

// Initialised, set and started by the driver, the count follows virtual time
// while the image goes on booting and idles at its menu.
TEST_F(RtcDriverTest, CountsOnVirtualTimeOnceOpened) {
  call_now("V_RTC_Init");
  // Starting at second 58 puts the year change two ticks ahead, so the test crosses the second,
  // minute, hour, day, month and year carries in two seconds of virtual time. An assertion is used
  // because the later checks mean nothing if the time was not set.
  ASSERT_EQ(call_now("V_RTC_SetCnt", {put(all(2014, 12, 31, 3, 23, 59, 58))}), 0U);
  // Taken before Open, so the measured span includes the call itself; the millisecond of tolerance
  // below covers that.
  const Picos start = board().now();
  call_now("V_RTC_Open");
  // The 5 second limit only bounds the wait if the clock does not run; the tighter timing check
  // follows below.
  board().run_until([&] { return rtc().counters().year == 2015; }, 5 * kSecond);
  EXPECT_EQ(rtc().counters(), (RtcDateTime{2015, 1, 1, 4, 0, 0, 0}));
  EXPECT_GE(board().now() - start, 2 * kSecond);
  EXPECT_LT(board().now() - start, 2 * kSecond + kMillisecond);
  // Counting sets the carry flag and nothing here has cleared it since, which is why GetCnt has to
  // clear it before it can detect a new carry.
  EXPECT_EQ(*rtc().peek(kRtcControl1) & RtcModel::kCarryFlag, RtcModel::kCarryFlag);
}

TEST_F(RtcDriverTest, SetCntWritesTheEnabledCountersWhileStopped) {
  // Records with a single field or an odd combination enabled; the rest stay at the 0xEE filler,
  // so an unwanted write would stand out in the trace.
  RtcTime only_hour = none();
  only_hour.hour = {5, kOn};
  RtcTime minute_and_ignored_second = none();
  minute_and_ignored_second.minute = {7, kOn};
  minute_and_ignored_second.second = {99, 0};
  RtcTime feb31 = none();
  feb31.day = {31, kOn};
  feb31.month = {2, kOn};
  RtcTime year0 = none();
  year0.year = {0, kOn};

  struct Case {
    const char* what;
    RtcTime time;
    // Bit 0 decides the expected path: when set, the driver has to stop the count first and
    // restart it afterwards.
    std::uint8_t control2;  // before
    std::vector<Access> expected;
  };
  // Common pattern: one read of control 2 to see whether the count runs, a read and write clearing
  // bit 0 if it does, a read and write setting bit 1, then the enabled counters from second to
  // year in BCD (59 becomes 0x59, 2014 becomes 0x2014), and last a read and write setting bit 0
  // again if it was set. The year is the one 16-bit access.
  const Case cases[] = {
      {"2014-12-31 23:59:59 Wednesday while running",
       all(2014, 12, 31, 3, 23, 59, 59),
       0x0B,
       {R(8, kRtcControl2, 0x0B), R(8, kRtcControl2, 0x0B), W(8, kRtcControl2, 0x0A), R(8, kRtcControl2, 0x0A),
        W(8, kRtcControl2, 0x0A), W(8, 0xFCFF1002, 0x59), W(8, 0xFCFF1004, 0x59), W(8, 0xFCFF1006, 0x23),
        W(8, 0xFCFF1008, 0x03), W(8, 0xFCFF100A, 0x31), W(8, 0xFCFF100C, 0x12),
        W(16, 0xFCFF100E, 0x2014), R(8, kRtcControl2, 0x0A), W(8, kRtcControl2, 0x0B)}},
      {"upper edges",
       all(9999, 12, 31, 6, 23, 59, 59),
       0x00,
       {R(8, kRtcControl2, 0x00), R(8, kRtcControl2, 0x00), W(8, kRtcControl2, 0x02), W(8, 0xFCFF1002, 0x59),
        W(8, 0xFCFF1004, 0x59), W(8, 0xFCFF1006, 0x23), W(8, 0xFCFF1008, 0x06),
        W(8, 0xFCFF100A, 0x31), W(8, 0xFCFF100C, 0x12), W(16, 0xFCFF100E, 0x9999)}},
      {"lower edges",
       all(0, 1, 1, 0, 0, 0, 0),
       0x00,
       {R(8, kRtcControl2, 0x00), R(8, kRtcControl2, 0x00), W(8, kRtcControl2, 0x02), W(8, 0xFCFF1002, 0x00),
        W(8, 0xFCFF1004, 0x00), W(8, 0xFCFF1006, 0x00), W(8, 0xFCFF1008, 0x00),
        W(8, 0xFCFF100A, 0x01), W(8, 0xFCFF100C, 0x01), W(16, 0xFCFF100E, 0x0000)}},
      {"only the hour, stopped",
       only_hour,
       0x08,
       {R(8, kRtcControl2, 0x08), R(8, kRtcControl2, 0x08), W(8, kRtcControl2, 0x0A), W(8, 0xFCFF1006, 0x05)}},
      {"a disabled second's value is not looked at",
       minute_and_ignored_second,
       0x02,
       {R(8, kRtcControl2, 0x02), R(8, kRtcControl2, 0x02), W(8, kRtcControl2, 0x02), W(8, 0xFCFF1004, 0x07)}},
      {"no calendar check across fields",
       feb31,
       0x02,
       {R(8, kRtcControl2, 0x02), R(8, kRtcControl2, 0x02), W(8, kRtcControl2, 0x02), W(8, 0xFCFF100A, 0x31),
        W(8, 0xFCFF100C, 0x02)}},
      {"year 0",
       year0,
       0x02,
       {R(8, kRtcControl2, 0x02), R(8, kRtcControl2, 0x02), W(8, kRtcControl2, 0x02), W(16, 0xFCFF100E, 0x0000)}},
      {"nothing enabled, running: stop, enable, restart",
       none(),
       0x0B,
       {R(8, kRtcControl2, 0x0B), R(8, kRtcControl2, 0x0B), W(8, kRtcControl2, 0x0A), R(8, kRtcControl2, 0x0A),
        W(8, kRtcControl2, 0x0A), R(8, kRtcControl2, 0x0A), W(8, kRtcControl2, 0x0B)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same stopped clock and counters. Control 2 is poked last because
    // its bit 0 sets the running state the case wants.
    rtc().set_running(false);
    rtc().set_counters({2000, 6, 15, 4, 11, 22, 33});
    rtc().poke(kRtcControl2, c.control2);
    EXPECT_EQ(call_now("V_RTC_SetCnt", {put(c.time)}), 0U);
    EXPECT_THAT(rtc_accesses(), ElementsAreArray(c.expected));
    // The call must hand the clock back in the state it found it, running or stopped.
    EXPECT_EQ(rtc().running(), (c.control2 & 1) != 0);
    // Checks on the model's side that the writes came while the count was stopped and none was
    // dropped.
    EXPECT_EQ(rtc().ignored_counter_writes(), 0U);
  }
  // The registers took the values: hour alone changed by "only the hour".
  rtc().set_running(false);
  // Repeats one case on fresh counters, because the loop's last case enables nothing and so says
  // nothing about stored values. The hour goes from 11 to 5 and the others stay.
  rtc().set_counters({2000, 6, 15, 4, 11, 22, 33});
  rtc().poke(kRtcControl2, 0x00);
  call_now("V_RTC_SetCnt", {put(only_hour)});
  EXPECT_EQ(rtc().counters(), (RtcDateTime{2000, 6, 15, 4, 5, 22, 33}));
}

// The argument checks of every operation: -1 before any register access.
TEST_F(RtcDriverTest, RejectedArgumentsTouchNoRegister) {
  const RtcTime good = all(2014, 12, 31, 3, 23, 59, 59);
  // Copies the valid record and applies one change, so a rejection can only come from that change.
  const auto with = [&](auto change) {
    RtcTime t = good;
    change(t);
    return t;
  };
  struct Case {
    const char* what;
    RtcTime time;
    // True when the enables are valid and just a value is out of range. The setters refuse such a
    // record, while the getters treat values as output and return 0.
    bool value_fault;  // only the operations that check values reject it
  };
  const Case cases[] = {
      {"second enable 2", with([](RtcTime& t) { t.second.enable = 2; }), false},
      {"week enable 0xFF", with([](RtcTime& t) { t.week.enable = 0xFF; }), false},
      {"year enable 2", with([](RtcTime& t) { t.year.enable = 2; }), false},
      {"second 60", with([](RtcTime& t) { t.second.value = 60; }), true},
      {"minute 60", with([](RtcTime& t) { t.minute.value = 60; }), true},
      {"hour 24", with([](RtcTime& t) { t.hour.value = 24; }), true},
      {"week 7", with([](RtcTime& t) { t.week.value = 7; }), true},
      {"day 0", with([](RtcTime& t) { t.day.value = 0; }), true},
      {"day 32", with([](RtcTime& t) { t.day.value = 32; }), true},
      {"month 0", with([](RtcTime& t) { t.month.value = 0; }), true},
      {"month 13", with([](RtcTime& t) { t.month.value = 13; }), true},
      {"year 10000", with([](RtcTime& t) { t.year.value = 10000; }), true},
  };
  // Valid flags, so that the alarm calls are judged on the time record alone.
  const AlarmEnb alarm_enb{1, 1, 1, 0, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call_now("V_RTC_SetCnt", {put(c.time)}), kError);
    EXPECT_THAT(rtc_accesses(), IsEmpty());
    EXPECT_EQ(call_now("V_RTC_SetAlarm", {put(c.time), put(alarm_enb)}), kError);
    EXPECT_THAT(rtc_accesses(), IsEmpty());
    // The expected result of both getters for this case: 0 for a bad value, -1 for a bad enable.
    const std::uint32_t get = c.value_fault ? 0U : kError;
    rtc().poke(kRtcControl1, 0x00);
    // The record is placed anew for each call because a successful getter overwrites it with
    // register contents, which would remove the fault under test.
    EXPECT_EQ(call_now("V_RTC_GetCnt", {put(c.time)}), get);
    if (!c.value_fault) {
      EXPECT_THAT(rtc_accesses(), IsEmpty());
    }
    EXPECT_EQ(call_now("V_RTC_GetAlarm", {put(c.time), put(alarm_enb)}), get);
    if (!c.value_fault) {
      EXPECT_THAT(rtc_accesses(), IsEmpty());
      // A refused call must also leave the caller's flags alone, not just the registers.
      EXPECT_EQ(enb(), alarm_enb);
    }
  }
  // An alarm comparison flag other than 0 or 1, whatever the time's flags.
  for (int field = 0; field < 7; ++field) {
    // The time record has every field disabled and the other six flags are 0, so the single 2 is
    // the only reason for the -1. Trying each position shows that the check covers the whole
    // array.
    SCOPED_TRACE(::testing::Message() << "alarm flag " << field);
    AlarmEnb bad{0, 0, 0, 0, 0, 0, 0};
    bad[static_cast<std::size_t>(field)] = 2;
    EXPECT_EQ(call_now("V_RTC_SetAlarm", {put(none()), put(bad)}), kError);
    EXPECT_THAT(rtc_accesses(), IsEmpty());
  }
}

TEST_F(RtcDriverTest, GetCntReadsTheEnabledCountersOnce) {
  rtc().set_counters({2014, 12, 31, 3, 23, 59, 59});
  rtc().poke(kRtcControl1, 0x81);  // the alarm flag survives the carry clearing
  // Day 0 and month 0 would be refused by SetCnt but are accepted here, as the values are only
  // there to be overwritten.
  EXPECT_EQ(call_now("V_RTC_GetCnt", {put(all(0, 0, 0, 0, 0, 0, 0))}), 0U);
  // The first pair clears the carry flag in bit 7 and writes bit 0 as 1, which keeps the alarm
  // flag; a read back follows. After the counters, the last read of control 1 looks for a carry
  // during the reading, which would make the set of values inconsistent.
  EXPECT_THAT(rtc_accesses(),
              ElementsAre(R(8, kRtcControl1, 0x81), W(8, kRtcControl1, 0x01), R(8, kRtcControl1, 0x01),
                          R(8, 0xFCFF1002, 0x59), R(8, 0xFCFF1004, 0x59), R(8, 0xFCFF1006, 0x23),
                          R(8, 0xFCFF1008, 0x03), R(8, 0xFCFF100A, 0x31), R(8, 0xFCFF100C, 0x12),
                          R(16, 0xFCFF100E, 0x2014), R(8, kRtcControl1, 0x01)));
  EXPECT_EQ(time(), all(2014, 12, 31, 3, 23, 59, 59));
  EXPECT_EQ(rtc().peek(kRtcControl1), 0x01U);

  // Disabled fields keep their values and their counters are not read.
  RtcTime some = none();
  // Two fields that are not neighbours show that skipped counters in between cause no access,
  // while the carry clearing and the final check still take place.
  some.minute.enable = kOn;
  some.year.enable = kOn;
  EXPECT_EQ(call_now("V_RTC_GetCnt", {put(some)}), 0U);
  EXPECT_THAT(rtc_accesses(),
              ElementsAre(R(8, kRtcControl1, 0x01), W(8, kRtcControl1, 0x01), R(8, kRtcControl1, 0x01),
                          R(8, 0xFCFF1004, 0x59), R(16, 0xFCFF100E, 0x2014), R(8, kRtcControl1, 0x01)));
  RtcTime expected = none();
  expected.minute = {59, kOn};
  expected.year = {2014, kOn};
  EXPECT_EQ(time(), expected);
}

// The decoding takes the digits as they are, unvalidated.
TEST_F(RtcDriverTest, GetCntDecodesBcdDigitByDigit) {
  struct Case {
    // Raw register contents, followed by the numbers the driver should make of them.
    std::uint8_t second_reg;
    std::uint16_t year_reg;
    std::uint8_t second;
    std::uint16_t year;
  };
  // Each hex digit is weighted by its decimal place: 0x1A gives 1*10 + 10 = 20 and 0xFF gives
  // 15*10 + 15 = 165, which still fits in 8 bits.
  const Case cases[] = {
      {0x00, 0x0000, 0, 0},
      {0x59, 0x9999, 59, 9999},
      {0x1A, 0x2014, 20, 2014},
      {0xFF, 0xFFFF, 165, 16665},  // 15*1000 + 15*100 + 15*10 + 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.second_reg} << " " << c.year_reg);
    // Poked directly, since SetCnt refuses out-of-range values and so could not produce digits
    // above 9.
    rtc().poke(RtcModel::kSecondCounter, c.second_reg);
    rtc().poke(RtcModel::kYearCounter, c.year_reg);
    RtcTime t = none();
    t.second.enable = kOn;
    t.year.enable = kOn;
    ASSERT_EQ(call_now("V_RTC_GetCnt", {put(t)}), 0U);
    EXPECT_EQ(time().second.value, c.second);
    EXPECT_EQ(time().year.value, c.year);
  }
}

TEST_F(RtcDriverTest, GetCntReadsAgainAfterACarry) {
  // A carry just before the first check read: the counters moved on to the
  // new year meanwhile, and the second attempt reads them.
  rtc().set_counters({2014, 12, 31, 3, 23, 59, 59});
  // Lets two reads of control 1 pass and applies a carry at the next one. Those two are the read
  // before the clearing write and the read back, so the carry lands on the check after the
  // counters.
  rtc().force_carry_on_reads(2, 1);
  EXPECT_EQ(call_now("V_RTC_GetCnt", {put(all(0, 0, 0, 0, 0, 0, 0))}), 0U);
  EXPECT_THAT(rtc_accesses(),
              ElementsAre(R(8, kRtcControl1, 0x00), W(8, kRtcControl1, 0x01), R(8, kRtcControl1, 0x00),
                          R(8, 0xFCFF1002, 0x59), R(8, 0xFCFF1004, 0x59), R(8, 0xFCFF1006, 0x23),
                          R(8, 0xFCFF1008, 0x03), R(8, 0xFCFF100A, 0x31), R(8, 0xFCFF100C, 0x12),
                          R(16, 0xFCFF100E, 0x2014), R(8, kRtcControl1, 0x80),  // first attempt
                          R(8, kRtcControl1, 0x80), W(8, kRtcControl1, 0x01), R(8, kRtcControl1, 0x00),
                          R(8, 0xFCFF1002, 0x00), R(8, 0xFCFF1004, 0x00), R(8, 0xFCFF1006, 0x00),
                          R(8, 0xFCFF1008, 0x04), R(8, 0xFCFF100A, 0x01), R(8, 0xFCFF100C, 0x01),
                          R(16, 0xFCFF100E, 0x2015), R(8, kRtcControl1, 0x00)));
  EXPECT_EQ(time(), all(2015, 1, 1, 4, 0, 0, 0));

  // A carry found at both attempts: -1, the record untouched, no third try.
  rtc().set_counters({2014, 12, 31, 3, 23, 59, 59});
  // Now four reads in a row carry, each moving the clock on by a second. The third to fifth reads
  // take it from 59 through 00 and 01 to 02, which is why the second attempt sees 0x02 in the
  // second counter, and the sixth makes that attempt fail too.
  rtc().force_carry_on_reads(2, 4);
  // Seven different small values, none equal to what the counters held for that field, so even a
  // partial store into the record would be noticed.
  const RtcTime before = all(1, 2, 3, 4, 5, 6, 7);
  EXPECT_EQ(call_now("V_RTC_GetCnt", {put(before)}), kError);
  EXPECT_THAT(rtc_accesses(),
              ElementsAre(R(8, kRtcControl1, 0x00), W(8, kRtcControl1, 0x01), R(8, kRtcControl1, 0x00),
                          R(8, 0xFCFF1002, 0x59), R(8, 0xFCFF1004, 0x59), R(8, 0xFCFF1006, 0x23),
                          R(8, 0xFCFF1008, 0x03), R(8, 0xFCFF100A, 0x31), R(8, 0xFCFF100C, 0x12),
                          R(16, 0xFCFF100E, 0x2014), R(8, kRtcControl1, 0x80),  // first attempt
                          R(8, kRtcControl1, 0x80), W(8, kRtcControl1, 0x01), R(8, kRtcControl1, 0x80),
                          R(8, 0xFCFF1002, 0x02), R(8, 0xFCFF1004, 0x00), R(8, 0xFCFF1006, 0x00),
                          R(8, 0xFCFF1008, 0x04), R(8, 0xFCFF100A, 0x01), R(8, 0xFCFF100C, 0x01),
                          R(16, 0xFCFF100E, 0x2015), R(8, kRtcControl1, 0x80)));
  EXPECT_EQ(time(), before);
}

TEST_F(RtcDriverTest, SetAlarmWritesValuesThenAllEnables) {
  // The command 6 shape: hour, minute and second compared, the alarm interrupt
  // enabled before (so it is switched off around the change) and a stale
  // alarm flag.
  RtcTime t = none();
  // Second 0 makes an enabled alarm field whose value is zero: its register must still end at
  // 0x80, the comparison bit alone.
  t.second = {0, kOn};
  t.minute = {30, kOn};
  t.hour = {7, kOn};
  t.day = {99, 0};  // disabled: not checked
  // These three have comparison bit 7 set from before. Their flags are 0 in the call, so the bit
  // must go while the value stays: 0x85 becomes 0x05. The year's comparison bit sits in control 3
  // instead, as its alarm register holds four full digits.
  rtc().poke(RtcModel::kWeekAlarm, 0x85);
  rtc().poke(RtcModel::kDayAlarm, 0x95);
  rtc().poke(RtcModel::kMonthAlarm, 0x81);
  rtc().poke(RtcModel::kYearAlarm, 0x2014);
  rtc().poke(RtcModel::kControl3, 0x80);
  rtc().poke(kRtcControl1, 0x09);
  EXPECT_EQ(call_now("V_RTC_SetAlarm", {put(t), put(AlarmEnb{1, 1, 1, 0, 0, 0, 0})}), 0U);
  // The interrupt enable, bit 3 of control 1, is off while values and comparison bits change, so a
  // half-written alarm cannot raise an interrupt. The alarm flag is cleared before the enable
  // returns, otherwise a stale match would fire at once. For the minute, 30 is written as 0x30 and
  // then becomes 0xB0 with bit 7.
  EXPECT_THAT(rtc_accesses(),
              ElementsAre(R(8, kRtcControl1, 0x09),                                        //
                          R(8, kRtcControl1, 0x09), W(8, kRtcControl1, 0x01),                     //
                          R(8, 0xFCFF1010, 0x00), W(8, 0xFCFF1010, 0x00),           //
                          R(8, 0xFCFF1012, 0x00), W(8, 0xFCFF1012, 0x30),           //
                          R(8, 0xFCFF1014, 0x00), W(8, 0xFCFF1014, 0x07),           //
                          R(8, 0xFCFF1010, 0x00), W(8, 0xFCFF1010, 0x80),           //
                          R(8, 0xFCFF1012, 0x30), W(8, 0xFCFF1012, 0xB0),           //
                          R(8, 0xFCFF1014, 0x07), W(8, 0xFCFF1014, 0x87),           //
                          R(8, 0xFCFF1016, 0x85), W(8, 0xFCFF1016, 0x05),           //
                          R(8, 0xFCFF1018, 0x95), W(8, 0xFCFF1018, 0x15),           //
                          R(8, 0xFCFF101A, 0x81), W(8, 0xFCFF101A, 0x01),           //
                          R(8, 0xFCFF1024, 0x80), W(8, 0xFCFF1024, 0x00),           //
                          R(8, kRtcControl1, 0x01), W(8, kRtcControl1, 0x00), R(8, kRtcControl1, 0x00),  //
                          R(8, kRtcControl1, 0x00), W(8, kRtcControl1, 0x08)));
  EXPECT_EQ(rtc().peek(kRtcControl1), 0x08U);  // flag cleared, interrupt enable as it was
  EXPECT_EQ(rtc().peek(RtcModel::kYearAlarm), 0x2014U);

  // Every field at its upper edge, the alarm interrupt off: it stays off.
  rtc().poke(RtcModel::kWeekAlarm, 0x00);
  rtc().poke(RtcModel::kDayAlarm, 0x00);
  rtc().poke(RtcModel::kMonthAlarm, 0x00);
  rtc().poke(RtcModel::kSecondAlarm, 0x00);
  rtc().poke(RtcModel::kMinuteAlarm, 0x00);
  rtc().poke(RtcModel::kHourAlarm, 0x00);
  rtc().poke(RtcModel::kYearAlarm, 0x0000);
  rtc().poke(kRtcControl1, 0x00);
  EXPECT_EQ(call_now("V_RTC_SetAlarm",
                     {put(all(9999, 12, 31, 6, 23, 59, 59)), put(AlarmEnb{1, 1, 1, 1, 1, 1, 1})}),
            0U);
  // With bit 3 of control 1 clear at the first read, the steps that switch the interrupt off and
  // on again are absent. All values are written before the first comparison bit: the second alarm
  // goes from 0x00 to 0x59 and later to 0xD9.
  EXPECT_THAT(rtc_accesses(), ElementsAre(R(8, kRtcControl1, 0x00),                                     //
                                          R(8, 0xFCFF1010, 0x00), W(8, 0xFCFF1010, 0x59),        //
                                          R(8, 0xFCFF1012, 0x00), W(8, 0xFCFF1012, 0x59),        //
                                          R(8, 0xFCFF1014, 0x00), W(8, 0xFCFF1014, 0x23),        //
                                          R(8, 0xFCFF1016, 0x00), W(8, 0xFCFF1016, 0x06),        //
                                          R(8, 0xFCFF1018, 0x00), W(8, 0xFCFF1018, 0x31),        //
                                          R(8, 0xFCFF101A, 0x00), W(8, 0xFCFF101A, 0x12),        //
                                          R(16, 0xFCFF1020, 0x0000), W(16, 0xFCFF1020, 0x9999),  //
                                          R(8, 0xFCFF1010, 0x59), W(8, 0xFCFF1010, 0xD9),        //
                                          R(8, 0xFCFF1012, 0x59), W(8, 0xFCFF1012, 0xD9),        //
                                          R(8, 0xFCFF1014, 0x23), W(8, 0xFCFF1014, 0xA3),        //
                                          R(8, 0xFCFF1016, 0x06), W(8, 0xFCFF1016, 0x86),        //
                                          R(8, 0xFCFF1018, 0x31), W(8, 0xFCFF1018, 0xB1),        //
                                          R(8, 0xFCFF101A, 0x12), W(8, 0xFCFF101A, 0x92),        //
                                          R(8, 0xFCFF1024, 0x00), W(8, 0xFCFF1024, 0x80),        //
                                          R(8, kRtcControl1, 0x00), W(8, kRtcControl1, 0x00), R(8, kRtcControl1, 0x00)));
  EXPECT_EQ(rtc().peek(kRtcControl1), 0x00U);
}

TEST_F(RtcDriverTest, GetAlarmReadsValuesUnderTheirMasksAndAllEnables) {
  // The enabled comparison bits alternate (second, hour, day and year on, the others off), so a
  // flag stored in the wrong position would show.
  rtc().poke(RtcModel::kSecondAlarm, 0xD9);
  rtc().poke(RtcModel::kMinuteAlarm, 0x30);
  rtc().poke(RtcModel::kHourAlarm, 0xC7);  // bit 6 lies outside the hour's value
  rtc().poke(RtcModel::kWeekAlarm, 0x7E);  // value mask 0x07
  rtc().poke(RtcModel::kDayAlarm, 0xB1);
  rtc().poke(RtcModel::kMonthAlarm, 0x72);  // value mask 0x1F
  rtc().poke(RtcModel::kYearAlarm, 0x9999);
  rtc().poke(RtcModel::kControl3, 0x80);

  // 9 is neither 0 nor 1, so a flag the driver failed to fill would be visible. The call
  // succeeding also shows that GetAlarm treats this array purely as output.
  put(AlarmEnb{9, 9, 9, 9, 9, 9, 9});
  EXPECT_EQ(call_now("V_RTC_GetAlarm", {put(all(0, 0, 0, 0, 0, 0, 0)), enb_at()}), 0U);
  EXPECT_THAT(rtc_accesses(),
              ElementsAre(R(8, 0xFCFF1010, 0xD9), R(8, 0xFCFF1012, 0x30), R(8, 0xFCFF1014, 0xC7),
                          R(8, 0xFCFF1016, 0x7E), R(8, 0xFCFF1018, 0xB1), R(8, 0xFCFF101A, 0x72),
                          R(16, 0xFCFF1020, 0x9999),  //
                          R(8, 0xFCFF1010, 0xD9), R(8, 0xFCFF1012, 0x30), R(8, 0xFCFF1014, 0xC7),
                          R(8, 0xFCFF1016, 0x7E), R(8, 0xFCFF1018, 0xB1), R(8, 0xFCFF101A, 0x72),
                          R(8, 0xFCFF1024, 0x80)));
  // The comparison bit and the bits outside each mask are dropped before decoding: 0xC7 leaves
  // 0x07 for hour 7, 0x7E leaves 6 for the week, and 0x72 leaves 0x12 for month 12.
  EXPECT_EQ(time(), all(9999, 12, 31, 6, 7, 30, 59));
  EXPECT_EQ(enb(), (AlarmEnb{1, 0, 1, 0, 1, 0, 1}));

  // Only the enabled values are read; the comparison flags are all filled.
  RtcTime only_day = none();
  only_day.day.enable = kOn;
  // Refilled because the previous call left valid flags here, which would hide a second call that
  // stored nothing.
  put(AlarmEnb{9, 9, 9, 9, 9, 9, 9});
  EXPECT_EQ(call_now("V_RTC_GetAlarm", {put(only_day), enb_at()}), 0U);
  // The day alarm is read twice, once for its value and once for its comparison bit, since the two
  // passes work independently. The year alarm register is not read; its flag comes from control 3.
  EXPECT_THAT(rtc_accesses(),
              ElementsAre(R(8, 0xFCFF1018, 0xB1),  //
                          R(8, 0xFCFF1010, 0xD9), R(8, 0xFCFF1012, 0x30), R(8, 0xFCFF1014, 0xC7),
                          R(8, 0xFCFF1016, 0x7E), R(8, 0xFCFF1018, 0xB1), R(8, 0xFCFF101A, 0x72),
                          R(8, 0xFCFF1024, 0x80)));
  RtcTime expected = none();
  expected.day = {31, kOn};
  EXPECT_EQ(time(), expected);
  EXPECT_EQ(enb(), (AlarmEnb{1, 0, 1, 0, 1, 0, 1}));
}

}  // namespace
}  // namespace vxc5l
