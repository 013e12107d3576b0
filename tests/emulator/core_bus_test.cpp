// The core's bus: device windows, the peripheral trace, the reports of
// accesses nothing accepts, flash as read-only memory and the two RAM views.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "core/board.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 16-bit registers in a window; every other width is refused.
class Regs16 final : public Device {
 public:
  Regs16(Board& board, Window window) : Device(board), window_(window) {}
  std::string_view name() const override { return "regs16"; }
  std::vector<Window> windows() const override { return {window_}; }
  bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) override {
    if (width != 2) return false;
    value = regs_[addr];
    return true;
  }
  bool write(std::uint32_t addr, unsigned width, std::uint32_t value) override {
    if (width != 2) return false;
    regs_[addr] = value;
    return true;
  }
  void reset(ResetKind) override { regs_.clear(); }
  std::any save() const override { return regs_; }
  void restore(const std::any& state) override {
    regs_ = std::any_cast<std::map<std::uint32_t, std::uint32_t>>(state);
  }

  std::map<std::uint32_t, std::uint32_t> regs_;

 private:
  Window window_;
};

constexpr Window kRegs{0xE8008010, 0x10};

std::unique_ptr<Board> board_with(const std::string& source, BoardOptions options = {}) {
  auto board = std::make_unique<Board>(options);
  board->add_device(std::make_unique<Regs16>(*board, kRegs));
  board->load_elf(assemble(source));
  board->power_on();
  return board;
}

TEST(CoreBus, TraceHasEveryAccessAtItsInstructionAndTime) {
  auto board = board_with(R"(
    .arm
    ldr r1, =0xE8008010
    mov r0, #0x5A
  store: strh r0, [r1, #2]
  load:  ldrh r2, [r1, #2]
    nop
  done:  b done
    .ltorg
  )");
  EXPECT_EQ(board->run_for(kMillisecond).reason, StopReason::kHalted);
  const auto& trace = board->trace();
  ASSERT_EQ(trace.size(), 0u) << "the trace is off by default";

  board->power_on();
  board->set_trace(true);
  board->run_for(kMillisecond);
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_THAT(accesses(trace, 0, 0xFFFFFFFF),
              ElementsAre(W(16, 0xE8008012, 0x5A), R(16, 0xE8008012, 0x5A)));
  EXPECT_EQ(trace[0].pc, board->symbol("store"));
  EXPECT_EQ(trace[1].pc, board->symbol("load"));
  // Instructions 3 and 4 start after two and three instructions.
  EXPECT_EQ(trace[0].time, 2 * 2500u);
  EXPECT_EQ(trace[1].time, 3 * 2500u);
  EXPECT_TRUE(trace[0].claimed && trace[1].claimed);
  EXPECT_EQ(board->reg(2), 0x5Au);
}

TEST(CoreBus, ASinkGivenAWindowIsShownTheAccessesInsideItAlone) {
  auto board = board_with(R"(
    .arm
    ldr r1, =0xE8008010
    mov r0, #0x5A
    strh r0, [r1, #2]
    strh r0, [r1, #4]
    ldrh r2, [r1, #6]
    ldrh r2, [r1, #8]
  done: b done
    .ltorg
  )");
  std::vector<TraceEntry> seen;
  board->set_trace_sink([&](const TraceEntry& e) { seen.push_back(e); },
                        Window{0xE8008014, 4});
  board->set_trace(true);
  board->run_for(kMillisecond);
  EXPECT_THAT(accesses(seen, 0, 0xFFFFFFFF),
              ElementsAre(W(16, 0xE8008014, 0x5A), R(16, 0xE8008016, 0)));
  EXPECT_EQ(board->trace().size(), 4u) << "the trace has every access all the same";
}

struct BadAccess {
  const char* name;
  const char* code;   // r1 holds 0x20000100, r0 0x11
  const char* report;
};
void PrintTo(const BadAccess& b, std::ostream* os) { *os << b.name; }

class CoreBusViolation : public ::testing::TestWithParam<BadAccess> {};

std::string violation_program(const char* code) {
  return std::string(R"(
    .arm
    ldr r1, =0x20000100
    mov r0, #0x11
    mov r2, #0x77
  bad: )") + code + R"(
  after: mov r3, #1
  done: b done
    .ltorg
  )";
}

TEST_P(CoreBusViolation, StrictStopsNamingTheAccessAndItsPlace) {
  auto board = board_with(violation_program(GetParam().code));
  const RunResult r = board->run_for(kMillisecond);
  EXPECT_EQ(r.reason, StopReason::kViolation);
  EXPECT_THAT(r.message, HasSubstr(GetParam().report));
  EXPECT_THAT(r.message, HasSubstr("(bad"));
  ASSERT_EQ(board->violations().size(), 1u);
  EXPECT_EQ(board->violations()[0], r.message);
  // The faulting instruction completed, and the rest of its translated
  // block with it; no block after that ran.
  EXPECT_EQ(board->reg(15), board->symbol("done"));
  EXPECT_EQ(board->reg(3), 1u);
}

TEST_P(CoreBusViolation, LenientReportsAndGoesOnWithReadsAsZero) {
  auto board = board_with(violation_program(GetParam().code), BoardOptions{.strict = false});
  EXPECT_EQ(board->run_for(kMillisecond).reason, StopReason::kHalted);
  ASSERT_EQ(board->violations().size(), 1u);
  EXPECT_THAT(board->violations()[0], HasSubstr(GetParam().report));
  EXPECT_EQ(board->reg(3), 1u);
  EXPECT_EQ(board->reg(2), 0x77u) << "writes must not change registers";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreBusViolation,
    ::testing::Values(
        BadAccess{"NothingMapped", "ldr r4, =0x30000100\n str r0, [r4]",
                  "32-bit write of 0x11 to 0x30000100: no device there"},
        BadAccess{"UnclaimedInDevicePage", "ldr r4, =0xE8008F00\n ldrh r5, [r4]",
                  "16-bit read at 0xe8008f00: no device there"},
        BadAccess{"WidthTheModelRefuses", "ldr r4, =0xE8008010\n strb r0, [r4]",
                  "8-bit write of 0x11 to 0xe8008010: regs16 has no such register"},
        BadAccess{"FlashWrite", "mov r4, #0x100\n str r0, [r4]",
                  "flash write: 32-bit write of 0x11 to 0x00000100"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CoreBus, LenientReadOfNothingGivesZero) {
  auto board = board_with(R"(
    .arm
    ldr r1, =0x30000000
    mov r2, #0x77
    ldr r2, [r1]
  done: b done
    .ltorg
  )",
                          BoardOptions{.strict = false});
  board->run_for(kMillisecond);
  EXPECT_EQ(board->reg(2), 0u);
}

TEST(CoreBus, FlashKeepsItsContentAndTheStoreCompletes) {
  auto board = board_with(R"(
    .arm
    mov r1, #0x100
    ldr r0, =0xDEADBEEF
    str r0, [r1], #4
  done: b done
    .ltorg
  )",
                          BoardOptions{.strict = false});
  const auto before = board->read_physical(0x100, 4);
  board->run_for(kMillisecond);
  EXPECT_EQ(board->read_physical(0x100, 4), before);
  EXPECT_EQ(board->reg(1), 0x104u) << "base write-back of the refused store";
}

TEST(CoreBus, BothRamViewsReachTheSameCells) {
  auto board = board_with(R"(
    .arm
    ldr r1, =0x20000100
    ldr r2, =0x60000100
    ldr r0, =0x12345678
    str r0, [r1]
    ldr r3, [r2]
    ldr r0, =0xCAFE
    strh r0, [r2, #0x10]
    ldrh r4, [r1, #0x10]
  done: b done
    .ltorg
  )");
  board->run_for(kMillisecond);
  EXPECT_EQ(board->reg(3), 0x12345678u);
  EXPECT_EQ(board->reg(4), 0xCAFEu);
  EXPECT_EQ(board->read_physical(0x60000100, 4), board->read_physical(0x20000100, 4));
  EXPECT_EQ(board->read32(0x20000110) & 0xFFFF, 0xCAFEu);
  EXPECT_TRUE(board->violations().empty());
}

// Stores to RAM run on the engine's fast path unless the page holds
// translated code. The page here is written before it holds code, then
// rewritten once code runs from it: through the TLB entry filled by the
// first write, and again after a TLB flush refills it.
TEST(CoreBus, StoresOverCodeInRamRunTheNewCode) {
  auto board = board_with(R"(
    .arm
    ldr r4, =0x20001000
    ldr r5, =routine
    ldm r5, {r6, r7}
    stm r4, {r6, r7}
    blx r4
    mov r8, r0
    ldr r6, =0xE3A00002      @ mov r0, #2
    str r6, [r4]
    blx r4
    mov r9, r0
    mcr p15, 0, r0, c8, c7, 0
    ldr r6, =0xE3A00003      @ mov r0, #3
    str r6, [r4]
    blx r4
    mov r10, r0
  done: b done
  routine:
    mov r0, #1
    bx lr
    .ltorg
  )");
  EXPECT_EQ(board->run_for(kMillisecond).reason, StopReason::kHalted);
  EXPECT_EQ(board->reg(8), 1u);
  EXPECT_EQ(board->reg(9), 2u) << "a store through the entry filled before the code ran";
  EXPECT_EQ(board->reg(10), 3u) << "a store through an entry filled after the code ran";
  EXPECT_TRUE(board->violations().empty());
}

// The board checks the fast path at start-up (a store over translated code
// through each RAM view, the engine calling the replaced functions) and
// turns it off when it fails: with the engine the set-up installs it stays on.
TEST(CoreBus, TheStartUpCheckKeepsTheRamStoreFastPathOn) {
  Board board;
  EXPECT_TRUE(board.fast_ram_stores());
}

// The PC of an access is found from where the access sits in the generated
// code, and kept for the next access from there. When the engine's code
// buffer is started afresh (the core empties it before it fills), the same
// host code may stand for other guest code: two copies of one block at
// different addresses, each translated first after an emptying, must still
// report their own PCs.
TEST(CoreBus, AccessPcsStayRightAcrossAnEmptiedCodeBuffer) {
  auto board = board_with(R"(
    .arm
    b .
    .balign 256
  first: ldrh r2, [r1]
    b .
    .balign 256
  second: ldrh r2, [r1]
    b .
  )");
  if (!board->watches_code_buffer()) GTEST_SKIP() << "the core does not find the code buffer";
  board->set_code_buffer_limit(1);  // emptied whenever enough code was dropped
  board->set_trace(true);
  for (const char* at : {"first", "second", "first", "second"}) {
    SCOPED_TRACE(at);
    board->clear_trace();
    const std::uint64_t emptied = board->code_buffer_flushes();
    board->drop_translated_code();
    board->set_reg(1, kRegs.base);
    board->set_reg(15, *board->symbol(at));
    board->run_for(kMillisecond);
    ASSERT_EQ(board->code_buffer_flushes(), emptied + 1);
    ASSERT_EQ(board->trace().size(), 1u);
    EXPECT_EQ(board->trace()[0].pc, *board->symbol(at));
  }
}

TEST(CoreBus, ADeviceAddedAfterARunIsReachable) {
  auto board = board_with(R"(
    .arm
    ldr r1, =0xE9000000
    mov r0, #0x33
    strh r0, [r1]
  done: b done
    .ltorg
  )",
                          BoardOptions{.strict = false});
  board->run_for(kMillisecond);
  ASSERT_EQ(board->violations().size(), 1u);
  auto& late = static_cast<Regs16&>(
      board->add_device(std::make_unique<Regs16>(*board, Window{0xE9000000, 2})));
  board->power_on();
  board->run_for(kMillisecond);
  EXPECT_TRUE(board->violations().empty());
  EXPECT_EQ(late.regs_[0xE9000000], 0x33u);
}

TEST(CoreBus, RamStartsWithTheFillPatternOnEveryReset) {
  auto board = board_with(".arm\ndone: b done\n");
  board->write32(0x20000200, 0);
  board->reset(ResetKind::kDeepStandbyWake);
  EXPECT_EQ(board->read32(0x20000200), 0xA5A5A5A5u);
  EXPECT_EQ(board->read32(0x609FFFFC), 0xA5A5A5A5u);
}

}  // namespace
}  // namespace vxc5l
