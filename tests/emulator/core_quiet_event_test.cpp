// Quiet events: a model's timed event that only its own registers show does
// not stop the core, yet everything the firmware and the host can see is as
// if it had: it is handled at its own time before the model's next access,
// at the end of the slice, or where a run's condition may turn on it.
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/time_text.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

constexpr Picos kInsn = 2500;
constexpr std::uint32_t kBase = 0xE8200000;

// A model with one timed event, quiet or not:
//   +0 write: the event `value` ps from now      +4 read: events handled so far
//   +8 read: the same, and a busy wait while none is handled since the last arming
class Line final : public Device {
 public:
  Line(Board& board, bool quiet) : Device(board), quiet_(quiet) {}
  std::string_view name() const override { return "line"; }
  std::vector<Window> windows() const override { return {{kBase, 12}}; }
  bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) override {
    if (width != 4 || (addr != kBase + 4 && addr != kBase + 8)) return false;
    board_.catch_up(*this);
    value = static_cast<std::uint32_t>(fired.size());
    if (addr == kBase + 8 && fired.size() == armed) board_.busy_wait_hint();
    return true;
  }
  bool write(std::uint32_t addr, unsigned width, std::uint32_t value) override {
    if (width != 4 || addr != kBase) return false;
    armed = fired.size();
    if (quiet_) {
      board_.schedule_quiet(*this, 0, board_.now() + value);
    } else {
      board_.schedule(*this, 0, board_.now() + value);
    }
    return true;
  }
  void on_event(int) override { fired.push_back(board_.now()); }
  void reset(ResetKind) override { fired.clear(); }
  std::any save() const override { return fired; }
  void restore(const std::any& s) override { fired = std::any_cast<std::vector<Picos>>(s); }

  std::vector<Picos> fired;
  std::size_t armed = 0;

 private:
  bool quiet_;
};

// Arms the event, runs `spin` loop turns with no access, reads the count
// into r0, runs two more instructions and halts.
std::string program(Picos delay, unsigned spin) {
  return R"(
    .arm
    ldr r10, =)" + std::to_string(kBase) + R"(
    ldr r1, =)" + picos_text(delay) + R"(
    ldr r2, =)" + std::to_string(spin) + R"(
    str r1, [r10]
  loop: subs r2, r2, #1
    bne loop
    ldr r0, [r10, #4]
    add r5, r5, #1
    add r5, r5, #1
  done: b done
    .ltorg
  )";
}

struct LineBoard {
  explicit LineBoard(const std::string& source, bool quiet) {
    board = std::make_unique<Board>(BoardOptions{.trace = true});
    line = &static_cast<Line&>(board->add_device(std::make_unique<Line>(*board, quiet)));
    board->load_elf(assemble(source));
    board->power_on();
  }
  std::unique_ptr<Board> board;
  Line* line;
};

struct Case {
  const char* what;
  Picos delay;
  unsigned spin;
  std::uint32_t seen;  // what the read finds
  bool fires;          // before the halt
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class QuietEvent : public ::testing::TestWithParam<Case> {};

// The first instruction boundary at or after `delay` from the arming store.
Picos boundary_after(Picos armed, Picos delay) {
  return armed + (delay + kInsn - 1) / kInsn * kInsn;
}

// The read sees the event, taken where an event that stopped the core would
// have been, and the firmware's trace, its count and the time are those of
// such an event.
TEST_P(QuietEvent, LooksAsIfItHadStoppedTheCore) {
  const Case& c = GetParam();
  LineBoard quiet(program(c.delay, c.spin), true), loud(program(c.delay, c.spin), false);
  for (LineBoard* r : {&quiet, &loud}) {
    ASSERT_EQ(r->board->run_for(kSecond).reason, StopReason::kHalted);
  }
  const auto& trace = quiet.board->trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(quiet.line->fired, loud.line->fired);
  if (c.fires) {
    ASSERT_EQ(quiet.line->fired.size(), 1u);
    EXPECT_EQ(quiet.line->fired[0], boundary_after(trace[0].time, c.delay));
  } else {
    EXPECT_TRUE(quiet.line->fired.empty()) << "due after the halt";
  }
  EXPECT_EQ(quiet.board->reg(0), c.seen);
  EXPECT_EQ(loud.board->reg(0), c.seen);
  ASSERT_EQ(loud.board->trace().size(), trace.size());
  for (std::size_t i = 0; i < trace.size(); ++i) {
    EXPECT_EQ(trace[i].time, loud.board->trace()[i].time) << i;
    EXPECT_EQ(trace[i].pc, loud.board->trace()[i].pc) << i;
    EXPECT_EQ(trace[i].value, loud.board->trace()[i].value) << i;
  }
  EXPECT_EQ(quiet.board->instructions(), loud.board->instructions());
  EXPECT_EQ(quiet.board->now(), loud.board->now());
}

INSTANTIATE_TEST_SUITE_P(
    Delays, QuietEvent,
    ::testing::Values(Case{"due inside the loop", 50 * kInsn + 1, 100, 1, true},
                      Case{"due on a boundary inside the loop", 77 * kInsn, 100, 1, true},
                      Case{"due at the read", 2 * 100 * kInsn + kInsn, 100, 1, true},
                      Case{"due after the halt", 1000 * kInsn, 100, 0, false},
                      Case{"due slices later", 300'000 * kInsn + 7, 200'000, 1, true}));

// An event that stops the core and falls due inside a block after an access
// in it (the arming store, a read) is taken at that block's end; a quiet one
// at its own boundary, as the model's next access would see it anyway.
TEST(QuietEventRun, DueInsideABlockAfterAnAccessIsTakenAtItsOwnBoundary) {
  struct Due {
    const char* what;
    Picos delay;
    std::uint32_t seen;
  };
  for (const Due& d : {Due{"after the arming store", kInsn + 1, 1},
                       Due{"right after the read", 2 * 100 * kInsn + 2 * kInsn, 0}}) {
    SCOPED_TRACE(d.what);
    LineBoard quiet(program(d.delay, 100), true);
    ASSERT_EQ(quiet.board->run_for(kSecond).reason, StopReason::kHalted);
    ASSERT_EQ(quiet.line->fired.size(), 1u);
    EXPECT_EQ(quiet.line->fired[0], boundary_after(quiet.board->trace()[0].time, d.delay));
    EXPECT_EQ(quiet.board->reg(0), d.seen);
  }
}

TEST(QuietEventRun, IsHandledBeforeTheRunReturnsWithNoAccessAfterIt) {
  // No read: the event is only ever handled at the end of a slice.
  LineBoard r(R"(
    .arm
    ldr r10, =)" + std::to_string(kBase) + R"(
    mov r1, #10000
    str r1, [r10]
    mov r2, #1000
  loop: subs r2, r2, #1
    bne loop
  done: b done
    .ltorg
  )",
        true);
  ASSERT_EQ(r.board->run_for(kMillisecond).reason, StopReason::kHalted);
  ASSERT_EQ(r.line->fired.size(), 1u);
  EXPECT_EQ(r.line->fired[0], r.board->trace()[0].time + 10000);
}

TEST(QuietEventRun, ARunUntilAConditionStopsAtTheEvent) {
  LineBoard quiet(program(50 * kInsn, 1000), true), loud(program(50 * kInsn, 1000), false);
  for (LineBoard* r : {&quiet, &loud}) {
    Line* line = r->line;
    ASSERT_EQ(r->board->run_until([line] { return !line->fired.empty(); }, kMillisecond).reason,
              StopReason::kCondition);
  }
  EXPECT_EQ(quiet.board->now(), loud.board->now());
  EXPECT_EQ(quiet.board->instructions(), loud.board->instructions());
  EXPECT_EQ(quiet.line->fired, loud.line->fired);
}

// The firmware polls the model until the event comes: with nothing else to
// do between slices, the wait is skipped inside the slice; a board with a host
// to poll ends the slice there instead. Both see the same.
TEST(QuietEventRun, ABusyWaitSkippedInsideTheSliceLooksAsIfTheSliceHadEnded) {
  // The poll loop as a block of its own, and entered by falling through from
  // the arming block (its block then starts inside that one).
  for (const char* entry : {"b wait", ""}) {
    SCOPED_TRACE(*entry ? "a block of its own" : "entered by falling through");
    const std::string source = R"(
    .arm
    ldr r10, =)" + std::to_string(kBase) + R"(
    mov r6, #5
  again: ldr r1, =)" + picos_text(86'805'555) + R"(
    str r1, [r10]
    )" + entry + R"(
  wait: ldr r0, [r10, #8]
    cmp r0, r4
    beq wait
    mov r4, r0
    subs r6, r6, #1
    bne again
  done: b done
    .ltorg
  )";
    LineBoard inside(source, true), between(source, true);
    between.board->set_host_poll([](std::chrono::nanoseconds) {});
    for (LineBoard* r : {&inside, &between}) {
      ASSERT_EQ(r->board->run_for(kSecond).reason, StopReason::kHalted);
      ASSERT_EQ(r->line->fired.size(), 5u);
    }
    EXPECT_EQ(inside.line->fired, between.line->fired);
    EXPECT_EQ(inside.board->instructions(), between.board->instructions());
    EXPECT_EQ(inside.board->now(), between.board->now());
    const auto& a = inside.board->trace();
    const auto& b = between.board->trace();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].time, b[i].time) << i;
      EXPECT_EQ(a[i].pc, b[i].pc) << i;
      EXPECT_EQ(a[i].value, b[i].value) << i;
    }
    EXPECT_LT(inside.board->instructions(), 1000u) << "the waits were skipped, not polled through";
  }
}

TEST(QuietEventRun, StaysQuietAcrossASnapshot) {
  LineBoard r(program(20 * kInsn, 100), true);
  // Past the arming store, then snapshot with the event pending.
  ASSERT_EQ(r.board->run_to_symbol("loop", kMillisecond).reason, StopReason::kCondition);
  ASSERT_TRUE(r.line->fired.empty());
  const auto snap = r.board->snapshot();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    r.board->restore(*snap);
    ASSERT_EQ(r.board->run_for(kMillisecond).reason, StopReason::kHalted);
    EXPECT_EQ(r.board->reg(0), 1u);
    ASSERT_EQ(r.line->fired.size(), 1u);
  }
}

}  // namespace
}  // namespace vxc5l
