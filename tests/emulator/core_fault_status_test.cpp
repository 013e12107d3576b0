// The fault status and address registers an abort leaves for its handler:
// short-descriptor fault codes by kind and level, the domain, WnR, the first
// faulting word of a multiple transfer, and the prefetch side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "core/board.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::HasSubstr;

// Identity sections everywhere, full access in domain 0, with these
// exceptions:
//   0x70000000 no entry                 0x71000000 AP=000 (no access)
//   0x72000000 domain 1 (no access)     0x73000000 pages, domain 2:
//     page 0 none, 1 privileged read-only, 2 RAM, 3 none
//   0x74000000 execute-never            0x75000000 AP=001 (privileged only)
//   0xFFF00000 to 0x30000000, where the bus has nothing
// The handlers copy DFSR, DFAR or IFSR, IFAR to r8, r9 and stop; the four
// registers start with markers, so a value left alone shows.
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
    b h_pabt
    b h_dabt
    b .
    b .
    b .
  h_pabt:
    mrc p15, 0, r8, c5, c0, 1
    mrc p15, 0, r9, c6, c0, 2
  pabt_done: b pabt_done
  h_dabt:
    mrc p15, 0, r8, c5, c0, 0
    mrc p15, 0, r9, c6, c0, 0
  dabt_done: b dabt_done

  .macro L1 va, desc
    ldr r1, =(\va >> 20)
    ldr r2, =\desc
    str r2, [r0, r1, lsl #2]
  .endm
  .macro L2 index, desc
    ldr r2, =\desc
    str r2, [r3, #(\index * 4)]
  .endm

  reset:
    ldr r0, =vectors
    mcr p15, 0, r0, c12, c0, 0
    ldr r1, =0xBAD00001
    mcr p15, 0, r1, c5, c0, 0
    ldr r1, =0xBAD00002
    mcr p15, 0, r1, c6, c0, 0
    ldr r1, =0xBAD00003
    mcr p15, 0, r1, c5, c0, 1
    ldr r1, =0xBAD00004
    mcr p15, 0, r1, c6, c0, 2
    ldr r0, =0x20004000
    mov r1, #0
    ldr r3, =0xC02
  1: orr r2, r3, r1, lsl #20
    str r2, [r0, r1, lsl #2]
    add r1, r1, #1
    cmp r1, #4096
    blo 1b
    L1 0x70000000, 0
    L1 0x71000000, 0x71000002
    L1 0x72000000, 0x72000C22
    L1 0x73000000, 0x20008041
    L1 0x74000000, 0x20000C12
    L1 0x75000000, 0x20000402
    L1 0xFFF00000, 0x30000C02
    ldr r3, =0x20008000
    L2 0, 0
    L2 1, 0x20010212
    L2 2, 0x20011032
    L2 3, 0
    mov r1, #0
    mcr p15, 0, r1, c2, c0, 2
    mcr p15, 0, r0, c2, c0, 0
    mov r1, #0x11
    mcr p15, 0, r1, c3, c0, 0
    mcr p15, 0, r1, c8, c7, 0
    mrc p15, 0, r1, c1, c0, 0
    orr r1, r1, #1
    mcr p15, 0, r1, c1, c0, 0
    isb
    cpsie a
    cps #0x1F
    ldr sp, =0x20020000
    )" + snippet + R"(
  done: b done
    .ltorg
  )";
}

struct FaultCase {
  const char* name;
  std::string source;
  const char* handler;  // where the board stops
  std::uint32_t status;
  std::uint32_t address;
  bool strict = true;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultStatus : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultStatus, TheHandlerReadsTheStatusAndAddressOfTheFault) {
  const FaultCase& c = GetParam();
  Board board(BoardOptions{.strict = c.strict});
  board.load_elf(assemble(c.source));
  board.power_on();
  const RunResult r = board.run_for(kMillisecond);
  ASSERT_EQ(r.reason, StopReason::kHalted) << r.message;
  ASSERT_TRUE(board.halted());
  EXPECT_EQ(board.halted()->function, c.handler);
  EXPECT_EQ(board.reg(8), c.status) << std::hex << board.reg(8);
  EXPECT_EQ(board.reg(9), c.address) << std::hex << board.reg(9);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultStatus,
    ::testing::Values(
        FaultCase{"StoreWithNoAccessIsASectionPermissionFaultWithWnR",
                  program("ldr r1, =0x71000020\n str r2, [r1]"), "dabt_done", 0x80D,
                  0x71000020},
        FaultCase{"LoadInADomainWithNoAccessNamesTheDomain",
                  program("ldr r1, =0x72000004\n ldr r2, [r1]"), "dabt_done", 0x019,
                  0x72000004},
        FaultCase{"LoadFromAMissingPageIsAPageTranslationFault",
                  program("ldr r1, =0x73000008\n ldrh r2, [r1]"), "dabt_done", 0x027,
                  0x73000008},
        FaultCase{"StoreToAReadOnlyPageThatWasJustRead",
                  program("ldr r1, =0x73001010\n ldr r2, [r1]\n str r2, [r1]"), "dabt_done",
                  0x82F, 0x73001010},
        FaultCase{"LoadMultipleNamesItsFirstFaultingWord",
                  program("ldr r0, =0x73002FF8\n ldm r0, {r1-r4}"), "dabt_done", 0x027,
                  0x73003000},
        FaultCase{"StoreMultipleNamesItsFirstFaultingWordWithWnR",
                  program("ldr r0, =0x73002FF8\n stm r0, {r1-r4}"), "dabt_done", 0x827,
                  0x73003000},
        FaultCase{"ThumbPushIntoAMissingPage",
                  program(R"(ldr sp, =0x73003004
    ldr r0, =thumb_push + 1
    bx r0
    .thumb
  thumb_push:
    push {r4-r6}
    .arm
)"),
                  "dabt_done", 0x827, 0x73003000},
        FaultCase{"UserLoadOfAPrivilegedSection",
                  program("ldr r1, =0x75000000\n cps #0x10\n ldr r2, [r1]"), "dabt_done", 0x00D,
                  0x75000000},
        FaultCase{"MisalignedExclusiveLoadIsAnAlignmentFault",
                  program("ldr r1, =0x20000002\n ldrex r2, [r1]"), "dabt_done",
                  0x001, 0x20000002},
        FaultCase{"FetchFromAnExecuteNeverSection",
                  program("ldr r0, =0x74000000\n bx r0"), "pabt_done", 0x00D, 0x74000000},
        FaultCase{"BreakpointIsADebugEventAndLeavesIfar", program("bkpt #0"), "pabt_done", 0x002,
                  0xBAD00004},
        FaultCase{"FetchWhereTheBusHasNothingIsAnExternalAbort",
                  program("ldr r0, =0x30000000\n bx r0"), "pabt_done", 0x008, 0x30000000,
                  false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FaultStatusReplay, ABreakAtTheHandlerStillStopsTheRun) {
  // The faulting instruction runs once more to find its access; the run's
  // break address must survive that.
  Board board;
  board.load_elf(assemble(program("ldr r1, =0x71000020\n fault: str r2, [r1]")));
  board.power_on();
  ASSERT_EQ(board.run_to_symbol("h_dabt", kMillisecond).reason, StopReason::kCondition);
  EXPECT_EQ(board.reg(15), *board.symbol("h_dabt"));
  EXPECT_EQ(board.reg(14), *board.symbol("fault") + 8);
  EXPECT_EQ(board.reg(1), 0x71000020u) << "the core's registers are as the fault left them";
}

TEST(FaultStatusFetch, ATranslatedFetchToNothingIsStillAViolation) {
  // The high vector page is mapped, but to an address where the bus has no
  // memory: the fetch is refused as any fetch from nothing is.
  Board board;
  board.load_elf(assemble(program("ldr r0, =0xFFFF0000\n bx r0")));
  board.power_on();
  const RunResult r = board.run_for(kMillisecond);
  EXPECT_EQ(r.reason, StopReason::kViolation);
  EXPECT_THAT(r.message, HasSubstr("instruction fetch at 0xffff0000"));
}

TEST(FaultStatusFetch, TheBusStillNamesTheAddressAroundAPageOpenedForFetching) {
  // Code runs at a page that the table maps to RAM while the bus has nothing
  // there. With the MMU off again, an access next to that page is a bus
  // error at its own address: in the same piece of the bus's empty space, or
  // in the piece before (the high vectors' megabyte is a piece of its own).
  struct Case {
    const char* page;
    const char* next;
    const char* message;
  };
  const Case cases[] = {
      {"0xFE000000", "0xFE001004", "32-bit read at 0xfe001004: no device there"},
      {"0xFFF00000", "0xFFF01004", "32-bit read at 0xfff01004: no device there"},
      {"0xFFF00000", "0xFFEFFFFC", "32-bit read at 0xffeffffc: no device there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + ", then " + c.next);
    Board board;
    board.load_elf(assemble(program(std::string(R"(
      ldr r0, =0x20100000
      ldr r1, =0xE12FFF1E
      str r1, [r0]
      ldr r0, =0x20004000
      L1 )") + c.page + R"(, 0x20100C02
      mcr p15, 0, r1, c8, c7, 0
      ldr r0, =)" + c.page + R"(
      blx r0
      mov r7, #7
      mrc p15, 0, r1, c1, c0, 0
      bic r1, r1, #1
      mcr p15, 0, r1, c1, c0, 0
      isb
      ldr r0, =)" + c.next + R"(
      ldr r2, [r0]
    )")));
    board.power_on();
    const RunResult r = board.run_for(kMillisecond);
    EXPECT_EQ(board.reg(7), 7u) << "the code at " << c.page << " ran and returned";
    EXPECT_EQ(r.reason, StopReason::kViolation);
    EXPECT_THAT(r.message, HasSubstr(c.message));
  }
}

// Accepts every access in its window.
class AnyRegister final : public Device {
 public:
  AnyRegister(Board& board, Window window) : Device(board), window_(window) {}
  std::string_view name() const override { return "any"; }
  std::vector<Window> windows() const override { return {window_}; }
  bool read(std::uint32_t, unsigned, std::uint32_t& value) override {
    value = 0;
    return true;
  }
  bool write(std::uint32_t, unsigned, std::uint32_t) override { return true; }
  void reset(ResetKind) override {}
  std::any save() const override { return {}; }
  void restore(const std::any&) override {}

 private:
  Window window_;
};

TEST(FaultStatusFetch, APageOfADeviceIsNeverOpenedForFetching) {
  // As above, code at 0x10000000 through the table (where the bus has
  // nothing, between flash and RAM); then a device claims that address on the
  // bus, also once the page had been opened: the fetch is refused, the code
  // does not run.
  const std::string code = program(R"(
    ldr r0, =0x20100000
    ldr r1, =0xE12FFF1E
    str r1, [r0]
    ldr r0, =0x20004000
    L1 0x10000000, 0x20100C02
    mcr p15, 0, r1, c8, c7, 0
    ldr r0, =0x10000000
    blx r0
    mov r7, #7
  ran: b ran
  )");
  struct Case {
    const char* name;
    bool run_first;  // the page is open when the device comes
  };
  for (const Case c : {Case{"device from the start", false}, Case{"device added later", true}}) {
    SCOPED_TRACE(c.name);
    Board board;
    board.load_elf(assemble(code));
    if (c.run_first) {
      board.power_on();
      board.run_for(kMillisecond);
      ASSERT_EQ(board.reg(15), *board.symbol("ran"));
      ASSERT_EQ(board.reg(7), 7u);
    }
    board.add_device(std::make_unique<AnyRegister>(board, Window{0x10000000, 0x10}));
    board.power_on();
    const RunResult r = board.run_for(kMillisecond);
    EXPECT_NE(board.reg(7), 7u);
    EXPECT_EQ(r.reason, StopReason::kViolation);
    EXPECT_THAT(r.message, HasSubstr("instruction fetch at 0x10000000"));
  }
}

}  // namespace
}  // namespace vxc5l
