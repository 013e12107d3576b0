// Peripheral accesses handed from the engine's helpers straight to the bus
// (core/io_direct.h) go where the MMU maps them now: a page remapped or made
// inaccessible after it has been used reaches its new place or faults, as on
// the engine's own path; a debugger's watchpoint on a peripheral register
// still stops at the access.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/vxc5l.h"
#include "core/board.h"
#include "core/debug.h"
#include "core/io_direct.h"
#include "core/store_watch.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAre;

constexpr std::uint32_t kPage = 0x80035000;        // page 0x35 of a coarse table at 0x20008000
constexpr std::uint32_t kPrivPage = 0x80036000;    // page 0x36: privileged access only
// Plain storage at the same offset of two pages (and of the engine's
// smallest page): 8 bits wide in the clock controller, 16 in the RTC, so
// that an access of one width reaching the other page is refused.
constexpr std::uint32_t kCpg8 = 0xFCFE0020;
constexpr std::uint32_t kRtc16 = 0xFCFF1020;

// Identity sections with full access, the megabyte at 0x80000000 in small
// pages: page 0x35 maps the clock controller's page, page 0x36 the same for
// privileged code only. r3 holds the coarse table, r4 and r7 the two pages;
// r10 is set after the snippet.
// The data abort handler copies DFSR and DFAR to r8 and r9 and stops.
std::string program(const std::string& snippet) {
  return R"(
    .arm
    .syntax unified
    b reset
    .balign 32
  vectors:
    b .
    b .
    b .
    b .
    b h_dabt
    b .
    b .
    b .
  h_dabt:
    mrc p15, 0, r8, c5, c0, 0
    mrc p15, 0, r9, c6, c0, 0
  dabt_done: b dabt_done

  reset:
    ldr r0, =vectors
    mcr p15, 0, r0, c12, c0, 0
    ldr r0, =0x20004000
    mov r1, #0
    ldr r3, =0xC02
  1: orr r2, r3, r1, lsl #20
    str r2, [r0, r1, lsl #2]
    add r1, r1, #1
    cmp r1, #4096
    blo 1b
    ldr r1, =(0x80000000 >> 20)
    ldr r2, =0x20008001
    str r2, [r0, r1, lsl #2]
    ldr r3, =0x20008000
    ldr r2, =0xFCFE0032
    str r2, [r3, #(0x35 * 4)]
    ldr r2, =0xFCFE0012
    str r2, [r3, #(0x36 * 4)]
    mov r1, #0
    mcr p15, 0, r1, c2, c0, 2
    mcr p15, 0, r0, c2, c0, 0
    mov r1, #1
    mcr p15, 0, r1, c3, c0, 0
    mcr p15, 0, r1, c8, c7, 0
    mrc p15, 0, r1, c1, c0, 0
    orr r1, r1, #1
    mcr p15, 0, r1, c1, c0, 0
    isb
    cps #0x1F
    ldr sp, =0x20020000
    ldr r4, =0x80035000
    ldr r7, =0x80036000
    )" + snippet + R"(
  after:
    mov r10, #5
  done: b done
    .ltorg
  )";
}

// Two uses of the page (the second one served directly), page 0x35
// remapped to `desc` and the TLB invalidated by `flush`, then two uses of
// the page again.
std::string remap(const std::string& before, const std::string& desc, const std::string& flush,
                  const std::string& after) {
  return before + "\n" + before + "\n    ldr r2, =" + desc +
         "\n    str r2, [r3, #(0x35 * 4)]\n    dsb\n    " + flush + "\n    isb\n" + after +
         "\n" + after + "\n";
}
const std::string kAll = "mcr p15, 0, r1, c8, c7, 0";  // TLBIALL
const std::string kOne = "mcr p15, 0, r4, c8, c7, 1";  // TLBIMVA of the page

struct Case {
  const char* name;
  std::string source;
  const char* stop;  // where the board halts
  std::vector<Access> accesses;
  std::optional<std::uint32_t> r6 = std::nullopt, dfsr = std::nullopt, dfar = std::nullopt;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IoDirectRemap : public ::testing::TestWithParam<Case> {};

TEST_P(IoDirectRemap, AnAccessGoesWhereThePageIsMappedNow) {
  const Case& c = GetParam();
  Board board(BoardOptions{.trace = true});
  install_vxc5l_devices(board);
  board.load_elf(assemble(c.source));
  board.power_on();
  const std::uint64_t served = io_direct_served();
  const RunResult r = board.run_for(kMillisecond);
  ASSERT_EQ(r.reason, StopReason::kHalted) << r.message;
  ASSERT_TRUE(board.halted());
  EXPECT_EQ(board.halted()->function, c.stop);
  EXPECT_EQ(accesses(board.trace(), 0xFC000000, 0xFCFFFFFF), c.accesses);
  if (c.r6) {
    EXPECT_EQ(board.reg(6), *c.r6);
  }
  if (c.dfsr) {
    EXPECT_EQ(board.reg(8), *c.dfsr) << std::hex << board.reg(8);
    EXPECT_EQ(board.reg(9), *c.dfar) << std::hex << board.reg(9);
  }
  if (load_helpers_served() && store_helpers_served()) {
    EXPECT_GT(io_direct_served(), served) << "the page was used on the direct path before";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, IoDirectRemap,
    ::testing::Values(
        Case{"ToAnotherDevicePageAfterTlbiall",
             program(remap("ldrb r5, [r4, #0x20]", "0xFCFF1032", kAll, "ldrh r6, [r4, #0x20]")),
             "done",
             {R(8, kCpg8, 0), R(8, kCpg8, 0), R(16, kRtc16, 0), R(16, kRtc16, 0)},
             std::nullopt},
        Case{"ToAnotherDevicePageAfterTlbimva",
             program(remap("ldrb r5, [r4, #0x20]", "0xFCFF1032", kOne, "ldrh r6, [r4, #0x20]")),
             "done",
             {R(8, kCpg8, 0), R(8, kCpg8, 0), R(16, kRtc16, 0), R(16, kRtc16, 0)},
             std::nullopt},
        Case{"StoresToAnotherDevicePage",
             program("mov r6, #0x5A\n" +
                     remap("strb r6, [r4, #0x20]", "0xFCFF1032", kAll, "strh r6, [r4, #0x20]")),
             "done",
             {W(8, kCpg8, 0x5A), W(8, kCpg8, 0x5A), W(16, kRtc16, 0x5A), W(16, kRtc16, 0x5A)},
             std::nullopt},
        Case{"ToRam",
             program("ldr r2, =0x20030020\n mov r6, #0xA7\n strh r6, [r2]\n mov r6, #0\n" +
                     remap("ldrb r5, [r4, #0x20]", "0x20030032", kAll, "ldrh r6, [r4, #0x20]")),
             "done",
             {R(8, kCpg8, 0), R(8, kCpg8, 0)},
             0xA7,
             std::nullopt},
        Case{"ToNothing",
             program(remap("ldrb r5, [r4, #0x20]", "0", kOne, "ldrh r6, [r4, #0x20]")),
             "dabt_done",
             {R(8, kCpg8, 0), R(8, kCpg8, 0)},
             std::nullopt,
             0x007,
             kPage + 0x20},
        Case{"AUserAccessToAPagePrivilegedCodeUses",
             program("ldrb r5, [r7, #0x20]\n ldrb r5, [r7, #0x20]\n cps #0x10\n"
                     "ldrb r5, [r7, #0x20]"),
             "dabt_done",
             {R(8, kCpg8, 0), R(8, kCpg8, 0)},
             std::nullopt,
             0x00F,
             kPrivPage + 0x20}),
    [](const auto& p) { return std::string(p.param.name); });

// A watchpoint set on a peripheral register after the core has used its
// page (the page's TLB entry is in place) stops right after the next access,
// which reaches the model once.
TEST(IoDirectWatch, AWatchpointOnARegisterInUseStopsAtItsNextAccess) {
  struct WatchCase {
    const char* name;
    std::string access;
    WatchKind kind;
    Access seen;
  };
  const WatchCase cases[] = {
      {"a read", "ldrb r5, [r4, #0x20]", WatchKind::kRead, R(8, kCpg8, 0)},
      {"an access", "ldrb r5, [r4, #0x20]", WatchKind::kAccess, R(8, kCpg8, 0)},
      {"a write", "strb r4, [r4, #0x20]", WatchKind::kWrite, W(8, kCpg8, 0x00)},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source =
        program(c.access + "\n" + c.access + "\n  before:\n    add r0, r0, #1\n" + c.access);
    Board board(BoardOptions{.trace = true});
    install_vxc5l_devices(board);
    board.load_elf(assemble(source));
    board.power_on();
    BoardDebug& debug = board.debug();
    ASSERT_TRUE(debug.add_breakpoint(board.symbol_or_throw("before")));
    ASSERT_EQ(debug.resume(kMillisecond).reason, StopReason::kDebug);
    ASSERT_TRUE(debug.remove_breakpoint(board.symbol_or_throw("before")));
    ASSERT_EQ(accesses(board.trace(), kCpg8, kCpg8).size(), 2u);
    ASSERT_TRUE(debug.add_watchpoint(kPage + 0x20, 1, c.kind));
    const RunResult r = debug.resume(kMillisecond);
    ASSERT_EQ(r.reason, StopReason::kDebug) << r.message;
    EXPECT_EQ(debug.stop().kind, DebugStop::Kind::kWatchpoint);
    EXPECT_EQ(debug.stop().addr, kPage + 0x20);
    EXPECT_EQ(board.reg(15), board.symbol_or_throw("after"));
    EXPECT_EQ(board.reg(10), 0u) << "the next instruction has not run";
    EXPECT_THAT(accesses(board.trace(), kCpg8, kCpg8), ElementsAre(c.seen, c.seen, c.seen));
  }
}

}  // namespace
}  // namespace vxc5l
