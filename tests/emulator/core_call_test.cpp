// Calling firmware functions by symbol, the symbol table both ways, and
// refusing what is not an ARM image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "core/board.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::HasSubstr;

// Runs one small assembled program to its idle loop, then drives its routines from the host with
// Board::call and checks the symbol lookups against their known sizes and offsets. The program's
// reset code must run first, because it sets the stack pointer the called routines push to and
// puts the 0x44 in r4 that a test later looks for. A separate test gives load_elf files it must
// refuse.
const char* const kProgram = R"(
    .arm
    b reset
    .rept 7
    b .
    .endr

    .global add3
    .type add3, %function
  add3:
    add r0, r0, r1
    add r0, r0, r2
    bx lr
    .size add3, . - add3

    .type store, %function
  store:
    str r1, [r0]
    mov r0, #0
    bx lr
    .size store, . - store

    .type _ZL10local_funcii, %function
  _ZL10local_funcii:
    push {r4, lr}
    sub r0, r0, r1
    pop {r4, pc}
    .size _ZL10local_funcii, . - _ZL10local_funcii

    .type "$Sub$$main", %function
  "$Sub$$main":
    bx lr
    .size "$Sub$$main", . - "$Sub$$main"

    .type forever, %function
  forever: b forever
    .size forever, . - forever

    .thumb
    .syntax unified
    .type thumb_mul, %function
    .thumb_func
  thumb_mul:
    muls r0, r1, r0
    movs r1, #7
    bx lr
    .size thumb_mul, . - thumb_mul
    .arm

  reset:
    cps #0x1F
    ldr sp, =0x20010000
    mov r4, #0x44
  done: b done
    .ltorg
)";

class CoreCall : public ::testing::Test {
 protected:
  // Ends with the core halted at done, the state each call interrupts and must come back to. A
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    board.load_elf(assemble(kProgram));
    board.power_on();
    ASSERT_EQ(board.run_for(kMillisecond).reason, StopReason::kHalted);
  }
  Board board;
};

// add3 gives 1 + 20 + 300 = 321 from r0 to r2; thumb_mul gives 6 * 7 = 42 through the same
// interface in Thumb state.
TEST_F(CoreCall, ArgumentsInR0ToR3AndResultInR0AndR1) {
  const auto r = board.call("add3", {1, 20, 300});
  ASSERT_TRUE(r.returned()) << r.run.message;
  EXPECT_EQ(r.r0, 321u);
  const auto t = board.call("thumb_mul", {6, 7});
  ASSERT_TRUE(t.returned()) << t.run.message;
  EXPECT_EQ(t.r0, 42u);
  EXPECT_EQ(t.r1, 7u);
}

TEST_F(CoreCall, TheCallerStateComesBackAfterTheCall) {
  const std::uint32_t pc = board.reg(15), sp = board.reg(13), cpsr = board.cpsr();
  // local_func pushes and pops r4 and lr, so this call uses the stack as well as registers.
  ASSERT_TRUE(board.call("local_func", {10, 3}).returned());
  EXPECT_EQ(board.reg(15), pc);
  EXPECT_EQ(board.reg(13), sp);
  EXPECT_EQ(board.reg(4), 0x44u);
  EXPECT_EQ(board.cpsr(), cpsr);
  EXPECT_EQ(board.run_for(kMillisecond).reason, StopReason::kHalted) << "it goes on where it was";
  EXPECT_EQ(board.halted()->function, "done");
}

TEST_F(CoreCall, StructuresGoThroughTheScratchArea) {
  const std::uint32_t at = board.scratch_address();
  EXPECT_GE(board.scratch_size(), 0x1000u);
  EXPECT_EQ(board.call("store", {at, 0xC0FFEE}).r0, 0u);
  EXPECT_EQ(board.read32(at), 0xC0FFEEu);
}

TEST_F(CoreCall, AFunctionThatNeverReturnsIsReported) {
  const auto r = board.call("forever", {}, kMillisecond);
  EXPECT_FALSE(r.returned());
  // A branch to itself counts as a halt, so the reason alone does not tell a finished call from a
  // stuck one; returned() does.
  EXPECT_EQ(r.run.reason, StopReason::kHalted);
  EXPECT_THAT(r.run.message, HasSubstr("forever"));
  EXPECT_THROW(board.call("no_such_function"), std::invalid_argument);
}

TEST_F(CoreCall, SymbolsByExactAndDemangledNameAndBack) {
  const std::uint32_t add3 = *board.symbol("add3");
  EXPECT_EQ(add3 & 1, 0u);
  EXPECT_EQ(*board.symbol("thumb_mul") & 1, 1u) << "Thumb functions keep bit 0";
  EXPECT_EQ(board.symbol("local_func"), board.symbol("_ZL10local_funcii"));
  EXPECT_EQ(board.symbol("local_func(int, int)"), board.symbol("_ZL10local_funcii"));
  EXPECT_TRUE(board.symbol("$Sub$$main"));
  // Three ARM instructions of 4 bytes each, so add3 + 8 below is its bx lr.
  EXPECT_EQ(board.symbol_size("add3"), 12u);
  // A prefix of a symbol's name must not match.
  EXPECT_FALSE(board.symbol("$Sub"));
  EXPECT_EQ(board.function_at(add3), "add3");
  EXPECT_EQ(board.function_at(add3 + 8), "add3+0x8");
  EXPECT_EQ(board.function_at(*board.symbol("_ZL10local_funcii") + 4), "local_func+0x4");
  // Bit 0 marks Thumb and is not part of the address, so it is cleared before adding the offset.
  EXPECT_EQ(board.function_at((*board.symbol("thumb_mul") & ~1u) + 2), "thumb_mul+0x2");
  EXPECT_EQ(board.function_at(0x01000000), "0x01000000");
  EXPECT_EQ(board.function_name_at(add3 + 4), "add3");
}

TEST(CoreLoad, RefusesWhatIsNotAnArmImageInOneLine) {
  const auto text = std::filesystem::temp_directory_path() / ("vxc5l-core-not-elf-" + std::to_string(::getpid()) + ".txt");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // load_elf opens it.
  std::ofstream(text) << "hello\n";
  struct Case {
    std::filesystem::path path;
    const char* says;
  } cases[] = {{"/nonexistent/image.elf", "cannot open"},
               {text, "is not an ELF file"},
               {"/bin/true", "is not a 32-bit little-endian ARM ELF file"}};
  for (const auto& c : cases) {
    // A fresh board for each case, so one refused load cannot affect the next.
    Board board;
    try {
      board.load_elf(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says));
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
  std::filesystem::remove(text);
}

}  // namespace
}  // namespace vxc5l
