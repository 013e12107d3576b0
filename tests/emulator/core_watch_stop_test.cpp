// Watchpoints while the core counts per block: a hit inside a long block
// stops right after the accessing instruction, with the instruction count,
// the virtual time and the state of a run stopped there by a breakpoint on
// the next instruction; accesses beside the watched bytes go on.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/vxc5l.h"
#include "core/board.h"
#include "core/debug.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

// Start of the watched data. The test programs keep this address in r1, and those built by
// `program` also keep the address 0x100 above it in r2.
constexpr std::uint32_t kData = 0x20100000;

// `body` runs on from the start in one block (after a few set-up
// instructions) up to `after`, whose instruction must not have run at a stop.
std::string program(const std::string& body, bool thumb = false) {
  // r0 = 0x11 and r3 = 0x33 are the values the bodies store. r5 is the marker for a late stop: it
  // is still 0 if the run stopped before `after` and 5 once that instruction has run, so a body
  // must not touch it.
  std::string s = R"(
    .syntax unified
    .arm
    .global _start
    .global after
_start:
    ldr   r1, =0x20100000
    ldr   r2, =0x20100100
    mov   r0, #0x11
    mov   r3, #0x33
)";
  // `.thumb_func` sets bit 0 in the address of `code`, which makes bx switch to Thumb state. The
  // literal pool is emitted behind the bx, so execution does not run into it and its words are
  // laid out before the Thumb code starts.
  if (thumb) s += "    ldr   r12, =code\n    bx    r12\n    .ltorg\n    .thumb\n    .thumb_func\n";
  s += "code:\n" + body + R"(
after:
    mov   r5, #5
    b     .
)";
  return s;
}

// A long stretch of work before the access, in the same block.
const std::string kWork = R"(
    add   r4, r0, r3
    eor   r6, r4, r0
    add   r7, r6, r4, lsl #2
    sub   r8, r7, #1
    orr   r9, r8, r6
    add   r10, r9, r7
)";

struct Stopped {
  std::uint32_t pc;
  std::uint64_t count;
  Picos now;
};

Stopped where(const Board& board) {
  return {board.reg(15), board.instructions(), board.now()};
}

// The reference: the same program stopped by a breakpoint before `after`.
Stopped reference(const std::string& source) {
  // Uses a board of its own without watchpoints, so its count and time are those of an undisturbed
  // run. The check on the reason is an EXPECT because GoogleTest's ASSERT macros need a function
  // that returns void.
  Board board;
  board.load_elf(assemble(source));
  board.power_on();
  board.debug().add_breakpoint(board.symbol_or_throw("after"));
  const RunResult r = board.debug().resume(kMillisecond);
  EXPECT_EQ(r.reason, StopReason::kDebug) << r.message;
  return where(board);
}

// One program with one watchpoint of `len` bytes at `addr`. `hit` is the first watched byte that
// the access touches, the higher of the two start addresses: a word store at +4 with +6 watched
// reports +6, and a byte store at +7 with the word at +4 watched reports +7. `check` does nothing
// unless a case supplies one.
struct Case {
  const char* name;
  std::string source;
  std::uint32_t addr, len;
  WatchKind kind;
  std::optional<std::uint32_t> hit;  // the data address reported; none: no stop
  std::function<void(const Board&)> check = [](const Board&) {};
};

TEST(WatchStop, AHitStopsRightAfterItsInstructionWhereverItIsInTheBlock) {
  const Case cases[] = {
      {"a store in a long block, after a store to the same page beside it",
       program(kWork + "    str r0, [r1, #0x100]\n" + kWork + "    str r3, [r1, #4]\n"), kData + 4,
       4, WatchKind::kWrite, kData + 4,
       [](const Board& b) {
         EXPECT_EQ(b.read32(kData + 0x100), 0x11u) << "the store beside went on";
         EXPECT_EQ(b.read32(kData + 4), 0x33u);
       }},
      {"a word store whose last bytes are watched", program(kWork + "    str r3, [r1, #4]\n"),
       kData + 6, 2, WatchKind::kWrite, kData + 6},
      {"a byte store inside the watched word", program(kWork + "    strb r3, [r1, #7]\n"),
       kData + 4, 4, WatchKind::kWrite, kData + 7},
      {"stores just beside the watched word",
       program(kWork + "    str r3, [r1, #8]\n    strh r3, [r1, #2]\n"), kData + 4, 4,
       WatchKind::kWrite, std::nullopt,
       [](const Board& b) { EXPECT_EQ(b.read32(kData + 8), 0x33u); }},
      {"a push whose third word is watched",
       program("    ldr sp, =0x20100010\n" + kWork + "    push {r0, r3, r4, r6}\n"), kData + 8, 4,
       WatchKind::kWrite, kData + 8,
       [](const Board& b) {
         // The push moves sp from kData + 0x10 down by 16 bytes. The third word is the watched
         // one, but the fourth must be stored as well before the stop. kWork left r4 = 0x11 + 0x33
         // = 0x44 and r6 = 0x44 ^ 0x11 = 0x55.
         EXPECT_EQ(b.reg(13), kData) << "written back once";
         EXPECT_EQ(b.read32(kData), 0x11u);
         EXPECT_EQ(b.read32(kData + 4), 0x33u);
         EXPECT_EQ(b.read32(kData + 8), 0x44u);
         EXPECT_EQ(b.read32(kData + 12), 0x44u ^ 0x11u);
       }},
      {"a store-multiple with writeback", program(kWork + "    stmia r2!, {r0, r3}\n"),
       kData + 0x104, 4, WatchKind::kWrite, kData + 0x104,
       [](const Board& b) { EXPECT_EQ(b.reg(2), kData + 0x108); }},
      {"a store in IRQ mode", program("    msr cpsr_c, #0xD2\n" + kWork + "    str r3, [r1, #4]\n"),
       kData + 4, 4, WatchKind::kWrite, kData + 4,
       [](const Board& b) { EXPECT_EQ(b.mode(), CpuMode::kIrq); }},
      {"a load under a read watchpoint", program(kWork + "    ldr r4, [r1, #4]\n"), kData + 4, 4,
       WatchKind::kRead, kData + 4},
      {"a store under a read watchpoint", program(kWork + "    str r3, [r1, #4]\n"), kData + 4, 4,
       WatchKind::kRead, std::nullopt},
      {"a store under an access watchpoint", program(kWork + "    str r3, [r1, #4]\n"), kData + 4,
       4, WatchKind::kAccess, kData + 4},
      {"a load under an access watchpoint", program(kWork + "    ldrh r4, [r1, #6]\n"), kData + 4,
       4, WatchKind::kAccess, kData + 6},
      {"a load pair into its own base register, the second word watched",
       program("    str r2, [r1]\n    str r3, [r1, #4]\n" + kWork +
               "    mov r0, r1\n    ldrd r0, r1, [r0]\n"),
       kData + 4, 4, WatchKind::kRead, kData + 4,
       [](const Board& b) {
         // The load overwrites its own base: r0 becomes the first word, kData + 0x100, and r1 the
         // second. Executing it again to find the hit would therefore read from the wrong address.
         EXPECT_EQ(b.reg(0), kData + 0x100);
         EXPECT_EQ(b.reg(1), 0x33u);
       }},
      {"a Thumb store in a long block",
       program("    adds r4, r0, r3\n    eors r6, r4\n    adds r7, r6, r4\n    str r3, [r1, #4]\n",
               true),
       kData + 4, 4, WatchKind::kWrite, kData + 4},
      {"a Thumb store inside an IT block: the stop waits for its end",
       program("    adds r4, r0, r3\n    cmp r0, r0\n    itt eq\n    streq r3, [r1, #4]\n"
               "    addeq r6, r0, #1\n",
               true),
       kData + 4, 4, WatchKind::kWrite, kData + 4,
       [](const Board& b) { EXPECT_EQ(b.reg(6), 0x12u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.load_elf(assemble(c.source));
    board.power_on();
    BoardDebug& debug = board.debug();
    ASSERT_TRUE(debug.add_watchpoint(c.addr, c.len, c.kind));
    const RunResult r = debug.resume(kMillisecond);
    // Accesses that miss the watched bytes, or are of the other kind, must let the program reach
    // its final self-branch, with the marker in r5 set.
    if (!c.hit) {
      EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
      EXPECT_EQ(board.reg(5), 5u);
      c.check(board);
      continue;
    }
    ASSERT_EQ(r.reason, StopReason::kDebug) << r.message;
    EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kWatchpoint);
    EXPECT_EQ(debug.stop().addr, *c.hit);
    EXPECT_EQ(debug.stop().watch, c.kind);
    // `after` directly follows the access, or the end of the IT block that holds it, so a
    // breakpoint there marks the same point. Count and time are compared as well as pc, since a
    // stop inside a block must not charge for the rest of it.
    const Stopped at = where(board), ref = reference(c.source);
    EXPECT_EQ(at.pc, ref.pc);
    EXPECT_EQ(at.pc, board.symbol_or_throw("after") & ~1u);
    EXPECT_EQ(at.count, ref.count);
    EXPECT_EQ(at.now, ref.now);
    EXPECT_EQ(board.reg(5), 0u) << "the next instruction has not run";
    c.check(board);
    // The run goes on from there as if it had not stopped.
    EXPECT_EQ(debug.resume(kMillisecond).reason, StopReason::kHalted);
    EXPECT_EQ(board.reg(5), 5u);
    // Checked a second time because the remaining instructions touch none of these values. If
    // resuming repeated the access, the store-multiple would advance r2 again, to kData + 0x110.
    c.check(board);
  }
}

// A watched store in a loop: each hit one turn of the loop after the last,
// to the instruction, the loop's block entered in the middle each time.
TEST(WatchStop, HitsInALoopAreOneTurnApart) {
  const std::string source = R"(
    .arm
    .global _start
    .global after
_start:
    ldr   r1, =0x20100000
    mov   r0, #0
loop:
    add   r0, r0, #1
    add   r2, r0, r0
    str   r0, [r1, #4]
after:
    eor   r3, r3, r2
    str   r3, [r1, #8]
    b     loop
)";
  Board board;
  board.load_elf(assemble(source));
  board.power_on();
  BoardDebug& debug = board.debug();
  ASSERT_TRUE(debug.add_watchpoint(kData + 4, 4, WatchKind::kWrite));
  std::uint64_t last = 0;
  // The firmware's counter in r0 equals the turn and is what the watched store writes, so a
  // skipped or doubled hit shows at once. The other store, at +8, lies beside the watched word and
  // must not stop the run.
  for (std::uint32_t turn = 1; turn <= 50; ++turn) {
    ASSERT_EQ(debug.resume(kMillisecond).reason, StopReason::kDebug);
    ASSERT_EQ(board.reg(15), board.symbol_or_throw("after"));
    ASSERT_EQ(board.read32(kData + 4), turn);
    ASSERT_EQ(board.reg(0), turn);
    if (turn == 1) {
      // ldr, mov, add, add and str have run at the first hit.
      EXPECT_EQ(board.instructions(), 5u);
    } else {
      // From one hit to the next run eor, str, b, add, add and str.
      ASSERT_EQ(board.instructions() - last, 6u) << "turn " << turn;
    }
    last = board.instructions();
  }
  // With the watchpoint gone the same loop has to run freely to its deadline, and the stored
  // counter moves on past the 50 turns.
  ASSERT_TRUE(debug.remove_watchpoint(kData + 4, 4, WatchKind::kWrite));
  EXPECT_EQ(debug.resume(kMillisecond).reason, StopReason::kDeadline);
  EXPECT_GT(board.read32(kData + 4), 50u);
}

// An interrupt raised by an access in a block is taken at the block's end:
// a watch or breakpoint stop later in that block does not move it.
TEST(WatchStop, AnInterruptRaisedEarlierInTheBlockIsTakenWhereItWouldBe) {
  const std::string source = R"(
    .arm
    .global _start
    .global irq
_start:
    b     reset
    .rept 5
    b     .
    .endr
    b     irq
    b     .
reset:
    ldr   r0, =0xE8201000
    mov   r1, #1
    str   r1, [r0]            @ distributor on
    str   r1, [r0, #0x100]    @ ID 0 enabled
    ldr   r2, =0xE8202000
    mov   r3, #0xF8
    str   r3, [r2, #4]        @ priority mask
    str   r1, [r2]            @ CPU interface on
    ldr   r1, =0x20100000
    mov   r4, #1
    cpsie i
    str   r4, [r0, #0x200]    @ ID 0 pending: the interrupt is due
    add   r5, r4, #1
    str   r5, [r1, #4]
    .global after
after:
    add   r6, r5, #1
    add   r7, r6, #1
    b     1f
1:  b     .
irq:
    b     .
)";
  using Reached = std::pair<std::uint64_t, Picos>;  // instructions, virtual time
  enum class Stop { kNone, kWatch, kBreak };
  // Runs the program on a fresh board, with an optional stop at `after`, up to the breakpoint in
  // the handler. It returns void and hands its result out through `reached` so that ASSERT macros
  // work inside; the callers wrap it to end the test on a fatal failure.
  const auto run = [&](Stop stop, Reached& reached) {
    Board board;
    install_vxc5l_devices(board);
    board.load_elf(assemble(source));
    board.power_on();
    BoardDebug& debug = board.debug();
    ASSERT_TRUE(debug.add_breakpoint(board.symbol_or_throw("irq")));
    if (stop != Stop::kNone) {
      if (stop == Stop::kWatch) {
        ASSERT_TRUE(debug.add_watchpoint(kData + 4, 4, WatchKind::kWrite));
      } else {
        ASSERT_TRUE(debug.add_breakpoint(board.symbol_or_throw("after")));
      }
      ASSERT_EQ(debug.resume(kMillisecond).reason, StopReason::kDebug);
      ASSERT_EQ(debug.stop().kind,
                stop == Stop::kWatch ? DebugStop::Kind::kWatchpoint : DebugStop::Kind::kBreakpoint);
      EXPECT_EQ(board.reg(15), board.symbol_or_throw("after"));
    }
    // The interrupt is already due at this point but the block is not finished. Resuming must
    // complete it before the interrupt is taken: r5 = 2, r6 = 3, r7 = 4. Taking it at `after`
    // would leave r7 unset and give a smaller count and an earlier time than the plain run.
    const RunResult r = debug.resume(kMillisecond);
    ASSERT_EQ(r.reason, StopReason::kDebug) << r.message;
    EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kBreakpoint);
    EXPECT_EQ(board.mode(), CpuMode::kIrq);
    EXPECT_EQ(board.reg(7), 4u) << "the block ran to its end first";
    reached = {board.instructions(), board.now()};
  };
  Reached plain, watched, broken;
  ASSERT_NO_FATAL_FAILURE(run(Stop::kNone, plain));
  ASSERT_NO_FATAL_FAILURE(run(Stop::kWatch, watched));
  ASSERT_NO_FATAL_FAILURE(run(Stop::kBreak, broken));
  EXPECT_EQ(watched, plain);
  EXPECT_EQ(broken, plain);
}

// Watchpoints that never hit, one on a page the firmware keeps storing to:
// the run is the one without them, access for access.
TEST(WatchStop, WatchpointsThatDoNotHitLeaveTheFirmwaresTraceAsItWas) {
  if (!std::filesystem::exists(firmware_elf())) GTEST_SKIP() << "no firmware image";
  // Returns copies of the trace and the instruction count, since the board is gone when the lambda
  // ends. A watchpoint that hit would end the run with kDebug, so the deadline check also proves
  // that there was no hit.
  const auto run = [](const std::vector<std::pair<std::uint32_t, WatchKind>>& watches) {
    auto board = make_firmware_board(BoardOptions{.trace = true});
    for (const auto& [addr, kind] : watches) board->debug().add_watchpoint(addr, 4, kind);
    const RunResult r = board->debug().resume(1500 * kMillisecond);
    EXPECT_EQ(r.reason, StopReason::kDeadline) << r.message;
    return std::make_pair(board->trace(), board->instructions());
  };
  // A word on the page of the LED flag that nothing writes (it keeps what
  // RAM holds at power-on), nor reads.
  auto fresh = make_firmware_board();
  const std::uint32_t flag = fresh->symbol_or_throw("main_led_flg");
  // Clears the low ten bits, which gives the start of the 1 KB page, 256 words, that holds the
  // flag.
  const std::uint32_t page = flag & ~0x3FFu;
  std::vector<std::uint32_t> before;
  for (std::uint32_t a = page; a < page + 0x400; a += 4) before.push_back(fresh->read32(a));
  fresh->run_for(1500 * kMillisecond);
  std::optional<std::uint32_t> untouched;
  for (std::uint32_t a = page; a < page + 0x400 && !untouched; a += 4) {
    // `before` has one entry per word, so the word at page + 0x10 is compared with entry 4. An
    // equal value only suggests that a word is unused; the deadline check in the watched run
    // confirms that it is neither written nor read.
    if (fresh->read32(a) == before[(a - page) / 4] && a != flag) untouched = a;
  }
  ASSERT_TRUE(untouched);

  const auto plain = run({});
  // Both kinds are set on the same word, so loads as well as stores on the page have to be told
  // apart from hits.
  const auto watched = run({{*untouched, WatchKind::kWrite}, {*untouched, WatchKind::kRead}});
  // Guards against two empty or very short traces passing as equal.
  ASSERT_GT(plain.first.size(), 100u);
  EXPECT_EQ(watched.second, plain.second);
  ASSERT_EQ(watched.first.size(), plain.first.size());
  for (std::size_t i = 0; i < plain.first.size(); ++i) {
    const TraceEntry& a = plain.first[i];
    const TraceEntry& b = watched.first[i];
    // Stops at the first mismatch, because later entries would differ merely as a consequence of
    // it.
    ASSERT_TRUE(a.time == b.time && a.pc == b.pc && a.kind == b.kind && a.addr == b.addr &&
                a.value == b.value)
        << "first difference at access " << i;
  }
}

}  // namespace
}  // namespace vxc5l
