// Virtual time: instruction slices that end exactly at events, interrupts
// taken at the event's time, a mask cleared later, WFI and idle polling
// skipped to the next event, halts, and repeatability.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/board.h"
#include "core/time_text.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Virtual time of one instruction in picoseconds, so a millisecond holds 1,000,000,000 / 2500 =
// 400,000 instructions. The expected times and counts in the timing test are built on it.
constexpr Picos kInsn = 2500;
constexpr std::uint32_t kBase = 0xE8100000;

// A timer with an interrupt line straight into the core:
//   +0 write: raise the line after `value` ps      +4 read: lower it (acknowledge)
//   +8 write: raise the line now                   +C read: status; the firmware polls it idle
//   +10 read: 1 once the armed event fired, else 0 (a busy wait on the model)
class Ticker final : public Device {
 public:
  explicit Ticker(Board& board) : Device(board) {}
  std::string_view name() const override { return "ticker"; }
  std::vector<Window> windows() const override { return {{kBase, 0x14}}; }
  bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) override {
    if (width != 4) return false;
    if (addr == kBase + 4) {
      // The line stays up until this read, so a handler that returned without it would be
      // interrupted again at once.
      board_.set_cpu_irq(false);
      value = ++acks;
      return true;
    }
    if (addr == kBase + 0xC) {
      board_.idle_hint();
      value = 0;
      return true;
    }
    if (addr == kBase + 0x10) {
      value = fired.empty() ? 0 : 1;
      // The hint is given only while the answer is still 0; once an event has fired the firmware's
      // loop is about to leave and has nothing to wait for.
      if (!value) board_.busy_wait_hint();
      return true;
    }
    return false;
  }
  bool write(std::uint32_t addr, unsigned width, std::uint32_t value) override {
    if (width != 4) return false;
    // The delay counts from the write itself, and the 32-bit value limits it to 4,294,967,295 ps,
    // about 4.29 ms. Tag 0 holds one pending event, so a second write replaces the first instead
    // of adding another.
    if (addr == kBase) board_.schedule(*this, 0, board_.now() + value);
    if (addr == kBase + 8) board_.set_cpu_irq(true);
    return addr == kBase || addr == kBase + 8;
  }
  // Logs the firing with its virtual time. Tag 0 is the armed timer and raises the interrupt; tag
  // 1 leaves the line alone and so only breaks up the run of instructions. With `repeat` set,
  // either tag arms the next tag 1.
  void on_event(int tag) override {
    fired.push_back({board_.now(), tag});
    if (tag == 0) board_.set_cpu_irq(true);
    if (repeat > 0) board_.schedule(*this, 1, board_.now() + repeat);
  }
  void reset(ResetKind) override { acks = 0; }
  std::any save() const override { return acks; }
  void restore(const std::any& s) override { acks = std::any_cast<std::uint32_t>(s); }

  struct Fired {
    Picos time;
    int tag;
  };
  std::vector<Fired> fired;
  std::uint32_t acks = 0;
  Picos repeat = 0;  // tag 1 re-arms itself every `repeat` ps
};

// IRQ vector to `h_irq`; the test supplies the program body and handler.
std::string program(const std::string& body, const std::string& handler = R"(
  h_irq:
    ldr r0, [r10, #4]
  h_irq_done: b h_irq_done
)") {
  // The branches fill the eight words of the vector table, with reset at offset 0 and IRQ at 0x18.
  // The handler can use r10 as the ticker's base because IRQ mode banks only sp, lr and spsr.
  return R"(
    .arm
    b reset
    .rept 5
    b .
    .endr
    b h_irq
    b .
  )" + handler + R"(
  reset:
    ldr r10, =0xE8100000
    mov r4, #0
  )" + body + R"(
    .ltorg
  )";
}

// A board with a ticker and one assembled program, powered on but not yet run. The device is added
// before the power-on so that the reset reaches it. The board owns the ticker, and `ticker` is a
// plain pointer that must not outlive it.
struct Fixture {
  explicit Fixture(const std::string& source, BoardOptions options = {.trace = true}) {
    board = std::make_unique<Board>(options);
    ticker = &static_cast<Ticker&>(board->add_device(std::make_unique<Ticker>(*board)));
    board->load_elf(assemble(source));
    board->power_on();
  }
  std::uint32_t sym(const char* name) const { return *board->symbol(name); }
  std::unique_ptr<Board> board;
  Ticker* ticker;
};

// One row of the timing test. A delay of 25 * 2500 ps lets 25 instructions run: the arming store
// and 12 pairs of add and b, so 12 adds with `loop` next. A millisecond lets 400,000 run: the
// store, 199,999 pairs and one more add, so 200,000 adds with `back` next.
struct Delay {
  Picos delay;
  std::uint32_t ran;   // instructions from the arming write to the one the IRQ interrupted
  std::uint32_t adds;  // loop iterations that ran after the arming write
  const char* resume;  // the instruction the IRQ interrupted
};
void PrintTo(const Delay& d, std::ostream* os) { *os << picos_text(d.delay) << "ps"; }

class CoreIrqTiming : public ::testing::TestWithParam<Delay> {};

// An event is taken before the first instruction that starts at or after its
// time; one that the arming write schedules inside its own translated block
// (str, add, b) no earlier than that block's end.
TEST_P(CoreIrqTiming, TakenAtTheEventOrAtTheEndOfTheArmingBlock) {
  // The delay is pasted in as the literal that the program stores to the ticker. The default
  // handler acknowledges once and then branches to itself with IRQ masked by the exception entry,
  // which ends the run as halted.
  Fixture f(program(R"(
    ldr r1, =)" + picos_text(GetParam().delay) + R"(
    cpsie i
  arm: str r1, [r10]
  loop: add r4, r4, #1
  back: b loop
  )"));
  ASSERT_EQ(f.board->run_for(2 * kMillisecond).reason, StopReason::kHalted);
  const auto& trace = f.board->trace();
  ASSERT_EQ(trace.size(), 2u);
  const Picos armed = trace[0].time;
  ASSERT_EQ(f.ticker->fired.size(), 1u);
  const Picos taken = f.ticker->fired[0].time;
  EXPECT_GE(taken, armed + GetParam().delay);
  // With a delay of 2500 ps the event is due right after the store, yet it is taken 3 * 2500 =
  // 7500 ps after it, once str, add and b have run. The two long rows are taken exactly when due.
  EXPECT_EQ(taken, armed + GetParam().ran * kInsn);
  EXPECT_EQ(trace[1].time, taken + kInsn) << "the vector's branch, then the handler's read";
  EXPECT_EQ(f.board->reg(4), GetParam().adds);
  // IRQ entry leaves the address of the interrupted instruction plus 4 in the banked lr, in ARM
  // and Thumb state alike.
  EXPECT_EQ(f.board->banked_lr(CpuMode::kIrq) - 4, f.sym(GetParam().resume));
}

// Instructions after the write start 2500 ps apart: add, b, add, b ...
INSTANTIATE_TEST_SUITE_P(Delays, CoreIrqTiming,
                         ::testing::Values(Delay{kInsn, 3, 1, "loop"}, Delay{kInsn + 1, 3, 1, "loop"},
                                           Delay{2 * kInsn, 3, 1, "loop"},
                                           Delay{2 * kInsn + 1, 3, 1, "loop"},
                                           Delay{25 * kInsn, 25, 12, "loop"},
                                           Delay{kMillisecond, 400000, 200000, "back"}));

TEST(CoreIrq, PendingWhileMaskedIsTakenRightAfterTheUnmask) {
  Fixture f(program(R"(
    mov r1, #1
    str r1, [r10, #8]
    add r4, r4, #1
    add r4, r4, #1
    msr cpsr_c, #0x1F
  after: add r4, r4, #0x10
  done: b done
  )"));
  ASSERT_EQ(f.board->run_for(kMillisecond).reason, StopReason::kHalted);
  EXPECT_EQ(f.board->reg(4), 2u);
  EXPECT_EQ(f.board->banked_lr(CpuMode::kIrq) - 4, f.sym("after"));
  EXPECT_EQ(f.board->halted()->function, "h_irq_done");
}

TEST(CoreIrq, UnmaskInsideThumbCodeIsNoticedAtTheNextInstruction) {
  Fixture f(program(R"(
    mov r1, #1
    str r1, [r10, #8]
    ldr r0, =thumb + 1
    bx r0
    .ltorg
    .thumb
    .syntax unified
  thumb:
    adds r4, #1
    cpsie i
  after: adds r4, #0x10
  done: b done
    .arm
  )"));
  ASSERT_EQ(f.board->run_for(kMillisecond).reason, StopReason::kHalted);
  EXPECT_EQ(f.board->reg(4), 1u);
  EXPECT_EQ(f.board->banked_lr(CpuMode::kIrq) - 4, f.sym("after"));
  // Bit 5 of the saved status is the T bit. Without it a return from the handler would resume the
  // Thumb code as ARM.
  EXPECT_TRUE(f.board->banked_spsr(CpuMode::kIrq) & (1u << 5)) << "interrupted in Thumb state";
}

TEST(CoreWfi, SleepsUntilTheNextEventWithoutRunningInstructions) {
  // The delay is 1,000,000,000 ps, one millisecond. Executing through it would take 400,000
  // instructions, which is what the limit of 20 rules out.
  Fixture f(program(R"(
    ldr r1, =1000000000
    cpsie i
    str r1, [r10]
    wfi
  after: b after
  )"));
  ASSERT_EQ(f.board->run_for(10 * kMillisecond).reason, StopReason::kHalted);
  const auto& trace = f.board->trace();
  ASSERT_EQ(trace.size(), 2u);
  ASSERT_EQ(f.ticker->fired.size(), 1u);
  EXPECT_EQ(f.ticker->fired[0].time, trace[0].time + kMillisecond);
  EXPECT_EQ(trace[1].time, f.ticker->fired[0].time + kInsn);
  EXPECT_LT(f.board->instructions(), 20u);
  EXPECT_EQ(f.board->banked_lr(CpuMode::kIrq) - 4, f.sym("after"));
}

TEST(CoreWfi, WithNothingToWakeItTheCoreHalts) {
  Fixture f(program(R"(
  sleep: wfi
    b sleep
  )"));
  // No event is pending and IRQ is masked, so nothing could end the sleep. The run must report
  // that early instead of moving virtual time on to its deadline.
  const RunResult r = f.board->run_for(kSecond);
  EXPECT_EQ(r.reason, StopReason::kHalted);
  EXPECT_THAT(r.message, HasSubstr("sleep"));
  EXPECT_LT(r.time, kMillisecond);
}

TEST(CoreWfi, AHookMayPowerTheCoreDownUntilAnEventResetsTheBoard) {
  Fixture f(program(R"(
    ldr r1, =2000000000
    str r1, [r10]
  sleep: wfi
    b sleep
  )"));
  int wakes = 0;
  f.board->set_wfi_hook([&] {
    f.board->power_down_core();
    return true;
  });
  struct Waker final : Device {
    Waker(Board& b, int& n) : Device(b), wakes(n) {}
    std::string_view name() const override { return "waker"; }
    std::vector<Window> windows() const override { return {}; }
    bool read(std::uint32_t, unsigned, std::uint32_t&) override { return false; }
    bool write(std::uint32_t, unsigned, std::uint32_t) override { return false; }
    void on_event(int) override {
      ++wakes;
      board_.reset(ResetKind::kDeepStandbyWake);
    }
    void reset(ResetKind kind) override {
      // Only a power-on arms the waker, at the absolute time of 1 ms. The deep-standby reset that
      // it causes itself must not arm it again, so the wake happens once.
      if (kind == ResetKind::kPowerOn) board_.schedule(*this, 0, kMillisecond);
    }
    std::any save() const override { return {}; }
    void restore(const std::any&) override {}
    int& wakes;
  };
  f.board->add_device(std::make_unique<Waker>(*f.board, wakes));
  // The fixture's own power-on came before the waker was added; this second one gives it the reset
  // that arms it.
  f.board->power_on();
  // Overwrites the power-on fill, so that reading 0xA5A5A5A5 after the wake proves the RAM was
  // filled again.
  f.board->write32(0x20000000, 0);
  EXPECT_EQ(f.board->run_until([&] { return f.board->core_powered_down(); }, kSecond).reason,
            StopReason::kCondition);
  const std::uint64_t ran = f.board->instructions();
  EXPECT_EQ(f.board->run_until([&] { return wakes == 1; }, kSecond).reason,
            StopReason::kCondition);
  EXPECT_EQ(f.board->now(), kMillisecond) << "time went on while the core was down";
  EXPECT_EQ(f.board->instructions(), ran);
  EXPECT_FALSE(f.board->core_powered_down());
  // The run stops at the wake before anything executes, so the core still stands at the reset
  // vector. 0x1D3 is Supervisor mode in ARM state with asynchronous aborts, IRQ and FIQ masked.
  EXPECT_EQ(f.board->reg(15), 0u);
  EXPECT_EQ(f.board->cpsr() & 0x1FF, 0x1D3u);
  EXPECT_EQ(f.board->read32(0x20000000), 0xA5A5A5A5u);
  // The program armed the ticker for 2 ms and the wake comes at 1 ms, so the event was still
  // pending when the reset arrived.
  EXPECT_FALSE(f.board->scheduled(*f.ticker, 0)) << "the wake dropped the ticker's event";
  EXPECT_TRUE(f.ticker->fired.empty());
}

TEST(CoreHalt, BranchToItselfWithIrqMaskedStopsNamingTheFunction) {
  Fixture f(program(R"(
    bl stuck
  stuck:
    nop
  again: b again
  )"));
  const RunResult r = f.board->run_for(kSecond);
  EXPECT_EQ(r.reason, StopReason::kHalted);
  EXPECT_THAT(r.message, HasSubstr("again"));
  ASSERT_TRUE(f.board->halted());
  EXPECT_EQ(f.board->halted()->pc, f.sym("again"));
  EXPECT_TRUE(f.board->halted()->irq_masked);
  // Running again finds it where it was.
  EXPECT_EQ(f.board->run_for(kSecond).reason, StopReason::kHalted);
}

TEST(CoreHalt, BranchToItselfWithIrqEnabledWaitsForEventsCheaply) {
  Fixture f(program(R"(
    ldr r1, =500000000
    cpsie i
    str r1, [r10]
  spin: b spin
  )",
                    R"(
  h_irq:
    ldr r0, [r10, #4]
    subs pc, lr, #4
  )"));
  const RunResult r = f.board->run_for(kSecond);
  EXPECT_EQ(r.reason, StopReason::kDeadline);
  EXPECT_EQ(r.time, kSecond);
  EXPECT_EQ(f.ticker->acks, 1u) << "the interrupt still came";
  EXPECT_LT(f.board->instructions(), 100u) << "the spin was not executed for a second";
  // The core counts as halted in its self-branch although the run ended at the deadline: with IRQ
  // enabled an event could still free it, so the run goes on.
  ASSERT_TRUE(f.board->halted());
  EXPECT_FALSE(f.board->halted()->irq_masked);
  EXPECT_EQ(f.board->halted()->function, "spin");
}

TEST(CoreIdle, PollingWithNothingToReceiveSkipsToTheNextEvent) {
  Fixture f(program(R"(
    ldr r1, =500000000
    str r1, [r10]
  poll: ldr r2, [r10, #0xC]
    cmp r2, #0
    beq poll
  )"));
  // Idle polling ends this kind of run even though the timer's event is still pending, while
  // run_for below goes past the same polls to its deadline.
  EXPECT_EQ(f.board->run_until_input_wait(kSecond).reason, StopReason::kWaitingForInput);
  EXPECT_LT(f.board->instructions(), 50u);
  const RunResult r = f.board->run_for(kSecond);
  EXPECT_EQ(r.reason, StopReason::kDeadline);
  ASSERT_EQ(f.ticker->fired.size(), 1u);
  EXPECT_EQ(f.ticker->fired[0].time, f.board->trace()[0].time + 500 * kMicrosecond);
  EXPECT_LT(f.board->instructions(), 200u);
}

TEST(CoreIdle, BusyWaitOnAModelSkipsToItsEventAndIsNoWaitForInput) {
  Fixture f(program(R"(
    ldr r1, =500000000
    str r1, [r10]
  poll: ldr r2, [r10, #0x10]
    cmp r2, #0
    beq poll
  done: b done
  )"));
  const RunResult r = f.board->run_until_input_wait(kSecond);
  EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
  ASSERT_EQ(f.ticker->fired.size(), 1u);
  EXPECT_EQ(f.ticker->fired[0].time, f.board->trace()[0].time + 500 * kMicrosecond);
  EXPECT_LT(f.board->instructions(), 50u);
  EXPECT_EQ(f.board->halted()->function, "done");
}

TEST(CoreScheduler, EqualTimesFireInOrderOfSchedulingAndATagIsReplaced) {
  // IRQ is enabled because a self-branch with it masked would end the run as halted.
  Fixture f(program("cpsie i\n done: b done"));
  struct Recorder final : Device {
    explicit Recorder(Board& b) : Device(b) {}
    std::string_view name() const override { return "recorder"; }
    std::vector<Window> windows() const override { return {}; }
    bool read(std::uint32_t, unsigned, std::uint32_t&) override { return false; }
    bool write(std::uint32_t, unsigned, std::uint32_t) override { return false; }
    void on_event(int tag) override { order.push_back(tag); }
    void reset(ResetKind) override {}
    std::any save() const override { return {}; }
    void restore(const std::any&) override {}
    std::vector<int> order;
  };
  auto& rec = static_cast<Recorder&>(f.board->add_device(std::make_unique<Recorder>(*f.board)));
  f.board->schedule(rec, 3, kMicrosecond);
  f.board->schedule(rec, 1, kMicrosecond);
  f.board->schedule(rec, 2, 2 * kMicrosecond);
  f.board->schedule(rec, 2, kMicrosecond);  // replaces the first of tag 2
  f.board->schedule(rec, 4, 3 * kMicrosecond);
  f.board->cancel(rec, 4);
  EXPECT_FALSE(f.board->scheduled(rec, 4));
  f.board->run_for(10 * kMicrosecond);
  // Scheduling tag 2 again puts it behind 3 and 1 in the order. The run also passes 2 us, where a
  // leftover of the replaced event would append a second 2.
  EXPECT_THAT(rec.order, ElementsAre(3, 1, 2));
}

// Thumb code full of IT blocks, stopped after every few instructions by an
// event: the result and the count match an undisturbed run.
TEST(CoreSlices, StopsNeverSplitAnItBlockNorRepeatOrSkipAnInstruction) {
  // Both IT blocks take each of their paths as r1 counts up: r1 = 1 runs addeq and all four ne
  // instructions, r1 = 2 runs subne and skips the four. The results feed into each other, so a
  // repeated or dropped instruction shows in the registers.
  const std::string source = program(R"(
    ldr r0, =thumb + 1
    bx r0
    .ltorg
    .thumb
    .syntax unified
  thumb:
    movs r0, #0
    movs r1, #0
    movs r2, #0
  next:
    adds r1, #1
    ands r3, r1, #3
    cmp r3, #1
    ite eq
    addeq r0, r0, #3
    subne r0, r0, #1
    cmp r3, #2
    itttt ne
    addne r2, r2, #1
    eorne r2, r2, r1
    addne r0, r0, r2
    lslne r0, r0, #1
    cmp r1, #200
    bne next
  done: b done
    .arm
  )");
  Fixture quiet(source);
  ASSERT_EQ(quiet.board->run_for(kMillisecond).reason, StopReason::kHalted);
  // The loop is 14 instructions long. Periods of 3 and 5 share no factor with that, so the event
  // times drift through its positions, those inside the IT blocks included.
  for (Picos every : {kInsn, 2 * kInsn, 3 * kInsn, 5 * kInsn, 7 * kInsn}) {
    Fixture busy(source);
    busy.ticker->repeat = every;
    // The first event is armed by hand, and on_event then re-arms tag 1. It raises no interrupt,
    // so the program itself takes the same path as in the quiet run.
    busy.board->schedule(*busy.ticker, 1, every);
    ASSERT_EQ(busy.board->run_for(kMillisecond).reason, StopReason::kHalted);
    for (unsigned r : {0u, 1u, 2u}) EXPECT_EQ(busy.board->reg(r), quiet.board->reg(r)) << picos_text(every);
    EXPECT_EQ(busy.board->instructions(), quiet.board->instructions()) << picos_text(every);
  }
}

TEST(CoreDeterminism, TwoRunsGiveTheSameTraceAndTime) {
  // The loop's store goes to the arming register too. It replaces the first delay with r4
  // picoseconds, 1, then 2, then 3, so interrupts keep coming and the trace is dense with writes
  // and acknowledges.
  const std::string source = program(R"(
    ldr r1, =12345678
    cpsie i
    str r1, [r10]
  loop: add r4, r4, #1
    str r4, [r10, #0]
    b loop
  )",
                                     R"(
  h_irq:
    ldr r0, [r10, #4]
    subs pc, lr, #4
  )");
  std::vector<TraceEntry> traces[2];
  for (auto& t : traces) {
    Fixture f(source);
    f.board->run_for(kMillisecond);
    t = f.board->trace();
  }
  ASSERT_EQ(traces[0].size(), traces[1].size());
  ASSERT_GT(traces[0].size(), 1000u);
  for (std::size_t i = 0; i < traces[0].size(); ++i) {
    ASSERT_EQ(traces[0][i].time, traces[1][i].time) << i;
    ASSERT_EQ(traces[0][i].pc, traces[1][i].pc) << i;
    ASSERT_EQ(traces[0][i].value, traces[1][i].value) << i;
  }
}

TEST(CoreRealtime, VirtualTimeNeverRunsAheadOfTheHost) {
  Fixture f(program(R"(
  poll: ldr r2, [r10, #0xC]
    b poll
  )"));
  f.board->set_clock_mode(ClockMode::kRealtime);
  std::chrono::nanoseconds blocked{0};
  // Sleeps for as long as the board allows and adds that up. At least 20 ms must pass on the host
  // for 20 ms of virtual time, and more than half of it has to be offered to this callback.
  f.board->set_host_poll([&](std::chrono::nanoseconds max_block) {
    blocked += max_block;
    std::this_thread::sleep_for(max_block);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(f.board->run_for(20 * kMillisecond).reason, StopReason::kDeadline);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_GT(blocked, std::chrono::milliseconds(10)) << "idle time is slept on the host poll";
}

}  // namespace
}  // namespace vxc5l
