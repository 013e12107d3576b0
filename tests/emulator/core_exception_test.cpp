// Exception entry done by the core: target mode, LR and SPSR of that mode,
// the masks, and the vector taken through VBAR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/board.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::HasSubstr;

// Bit positions shared by CPSR and SPSR: the IRQ, FIQ and asynchronous abort masks, and the Thumb
// state bit.
constexpr std::uint32_t kI = 1u << 7, kF = 1u << 6, kA = 1u << 8, kT = 1u << 5;

// Vectors at 0 lead nowhere useful; the program moves VBAR to its own table,
// enters System mode with every mask clear and then runs the snippet.
std::string program(const std::string& snippet, const std::string& tail = "") {
  // Entry through address 0 instead of VBAR would end in low_vector, so the handler name checked
  // later tells the two tables apart. The table is aligned to 32 bytes because VBAR ignores its
  // low five bits. Each handler is a branch to itself under its own label, which halts the board
  // there with the mode's registers untouched. The tail goes after the literal pool, out of the
  // way of straight-line execution.
  return R"(
    .arm
    b reset
    .rept 7
    b low_vector
    .endr
  low_vector: b low_vector
    .balign 32
  vectors:
    b reset
    b h_und
    b h_svc
    b h_pabt
    b h_dabt
    b h_rsv
    b h_irq
    b h_fiq
  h_und: b h_und
  h_svc: b h_svc
  h_pabt: b h_pabt
  h_dabt: b h_dabt
  h_rsv: b h_rsv
  h_irq: b h_irq
  h_fiq: b h_fiq
  reset:
    ldr r0, =vectors
    mcr p15, 0, r0, c12, c0, 0
    cpsie aif
    cps #0x1F
    ldr sp, =0x20010000
  )" + snippet + R"(
  done: b done
    .ltorg
  )" + tail;
}

// The 1 is added by hand because fault is a plain label; bit 0 makes bx switch to Thumb, while the
// symbol itself stays even for the LR comparison.
const std::string kToThumb = "ldr r0, =fault + 1\n bx r0";
const std::string kThumbUdf = R"(
    .thumb
    .syntax unified
  fault: udf #0
    .arm
)";

struct Entry {
  const char* name;
  std::string source;
  bool raise;  // run to `fault`, then raise_exception(kind)
  CpuException kind;
  CpuMode mode;
  const char* handler;
  // For example 4 after an ARM svc, 2 after a Thumb one, and 8 after a data abort.
  std::uint32_t link;  // LR relative to `fault`
  bool thumb;          // state at the fault (SPSR.T)
  bool absolute = false;  // `link` is an address
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.name; }

class CoreException : public ::testing::TestWithParam<Entry> {};

TEST_P(CoreException, EntersTheModeWithLinkSpsrMasksAndVector) {
  const Entry& e = GetParam();
  // Lenient, because in strict mode a fetch from nothing ends the run as a violation and never
  // reaches h_pabt.
  Board board(BoardOptions{.strict = false});
  board.load_elf(assemble(e.source));
  board.power_on();
  // The handlers never load sp, so this value must still be there on entry. It differs from the
  // 0x20010000 the program gives System mode, which lets the checks below tell the two banks
  // apart.
  board.set_banked_sp(e.mode, 0x2000F000);  // not System mode's
  if (e.raise) {
    // The instruction at fault has not run yet, so LR can be checked relative to its address.
    ASSERT_EQ(board.run_to_symbol("fault", kMillisecond).reason, StopReason::kCondition);
    board.raise_exception(e.kind);
  }
  const RunResult r = board.run_for(kMillisecond);
  ASSERT_EQ(r.reason, StopReason::kHalted) << r.message;
  ASSERT_TRUE(board.halted());
  EXPECT_EQ(board.halted()->function, e.handler);
  EXPECT_THAT(r.message, HasSubstr(e.handler));
  EXPECT_EQ(board.mode(), e.mode);
  // The fetch case aborts at 0x30000000 itself, so its link is 0x30000004 and has nothing to do
  // with the fault label.
  EXPECT_EQ(board.reg(14), e.absolute ? e.link : *board.symbol("fault") + e.link);
  const std::uint32_t cpsr = board.cpsr();
  const bool masks_async = e.kind != CpuException::kUndefined &&
                           e.kind != CpuException::kSupervisorCall;
  EXPECT_TRUE(cpsr & kI);
  EXPECT_EQ((cpsr & kA) != 0, masks_async);
  EXPECT_EQ((cpsr & kF) != 0, e.kind == CpuException::kFiq);
  EXPECT_FALSE(cpsr & kT) << "SCTLR.TE is clear: handlers run in ARM state";
  const auto [both_cpsr, both_sp] = board.cpsr_and_sp();
  EXPECT_EQ(both_cpsr, cpsr);
  EXPECT_EQ(both_sp, board.reg(13));
  EXPECT_EQ(both_sp, board.banked_sp(e.mode));
  EXPECT_NE(both_sp, board.banked_sp(CpuMode::kSystem));
  const std::uint32_t spsr = board.banked_spsr(e.mode);
  EXPECT_EQ(spsr & 0x1F, 0x1Fu) << "SPSR holds the System-mode CPSR";
  // The program cleared all three masks beforehand, so those set in CPSR come from the entry
  // itself.
  EXPECT_EQ((spsr & (kI | kF | kA)), 0u);
  EXPECT_EQ((spsr & kT) != 0, e.thumb);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CoreException,
    ::testing::Values(
        Entry{"UndefinedArm", program("fault: udf #0"), false, CpuException::kUndefined,
              CpuMode::kUndefined, "h_und", 4, false},
        Entry{"UndefinedThumb", program(kToThumb, kThumbUdf), false, CpuException::kUndefined,
              CpuMode::kUndefined, "h_und", 2, true},
        Entry{"SvcArm", program("fault: svc #1"), false, CpuException::kSupervisorCall,
              CpuMode::kSupervisor, "h_svc", 4, false},
        Entry{"SvcThumb", program(kToThumb, R"(
    .thumb
  fault: svc #1
  spin: b spin
    .arm
)"),
              false, CpuException::kSupervisorCall, CpuMode::kSupervisor, "h_svc", 2, true},
        Entry{"BreakpointIsPrefetchAbort", program("fault: bkpt #0"), false,
              CpuException::kPrefetchAbort, CpuMode::kAbort, "h_pabt", 4, false},
        Entry{"FetchFromNothingLenient", program("ldr r0, =0x30000000\n bx r0\n fault: nop"),
              false, CpuException::kPrefetchAbort, CpuMode::kAbort, "h_pabt", 0x30000004u,
              false, true},
        Entry{"RaisedDataAbort", program("mov r1, #1\n fault: mov r2, #2"), true,
              CpuException::kDataAbort, CpuMode::kAbort, "h_dabt", 8, false},
        Entry{"RaisedPrefetchAbort", program("fault: mov r2, #2"), true,
              CpuException::kPrefetchAbort, CpuMode::kAbort, "h_pabt", 4, false},
        Entry{"RaisedIrq", program("fault: mov r2, #2"), true, CpuException::kIrq,
              CpuMode::kIrq, "h_irq", 4, false},
        Entry{"RaisedFiq", program("fault: mov r2, #2"), true, CpuException::kFiq,
              CpuMode::kFiq, "h_fiq", 4, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Two svc instructions surround one udf, so r4 must end at 2 and r5 at 1. Reaching done in System
// mode shows that each return restored both the PC and the mode.
TEST(CoreExceptionEntry, ReturnsWithMovsPcAndRfe) {
  // The handler returns from an SVC with movs pc, lr; the UDF handler with
  // srsdb/rfeia round trips through the stack.
  Board board;
  // VBAR is not written here, so the table sits at address 0. srsdb pushes LR and SPSR on the
  // stack of mode 0x1B, which is why reset gives that mode its own sp first. In ARM state LR
  // already points past the svc or udf, so neither handler adjusts it.
  board.load_elf(assemble(R"(
    .arm
    b reset
    b h_und
    b h_svc
    .rept 5
    b .
    .endr
  h_und:
    srsdb sp!, #0x1B
    add r5, r5, #1
    rfeia sp!
  h_svc:
    add r4, r4, #1
    movs pc, lr
  reset:
    cps #0x1B
    ldr sp, =0x20008000
    cps #0x1F
    mov r4, #0
    mov r5, #0
    svc #0
    udf #0
    svc #0
  done: b done
    .ltorg
  )"));
  board.power_on();
  EXPECT_EQ(board.run_for(kMillisecond).reason, StopReason::kHalted);
  EXPECT_EQ(board.reg(4), 2u);
  EXPECT_EQ(board.reg(5), 1u);
  EXPECT_EQ(board.mode(), CpuMode::kSystem);
  EXPECT_EQ(board.halted()->function, "done");
}

// Counterpart of FetchFromNothingLenient: with default options the same fetch stops the run
// instead of entering the prefetch abort handler.
TEST(CoreExceptionEntry, FetchFromNothingIsAViolationInStrictMode) {
  Board board;
  board.load_elf(assemble(program("ldr r0, =0x30000000\n fault: bx r0")));
  board.power_on();
  const RunResult r = board.run_for(kMillisecond);
  EXPECT_EQ(r.reason, StopReason::kViolation);
  EXPECT_THAT(r.message, HasSubstr("instruction fetch at 0x30000000"));
}

}  // namespace
}  // namespace vxc5l
