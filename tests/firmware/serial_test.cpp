// Serial channel 2 on the real image: the set-up sequence, sending, receiving
// and the recovery from reception errors, checked through the peripheral
// trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/board_fixture.h"
#include "support/console.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAreArray;

// Runs the firmware's serial routines on the board model and compares the register accesses they
// leave in the trace with sequences written out as Op lists. expected_accesses turns such a list
// into concrete accesses, borrowing each read's value from the trace itself, so that the
// addresses, widths, order and written values are what is tested. The fixtures share one board and
// one console: a test clears the trace, calls a firmware function by name, then takes the filtered
// trace through channel_accesses. Tests of sending and receiving build on a fixture that has
// already run IoInitScif2.
constexpr std::uint32_t kScif = 0xE8008000;
constexpr std::uint32_t kCks = kScif + 0x00, kScbrr = kScif + 0x04, kControl = kScif + 0x08,
                        kTx = kScif + 0x0C, kStatus = kScif + 0x10, kRx = kScif + 0x14,
                        kDirection = kScif + 0x18, kFinish = kScif + 0x20, kLine = kScif + 0x24,
                        kAux = kScif + 0x28;
// Lies outside the block at kScif, so is_channel_register has to name it separately.
constexpr std::uint32_t kStandby = 0xFCFE0424;
// Both V_SCIF_UART_Init and IoGetchar return this on failure. It differs from every received byte,
// as 0xFF comes back as 0x000000FF.
constexpr std::uint32_t kError = 0xFFFFFFFF;

// One step of a register sequence as the firmware writes it down; the values
// of its reads come from the trace.
struct Op {
  // kFieldWrite and kReadThenWrite each stand for two accesses, a read and then a write to the
  // same address; the other kinds stand for one.
  enum Kind { kFieldWrite, kFieldRead, kPlainRead, kPlainWrite, kReadThenWrite } kind;
  unsigned bits;
  std::uint32_t addr;
  std::uint32_t value = 0;  // field value, plain value, or the AND mask
  std::uint32_t shift = 0;  // field shift, or the OR value
  std::uint32_t mask = 0;
};
// The value is given unshifted but the mask in place: v 1, shift 4, mask 0x0010 sets bit 4. The
// value is not cut to the mask, so v << shift must fit inside it.
Op field_write(unsigned bits, std::uint32_t addr, std::uint32_t v, std::uint32_t shift,
               std::uint32_t mask) {
  return {Op::kFieldWrite, bits, addr, v, shift, mask};
}
Op field_read(std::uint32_t addr) {
  return {Op::kFieldRead, 16, addr};
}
Op plain_read(unsigned bits, std::uint32_t addr) {
  return {Op::kPlainRead, bits, addr};
}
Op plain_write(unsigned bits, std::uint32_t addr, std::uint32_t v) {
  return {Op::kPlainWrite, bits, addr, v};
}
// The mask names the bits to keep: 0xFF63 clears bits 2, 3, 4 and 7 (0x009C).
Op read_and(std::uint32_t addr, std::uint32_t and_mask) {
  return {Op::kReadThenWrite, 16, addr, and_mask, 0};
}
// The AND mask 0xFFFF keeps the whole register, so only the OR value changes it.
Op read_or(std::uint32_t addr, std::uint32_t or_value) {
  return {Op::kReadThenWrite, 16, addr, 0xFFFF, or_value};
}

// The accesses `ops` make, reading the values read from `actual` at the same
// positions.
std::vector<Access> expected_accesses(const std::vector<Access>& actual,
                                      const std::vector<Op>& ops) {
  std::vector<Access> out;
  // A trace shorter than the list reads as 0 here instead of running past its end; the comparison
  // then fails on the missing accesses.
  auto read_value = [&](std::size_t at) { return at < actual.size() ? actual[at].value : 0u; };
  for (const Op& op : ops) {
    const std::uint32_t width_mask = op.bits == 8 ? 0xFFu : 0xFFFFu;
    switch (op.kind) {
      case Op::kFieldWrite: {
        // The size of the output so far is the position of this read, so it must be taken before
        // the push. After an access too many or too few, later values come from the wrong
        // positions, so the first mismatch is the one to look at.
        const std::uint32_t r = read_value(out.size());
        out.push_back(R(op.bits, op.addr, r));
        // With 0x0030 read, clearing the field at bit 4 must write 0x0020; setting it again from
        // 0x0020 must write 0x0030.
        out.push_back(W(op.bits, op.addr, ((r & ~op.mask) | (op.value << op.shift)) & width_mask));
        break;
      }
      case Op::kFieldRead:
      case Op::kPlainRead:
        // The value is compared with itself, so a read is tested only for its kind, width, address
        // and place.
        out.push_back(R(op.bits, op.addr, read_value(out.size())));
        break;
      case Op::kPlainWrite:
        out.push_back(W(op.bits, op.addr, op.value));
        break;
      case Op::kReadThenWrite: {
        const std::uint32_t r = read_value(out.size());
        out.push_back(R(op.bits, op.addr, r));
        // Here value is the AND mask and shift the OR value: 0x0060 read with mask 0xFF9F and OR 0
        // must write 0x0000.
        out.push_back(W(op.bits, op.addr, ((r & op.value) | op.shift) & width_mask));
        break;
      }
    }
  }
  return out;
}

// The last two ranges hold the pin registers that the set-up writes at bank + 0x0C. Accesses
// elsewhere are dropped, so the tests say nothing about them.
bool is_channel_register(std::uint32_t addr) {
  return (addr >= kScif && addr < kScif + 0x30) || addr == kStandby ||
         (addr >= 0xFCFE3000 && addr < 0xFCFE3B00) || (addr >= 0xFCFE7000 && addr < 0xFCFE7300);
}

// Bit 4 of kControl goes off first and comes back last, around the pulse on bit 1 of kDirection
// and the clearing of the error bits in kStatus and kLine.
std::vector<Op> recovery_ops() {
  return {field_write(16, kControl, 0, 4, 0x0010),   field_write(16, kDirection, 1, 1, 0x0002),
          field_write(16, kDirection, 0, 1, 0x0002), read_and(kStatus, 0xFF63),
          field_write(16, kLine, 0, 0, 0x0001),      field_write(16, kControl, 1, 4, 0x0010)};
}

class SerialTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // test the console would be built on a board that may not be ready.
    if (IsSkipped() || HasFatalFailure()) return;
    console_.emplace(board());
  }
  std::vector<Access> channel_accesses() const {
    std::vector<Access> out;
    for (const TraceEntry& e : board_const().trace())
      if (is_channel_register(e.addr)) out.push_back({e.kind, e.width, e.addr, e.value});
    return out;
  }
  // Lets the const channel_accesses reach board(); the test object itself is not const.
  const Board& board_const() const { return const_cast<SerialTest*>(this)->board(); }
  std::uint16_t reg(std::uint32_t addr) { return console().serial().reg(addr); }
  Console& console() { return *console_; }

  // Optional because it needs the board, which is there only after the base SetUp; console() must
  // not be used before that.
  std::optional<Console> console_;
};

// The channel started, as at the end of the board start-up.
class SerialRunningTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    call("IoInitScif2");
    // Drops the accesses of the set-up, so that a test sees only those of its own calls.
    board().clear_trace();
  }
};

TEST_F(SerialTest, SetUpSequence) {
  board().clear_trace();
  call("IoInitScif2");

  std::vector<Op> ops = {
      field_write(8, kStandby, 0, 5, 0x20),
      plain_read(8, kStandby),
      plain_write(16, kControl, 0),
      field_write(16, kDirection, 1, 2, 0x0004),
      field_write(16, kDirection, 1, 1, 0x0002),
      read_and(kStatus, 0xFF6E),
      field_write(16, kLine, 0, 0, 0x0001),
      field_write(16, kControl, 0, 0, 0x0003),
      plain_write(16, kCks, 0),
      plain_write(16, kAux, 0),
      plain_write(8, kScbrr, 17),
      plain_write(16, kDirection, 0x0030),
      read_or(kFinish, 0x0003),
  };
  // Three banks occur twice, and some get 0 first and 1 later: 0xFCFE3400 takes 0 at index 3 and 1
  // at index 10 for both pins. The order is therefore part of what is checked.
  const std::uint32_t banks[] = {0xFCFE7000, 0xFCFE7100, 0xFCFE3300, 0xFCFE3400,
                                 0xFCFE7200, 0xFCFE7100, 0xFCFE3500, 0xFCFE3600,
                                 0xFCFE3A00, 0xFCFE7200, 0xFCFE3400};
  const std::uint32_t pin0[] = {0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
  const std::uint32_t pin2[] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1};
  // All banks are done for bit 0 before the first is touched for bit 2.
  for (int i = 0; i < 11; ++i) ops.push_back(field_write(16, banks[i] + 0x0C, pin0[i], 0, 0x0001));
  for (int i = 0; i < 11; ++i) ops.push_back(field_write(16, banks[i] + 0x0C, pin2[i], 2, 0x0004));
  // Bits 4 and 5 are set only after the last pin write.
  ops.push_back(plain_write(16, kControl, 0x0030));

  const std::vector<Access> actual = channel_accesses();
  EXPECT_THAT(actual, ElementsAreArray(expected_accesses(actual, ops)));
  EXPECT_EQ(reg(kControl), 0x0030u);
  EXPECT_EQ(reg(kDirection), 0x0030u);
  // Only the two low bits are compared, as the firmware ORs them into whatever the register held.
  EXPECT_EQ(reg(kFinish) & 0x0003u, 0x0003u);
  EXPECT_EQ(reg(kScbrr), 17u);
}

TEST_F(SerialTest, DriverChecksItsArgumentsFirst) {
  const struct {
    std::uint32_t channel, mode, cks, scbrr;
    std::uint32_t result;
    // For mode 3 the values build up from a reset register: bit 2 gives 0x0004, bit 1 added gives
    // 0x0006, then a plain write leaves 0x0030. Channels 0 and 7 are accepted with result 0, yet
    // must leave this channel's registers alone.
    std::vector<std::uint32_t> direction_writes;  // empty: no register touched
  } cases[] = {
      {8, 3, 0, 17, kError, {}},
      {2, 0, 0, 17, kError, {}},
      {2, 4, 0, 17, kError, {}},
      {2, 3, 4, 17, kError, {}},
      {0, 3, 0, 17, 0, {}},
      {7, 3, 0, 17, 0, {}},
      {2, 1, 0, 17, 0, {0x0004, 0x0032}},
      {2, 2, 0, 17, 0, {0x0002, 0x0034}},
      {2, 3, 3, 0xA5, 0, {0x0004, 0x0006, 0x0030}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "V_SCIF_UART_Init(" << c.channel << ", " << c.mode << ", "
                                      << c.cks << ", " << c.scbrr << ")");
    board().restore(*board().snapshot());  // keep the channel's registers apart per case
    console().serial().reset(ResetKind::kPowerOn);
    board().clear_trace();
    EXPECT_EQ(call("V_SCIF_UART_Init", {c.channel, c.mode, c.cks, c.scbrr}), c.result);
    const std::vector<Access> actual = channel_accesses();
    // Nothing was written in these cases, so the register checks below do not apply.
    if (c.direction_writes.empty()) {
      EXPECT_THAT(actual, ::testing::IsEmpty());
      continue;
    }
    std::vector<std::uint32_t> direction;
    for (const Access& a : writes(kDirection, kDirection)) direction.push_back(a.value);
    EXPECT_THAT(direction, ElementsAreArray(c.direction_writes));
    EXPECT_EQ(reg(kCks), c.cks);
    EXPECT_EQ(reg(kScbrr), c.scbrr);
  }
}

TEST_F(SerialRunningTest, PutcharSendsTheLowByte) {
  call("IoPutchar", {0x141});
  const std::vector<Access> actual = channel_accesses();
  // At least one status poll, then three accesses: the character written, and the read and write
  // that clear bits 5 and 6 of kStatus.
  ASSERT_GE(actual.size(), 4u);
  const std::vector<Access> tail(actual.end() - 3, actual.end());
  EXPECT_THAT(std::vector<Access>(actual.begin(), actual.end() - 3),
              ::testing::Each(::testing::Field(&Access::addr, kStatus)));
  EXPECT_EQ(actual.end()[-4].value & 0x0020u, 0x0020u);  // sent once there was room
  // The list starts at the first access of tail, so tail, not actual, must supply the read values.
  EXPECT_THAT(tail, ElementsAreArray(expected_accesses(
                        tail, {plain_write(8, kTx, 0x41), read_and(kStatus, 0xFF9F)})));
  EXPECT_EQ(console().sent(), "A");
}

// Back to back, the third character waits for room: no character is written
// before a status read has shown bit 5.
TEST_F(SerialRunningTest, PutcharWaitsForRoom) {
  for (char c : std::string("abc")) call("IoPutchar", {static_cast<std::uint32_t>(c)});
  EXPECT_EQ(console().sent(), "abc");
  const std::vector<Access> actual = channel_accesses();
  int full_polls = 0;
  std::optional<std::uint32_t> last_field_read;
  // What a status read is for shows only in the access after it: followed by another read or by
  // the character write it is a poll, followed by a status write it is the first half of the
  // clearing.
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const Access& a = actual[i];
    if (a.kind == AccessKind::kWrite && a.addr == kTx) {
      ASSERT_TRUE(last_field_read.has_value());
      EXPECT_EQ(*last_field_read & 0x0020u, 0x0020u) << "write " << i;
      // Forgets the poll, so each character needs a fresh one of its own.
      last_field_read.reset();
    } else if (a.kind == AccessKind::kRead && a.addr == kStatus &&
               (i + 1 == actual.size() || actual[i + 1].kind == AccessKind::kRead ||
                actual[i + 1].addr == kTx)) {
      last_field_read = a.value;  // a poll, not the read before the clearing write
      if ((a.value & 0x0020u) == 0) ++full_polls;
    }
  }
  // Without a poll that found no room, the test would pass without any waiting having happened.
  EXPECT_GT(full_polls, 0);
}

TEST_F(SerialRunningTest, GetcharReturnsEveryByteValue) {
  // 0x00 must not pass for "no character", and 0xFF must not be widened to the error result.
  for (std::uint32_t byte : {0x00u, 0x41u, 0x7Fu, 0xFFu}) {
    SCOPED_TRACE(byte);
    board().clear_trace();
    console().type(std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(call("IoGetchar"), byte);
    const std::vector<Access> actual = channel_accesses();
    // Two accesses for the error check, at least one poll, and five at the end: the character read
    // and two field writes of two accesses each.
    ASSERT_GE(actual.size(), 8u);
    // Errors looked at once, then the wait, the character, the two clears.
    const std::vector<Access> head(actual.begin(), actual.begin() + 2);
    EXPECT_THAT(head, ElementsAreArray(
                          expected_accesses(head, {plain_read(16, kStatus), field_read(kLine)})));
    const std::vector<Access> tail(actual.end() - 5, actual.end());
    EXPECT_THAT(tail, ElementsAreArray(expected_accesses(
                          tail, {plain_read(8, kRx), field_write(16, kStatus, 0, 0, 0x0001),
                                 field_write(16, kStatus, 0, 1, 0x0002)})));
    EXPECT_THAT(std::vector<Access>(actual.begin() + 2, actual.end() - 5),
                ::testing::Each(::testing::Field(&Access::addr, kStatus)));
    EXPECT_EQ(reg(kStatus) & 0x0003u, 0u);
  }
}

TEST_F(SerialRunningTest, GetcharRecoversFromEachReceptionError) {
  const struct {
    RxError kind;
    bool in_status;  // else in 0x24 only
  } cases[] = {{RxError::kParity, true},
               {RxError::kFraming, true},
               {RxError::kBreak, true},
               {RxError::kReceive, true},
               {RxError::kOverrun, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    console().type_unpaced("q");  // a character waiting is not returned either
    console().inject_error(c.kind);
    board().clear_trace();
    EXPECT_EQ(call("IoGetchar"), kError);

    std::vector<Op> ops = {plain_read(16, kStatus)};
    // An error shown in kStatus ends the check there; only the overrun case goes on to read kLine.
    if (!c.in_status) ops.push_back(field_read(kLine));
    for (const Op& op : recovery_ops()) ops.push_back(op);
    const std::vector<Access> actual = channel_accesses();
    // The exact match also shows that kRx is not read, which leaves the "q" for the next call.
    EXPECT_THAT(actual, ElementsAreArray(expected_accesses(actual, ops)));
    EXPECT_EQ(reg(kStatus) & 0x009Cu, 0u);
    EXPECT_EQ(reg(kLine) & 0x0001u, 0u);
    EXPECT_EQ(reg(kControl), 0x0030u);

    // Also takes the "q" out, so the next case starts with nothing waiting.
    EXPECT_EQ(call("IoGetchar"), static_cast<std::uint32_t>('q'));  // receiving again
  }
}

// The error test comes before the wait: an error that arises while waiting is
// reported by the next call, and the character that ends the wait is returned.
TEST_F(SerialRunningTest, ErrorWhileWaitingIsReportedByTheNextCall) {
  console().type("a");
  console().type_error(RxError::kFraming);
  console().type("b");
  EXPECT_EQ(call("IoGetchar"), static_cast<std::uint32_t>('a'));
  EXPECT_EQ(call("IoGetchar"), static_cast<std::uint32_t>('b'));
  // This call also does the recovery, so the "c" typed afterwards is received without another
  // IoInitScif2.
  EXPECT_EQ(call("IoGetchar"), kError);
  console().type("c");
  EXPECT_EQ(call("IoGetchar"), static_cast<std::uint32_t>('c'));
}

}  // namespace
}  // namespace vxc5l
