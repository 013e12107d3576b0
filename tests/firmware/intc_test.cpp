// The interrupt controller driver and the IRQ/FIQ dispatch on the real image:
// register sequences through the trace, and interrupts taken by the core from
// the GIC model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "core/board.h"
#include "core/cpsr.h"
#include "models/gic.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The range spans the distributor and the CPU interface, so a trace filtered by it holds accesses
// to both in the order they happened.
constexpr std::uint32_t kGicFirst = 0xE8201000, kGicLast = 0xE8202FFF;
constexpr std::uint32_t kIcddcr = 0xE8201000;
constexpr std::uint32_t kIcdisr = 0xE8201080;
constexpr std::uint32_t kIcdiser = 0xE8201100;
constexpr std::uint32_t kIcdicer = 0xE8201180;
constexpr std::uint32_t kIcdicpr = 0xE8201280;
constexpr std::uint32_t kIcdabr = 0xE8201300;
constexpr std::uint32_t kIcdipr = 0xE8201400;
constexpr std::uint32_t kIcdiptr = 0xE8201800;
constexpr std::uint32_t kIcdicfr = 0xE8201C00;
constexpr std::uint32_t kIccicr = 0xE8202000;
constexpr std::uint32_t kIccpmr = 0xE8202004;
constexpr std::uint32_t kIccbpr = 0xE8202008;
constexpr std::uint32_t kIcciar = 0xE820200C;
constexpr std::uint32_t kIcceoir = 0xE8202010;
constexpr std::uint32_t kIcchpir = 0xE8202018;
constexpr std::uint32_t kMinus1 = 0xFFFFFFFF;

// Two bits per ID, sixteen IDs per word: 37 words have room for 592 IDs. The last word fills only
// the eleven fields of IDs 576 to 586 and leaves the rest zero.
constexpr std::uint32_t kIcdicfrTable[37] = {
    0xAAAAAAAA, 0x00000055, 0xFFFD5555, 0x555FFFFF, 0x55555555, 0x55555555, 0x55555555, 0x55555555,
    0x5555F555, 0x55555555, 0x55555555, 0xF5555555, 0xF555F555, 0x5555F555, 0x55555555, 0x55555555,
    0x55555555, 0xFD555555, 0x55555557, 0x55555555, 0xFFD55555, 0x5F55557F, 0xFD55555F, 0x55555557,
    0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x55555555,
    0x55555555, 0x55555555, 0x55555555, 0x55555555, 0x00155555,
};

// Tests drive the firmware with call() and then look at two things: the register trace, filtered
// to the controller, and the state the model ended up in. The handler table is read straight from
// the image's memory, one 32-bit function address per ID.
class IntcTest : public FirmwareTest {
 protected:
  GicModel& gic() { return board().device<GicModel>(); }
  std::vector<Access> gic_accesses() const { return accesses(kGicFirst, kGicLast); }
  std::uint32_t fn(const char* name) { return board().symbol_or_throw(name); }
  std::uint32_t table_entry(unsigned id) { return board().read32(fn("intc_func_table") + 4 * id); }
};

// The whole trace is compared, so an extra, missing or reordered access fails as well as a wrong
// value. The word counts follow from 587 IDs: 19 words at one bit each, 37 at two bits, 147 at one
// byte.
TEST_F(IntcTest, InitWritesEveryWordInOrder) {
  std::vector<Access> expected;
  for (std::uint32_t n = 0; n < 19; ++n) expected.push_back(W(32, kIcdisr + 4 * n, 0));
  for (std::uint32_t n = 0; n < 37; ++n)
    expected.push_back(W(32, kIcdicfr + 4 * n, kIcdicfrTable[n]));
  for (std::uint32_t n = 0; n < 147; ++n) expected.push_back(W(32, kIcdipr + 4 * n, 0xF8F8F8F8));
  // Starts at word 8, which is ID 32: the targets of IDs 0 to 31 are not written.
  for (std::uint32_t n = 8; n < 147; ++n) expected.push_back(W(32, kIcdiptr + 4 * n, 0x01010101));
  for (std::uint32_t n = 0; n < 19; ++n) expected.push_back(W(32, kIcdicer + 4 * n, 0xFFFFFFFF));
  // A level sits in the upper five bits of its byte, so level 31 becomes 31 << 3 = 0xF8. The mask
  // is read back before the next write.
  expected.push_back(W(32, kIccpmr, 0xF8));
  expected.push_back(R(32, kIccpmr, 0xF8));
  expected.push_back(W(32, kIccbpr, 2));
  expected.push_back(W(32, kIccicr, 3));
  // The distributor is switched on last, once the priorities, targets and CPU interface are in
  // place.
  expected.push_back(W(32, kIcddcr, 1));

  board().clear_trace();
  call("V_INTC_Init");
  EXPECT_THAT(gic_accesses(), ElementsAreArray(expected));
}

// The configuration table, decoded independently of its words.
TEST_F(IntcTest, InitConfiguresTheEdgeTriggeredIds) {
  std::set<unsigned> edge{134, 135, 190, 191, 198, 199, 206, 207, 214, 215, 348, 349, 352, 353};
  for (unsigned id = 41; id <= 57; ++id) edge.insert(id);
  for (unsigned id = 285; id <= 288; ++id) edge.insert(id);
  for (unsigned id = 331; id <= 338; ++id) edge.insert(id);
  for (unsigned id = 365; id <= 368; ++id) edge.insert(id);

  call("V_INTC_Init");
  for (unsigned id = 0; id < GicModel::kIdCount; ++id) {
    // ID 134 is in word 8 at field 6, bits 13 and 12: 0x5555F555 >> 12 ends in binary 11, which is
    // edge-triggered.
    const std::uint32_t word = *gic().peek(kIcdicfr + 4 * (id / 16));
    const std::uint32_t field = (word >> (2 * (id % 16))) & 3U;
    // Later assignments override earlier ones: the general value first, then the edge-triggered
    // set, then the two low ranges. IDs 16 to 19 fall in neither range and keep 01.
    std::uint32_t expected = 0b01;
    if (edge.count(id)) expected = 0b11;
    if (id <= 15) expected = 0b10;
    if (id >= 20 && id <= 31) expected = 0b00;
    EXPECT_EQ(field, expected) << "ID " << id;
  }
  // Everything disabled, at level 31, routed to processor 0, controller on.
  EXPECT_FALSE(gic().enabled(134));
  EXPECT_EQ(gic().priority(586), 0xF8);
  // Word 33 holds the targets of IDs 132 to 135, one byte each, every byte naming processor 0.
  EXPECT_EQ(*gic().peek(kIcdiptr + 4 * 33), 0x01010101U);
  EXPECT_EQ(gic().priority_mask(), 0xF8);
}

TEST_F(IntcTest, EnableAndDisableWriteOneBitAndCheckTheId) {
  struct Case {
    const char* function;
    std::uint32_t id;
    std::vector<Access> trace;
    std::uint32_t result;
  };
  // The word is id / 32 and the bit id % 32: 586 = 18 * 32 + 10 gives word 18 and 0x400, and 134 =
  // 4 * 32 + 6 gives word 4 and 0x40. The first ID past the end, 587, must return -1 with an empty
  // trace.
  const Case cases[] = {
      {"V_INTC_Enable", 586, {W(32, kIcdiser + 4 * 18, 0x400)}, 0},
      {"V_INTC_Enable", 134, {W(32, kIcdiser + 4 * 4, 0x40)}, 0},
      {"V_INTC_Enable", 0, {W(32, kIcdiser, 0x1)}, 0},
      {"V_INTC_Enable", 587, {}, kMinus1},
      {"V_INTC_Disable", 586, {W(32, kIcdicer + 4 * 18, 0x400)}, 0},
      {"V_INTC_Disable", 31, {W(32, kIcdicer, 0x80000000)}, 0},
      {"V_INTC_Disable", 587, {}, kMinus1},
      {"V_INTC_Disable", 0xFFFF, {}, kMinus1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.function << "(" << c.id << ")");
    board().clear_trace();
    EXPECT_EQ(call(c.function, {c.id}), c.result);
    EXPECT_THAT(gic_accesses(), ElementsAreArray(c.trace));
  }
  // The cases above check what was written; this pair checks that the writes take effect in the
  // model.
  call("V_INTC_Enable", {586});
  EXPECT_TRUE(gic().enabled(586));
  call("V_INTC_Disable", {586});
  EXPECT_FALSE(gic().enabled(586));
}

TEST_F(IntcTest, SetPriorityChangesOnlyItsByte) {
  const std::uint32_t word33 = kIcdipr + 4 * 33;
  // Four different bytes make damage to a neighbour visible. ID 134 is byte 2 of word 33, so level
  // 5 turns 0xF8 into 5 << 3 = 0x28 and leaves the other three bytes alone.
  ASSERT_TRUE(gic().write(word33, 4, 0x10F82018));
  board().clear_trace();
  EXPECT_EQ(call("V_INTC_SetPriority", {134, 5}), 0U);
  EXPECT_THAT(gic_accesses(),
              ElementsAreArray({R(32, word33, 0x10F82018), W(32, word33, 0x10282018)}));

  struct Case {
    std::uint32_t id, priority;
  };
  // Level 32 is the first one that no longer fits, as 32 << 3 = 0x100 would spill into the next
  // ID's byte. Rejected calls must not even read the register.
  for (const Case& c : {Case{134, 32}, Case{134, 255}, Case{587, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.id << ", " << c.priority);
    board().clear_trace();
    EXPECT_EQ(call("V_INTC_SetPriority", {c.id, c.priority}), kMinus1);
    EXPECT_THAT(gic_accesses(), IsEmpty());
  }
  // The highest ID with the highest level, then byte 0 of the same word with level 0: both ends of
  // each range are accepted.
  EXPECT_EQ(call("V_INTC_SetPriority", {586, 31}), 0U);
  EXPECT_EQ(gic().priority(586), 0xF8);
  EXPECT_EQ(call("V_INTC_SetPriority", {584, 0}), 0U);
  EXPECT_EQ(gic().priority(584), 0x00);
}

TEST_F(IntcTest, MaskLevelIsWrittenReadBackAndReported) {
  const std::uint32_t out = board().scratch_address();
  board().clear_trace();
  EXPECT_EQ(call("V_INTC_SetMaskLevel", {31}), 0U);
  EXPECT_THAT(gic_accesses(), ElementsAreArray({W(32, kIccpmr, 0xF8), R(32, kIccpmr, 0xF8)}));
  // The filler differs from the expected level, so a getter that stores nothing is noticed.
  board().write8(out, 0xAA);
  call("V_INTC_GetMaskLevel", {out});
  EXPECT_EQ(board().read8(out), 31);

  // Level 7 is stored as 7 << 3 = 0x38, and the getter must shift it back down.
  EXPECT_EQ(call("V_INTC_SetMaskLevel", {7}), 0U);
  call("V_INTC_GetMaskLevel", {out});
  EXPECT_EQ(board().read8(out), 7);
  EXPECT_EQ(gic().priority_mask(), 0x38);

  board().clear_trace();
  EXPECT_EQ(call("V_INTC_SetMaskLevel", {32}), kMinus1);
  EXPECT_THAT(gic_accesses(), IsEmpty());
}

TEST_F(IntcTest, PendingStatusReadsOneBit) {
  const std::uint32_t out = board().scratch_address();
  // ID 134 is bit 6 of word 4, so the register reads 0x40 while the caller receives 1. ID 135
  // shares that word and must still report 0.
  gic().raise(134);
  board().clear_trace();
  EXPECT_EQ(call("V_INTC_GetPendingStatus", {134, out}), 0U);
  EXPECT_EQ(board().read32(out), 1U);
  EXPECT_THAT(gic_accesses(), ElementsAreArray({R(32, kIcdicpr + 4 * 4, 0x40)}));
  EXPECT_EQ(call("V_INTC_GetPendingStatus", {135, out}), 0U);
  EXPECT_EQ(board().read32(out), 0U);

  // The pattern must survive the rejected call: an ID out of range leaves the caller's variable
  // untouched.
  board().write32(out, 0x5A5A5A5A);
  board().clear_trace();
  EXPECT_EQ(call("V_INTC_GetPendingStatus", {587, out}), kMinus1);
  EXPECT_EQ(board().read32(out), 0x5A5A5A5AU);
  EXPECT_THAT(gic_accesses(), IsEmpty());
}

TEST_F(IntcTest, SetConfigurationOnlyForIds416To586) {
  // Gives the configuration registers the known words from which the first expected reads follow.
  call("V_INTC_Init");
  struct Case {
    std::uint32_t id, sense, result;
    std::vector<Access> trace;
  };
  const std::uint32_t w26 = kIcdicfr + 4 * 26, w36 = kIcdicfr + 4 * 36;
  // The cases depend on their order, since each read expects what the previous write left. Only
  // the upper bit of a field changes: ID 416 is field 0 of word 26, so sense 1 turns 0x55555555
  // into 0x55555557; ID 586 is field 10 of word 36, so its bit is 0x00200000. Setting a sense that
  // is already in place still writes the word.
  const Case cases[] = {
      {415, 1, kMinus1, {}},
      {416, 1, 0, {R(32, w26, 0x55555555), W(32, w26, 0x55555557)}},
      {416, 0, 0, {R(32, w26, 0x55555557), W(32, w26, 0x55555555)}},
      {586, 0, 0, {R(32, w36, 0x00155555), W(32, w36, 0x00155555)}},
      {586, 1, 0, {R(32, w36, 0x00155555), W(32, w36, 0x00355555)}},
      {586, 0, 0, {R(32, w36, 0x00355555), W(32, w36, 0x00155555)}},
      {500, 2, kMinus1, {}},
      {587, 0, kMinus1, {}},
      {134, 0, kMinus1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << ", " << c.sense);
    board().clear_trace();
    EXPECT_EQ(call("V_INTC_SetConfiguration", {c.id, c.sense}), c.result);
    EXPECT_THAT(gic_accesses(), ElementsAreArray(c.trace));
  }
}

TEST_F(IntcTest, RegistrationReplacesAndSurvivesInit) {
  const std::uint32_t dummy = fn("Userdef_INTC_Dummy_Interrupt");
  for (unsigned id = 0; id < GicModel::kIdCount; ++id) ASSERT_EQ(table_entry(id), dummy) << id;
  // The word just behind the last entry, kept to show that registering ID 587 does not write past
  // the table.
  const std::uint32_t after_table = board().read32(fn("intc_func_table") + 4 * 587);

  EXPECT_EQ(call("V_INTC_RegistIntFunc", {134, fn("LedOn")}), 0U);
  EXPECT_EQ(table_entry(134), fn("LedOn"));
  // A second registration for the same ID simply replaces the first.
  EXPECT_EQ(call("V_INTC_RegistIntFunc", {134, fn("LedOff")}), 0U);
  EXPECT_EQ(table_entry(134), fn("LedOff"));
  EXPECT_EQ(call("V_INTC_RegistIntFunc", {586, fn("LedOn")}), 0U);
  EXPECT_EQ(table_entry(586), fn("LedOn"));
  EXPECT_EQ(call("V_INTC_RegistIntFunc", {587, fn("LedOn")}), kMinus1);
  EXPECT_EQ(board().read32(fn("intc_func_table") + 4 * 587), after_table);
  // Initialising the controller touches only its registers, so handlers registered earlier stay in
  // the table.
  call("V_INTC_Init");
  EXPECT_EQ(table_entry(134), fn("LedOff"));
  EXPECT_EQ(table_entry(133), dummy);
}

// --- dispatch --------------------------------------------------------------

// From `main`: the controller is set up and IRQ and FIQ are unmasked.
class DispatchTest : public IntcTest {
 protected:
  void SetUp() override {
    IntcTest::SetUp();
    // A skip or fatal failure in the base set-up only returns from that function, so it has to be
    // checked before the board is used here.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(board().run_to_symbol("main", kSecond).reason, StopReason::kCondition);
    // 0x40 is the FIQ mask bit of the CPSR; with it and the IRQ bit clear, a raised interrupt is
    // taken at once.
    ASSERT_EQ(board().cpsr() & (kCpsrI | 0x40), 0U);
    main_ = fn("main");
  }
  // Runs the pending interrupt to its end: back at the first instruction of main.
  void finish() {
    // Stopping at main works as the end marker because the interrupted address is the first
    // instruction of main, so the return from the interrupt leads back there.
    const RunResult r = board().run_to_symbol("main", 10 * kMillisecond);
    ASSERT_EQ(r.reason, StopReason::kCondition) << r.message;
    EXPECT_EQ(board().mode(), CpuMode::kSystem);
  }
  std::uint32_t main_led_flg() { return board().read32(fn("main_led_flg")); }

  std::uint32_t main_ = 0;
};

// The timer's interrupt reaches its handler in System mode with IRQ unmasked,
// int_sense 1 (edge-triggered), on an 8-byte aligned System-mode stack that
// holds the return state, however the interrupted stack was aligned.
TEST_F(DispatchTest, Id134ReachesItsHandlerAndEndsWithItsEoi) {
  // Registers the handler for ID 134, sets its priority and enables it, but leaves the timer
  // stopped, so the test alone decides when the interrupt arrives.
  ASSERT_EQ(call("V_OSTM_Init", {0, 0, 500}), 0U);
  const std::uint32_t sp0 = board().reg(13);
  ASSERT_EQ(sp0 % 8, 0U);
  const std::uint32_t irq_sp = board().banked_sp(CpuMode::kIrq);
  const std::uint32_t main_cpsr = board().cpsr();

  // Both positions derive from sp0, so the second pass does not build on the first. With 4 the
  // entry has to insert padding, and the end of the interrupt has to remove it again.
  for (std::uint32_t misalign : {0U, 4U}) {
    SCOPED_TRACE(::testing::Message() << "interrupted SP 8n - " << misalign);
    const std::uint32_t sp = sp0 - misalign;
    board().set_reg(13, sp);
    const std::uint32_t flag = main_led_flg();
    board().clear_trace();
    gic().raise(134);

    ASSERT_EQ(board().run_to_symbol("INTC_Handler_Interrupt", kMillisecond).reason,
              StopReason::kCondition);
    EXPECT_EQ(board().reg(0), 134U);
    EXPECT_EQ(board().reg(13) % 8, 0U);
    // Return address and status, stored by the entry below the interrupted SP.
    EXPECT_EQ(board().read32(sp - 8), main_);
    EXPECT_EQ(board().read32(sp - 4), main_cpsr);
    // The IRQ mode's own stack pointer is unchanged by the time the dispatch runs, because the
    // frame lives on the System-mode stack.
    EXPECT_EQ(board().banked_sp(CpuMode::kIrq), irq_sp);

    ASSERT_EQ(board().run_to_symbol("Sample_OSTM0_Interrupt", kMillisecond).reason,
              StopReason::kCondition);
    EXPECT_EQ(board().reg(0), 1U) << "int_sense";
    EXPECT_EQ(board().mode(), CpuMode::kSystem);
    EXPECT_EQ(board().cpsr() & kCpsrI, 0U) << "IRQ still masked in the handler";
    EXPECT_EQ(board().reg(13) % 8, 0U);

    finish();
    EXPECT_EQ(board().reg(13), sp);
    EXPECT_EQ(board().cpsr(), main_cpsr);
    // The handler toggles the flag once per interrupt, so the expected value is relative to the
    // one read before this pass.
    EXPECT_EQ(main_led_flg(), flag ^ 1U);
    EXPECT_FALSE(gic().active(134));
    const auto gic_trace = gic_accesses();
    // A fatal check, so that the indexing below stays within the trace.
    ASSERT_GE(gic_trace.size(), 4U);
    EXPECT_EQ(gic_trace[0], R(32, kIcchpir, 134));
    EXPECT_EQ(gic_trace[1], R(32, kIcciar, 134));
    // Word 8 holds ID 134 in bits 13 and 12; bit 13 is set, which is the int_sense of 1 seen in
    // the handler.
    EXPECT_EQ(gic_trace[2], R(32, kIcdicfr + 4 * 8, 0x5555F555));
    EXPECT_EQ(gic_trace.back(), W(32, kIcceoir, 134));
    EXPECT_EQ(gic_trace.size(), 4U);
  }
}

// A spurious acknowledge, and ID 0 without its active bit: no handler (the
// dispatch never reads the configuration), no end of interrupt.
TEST_F(DispatchTest, SpuriousAcknowledgesAreDropped) {
  // Distinct bytes show that the ID 0 path writes the priority word back exactly as it read it.
  ASSERT_TRUE(gic().write(kIcdipr, 4, 0x20181008));
  const std::uint32_t sp = board().reg(13);
  struct Case {
    std::uint32_t ack;
    std::vector<Access> trace;
  };
  // The ID is the low ten bits of the acknowledge: 0x0FFF also carries processor bits, yet masks
  // to 1023 and must be dropped the same way. ID 0 is decided by its active bit, which reads 0
  // here, so the dispatch rewrites the priority word and leaves.
  const Case cases[] = {
      {1023, {R(32, kIcchpir, 1023), R(32, kIcciar, 1023)}},
      {0x0C00 | 1023, {R(32, kIcchpir, 1023), R(32, kIcciar, 0x0FFF)}},
      {0,
       {R(32, kIcchpir, 1023), R(32, kIcciar, 0), R(32, kIcdabr, 0), R(32, kIcdipr, 0x20181008),
        W(32, kIcdipr, 0x20181008)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ack);
    board().clear_trace();
    gic().inject_acknowledge(c.ack);
    finish();
    EXPECT_THAT(gic_accesses(), ElementsAreArray(c.trace));
    EXPECT_EQ(board().reg(13), sp);
  }
  EXPECT_TRUE(board().violations().empty());
}

// ID 0 with its active bit set is an interrupt like any other; the end of
// interrupt carries the requesting processor's number as acknowledged.
TEST_F(DispatchTest, Id0WithItsActiveBitIsDispatched) {
  call("V_INTC_RegistIntFunc", {0, fn("LedOn")});
  // V_INTC_Init leaves priority and mask both at 0xF8, and an interrupt is signalled only if its
  // priority value is below the mask, so a higher level is needed.
  call("V_INTC_SetPriority", {0, 4});
  call("V_INTC_Enable", {0});
  board().clear_trace();
  // The requesting processor is held above the ten ID bits, so processor 1 with ID 0 is
  // acknowledged as 1 << 10 = 0x400.
  gic().raise_sgi(0, 1);
  ASSERT_EQ(board().run_to_symbol("LedOn", kMillisecond).reason, StopReason::kCondition);
  EXPECT_EQ(board().reg(0), 1U) << "int_sense of a software interrupt";
  finish();
  const auto gic_trace = gic_accesses();
  // The active bit is read only to tell a real ID 0 from a spurious one. The end of interrupt has
  // to repeat the full 0x400, not the bare ID.
  EXPECT_THAT(gic_trace,
              ElementsAreArray({R(32, kIcchpir, 0x400), R(32, kIcciar, 0x400), R(32, kIcdabr, 1),
                                R(32, kIcdicfr, 0xAAAAAAAA), W(32, kIcceoir, 0x400)}));
  EXPECT_FALSE(gic().active(0));
}

// A higher-priority interrupt pre-empts a running handler; both complete,
// the inner one first. Raised while the dispatch still has IRQ masked, it is
// taken as soon as the dispatch unmasks, before the outer handler runs.
TEST_F(DispatchTest, HigherPriorityNestsInARunningHandler) {
  ASSERT_EQ(call("V_OSTM_Init", {0, 0, 500}), 0U);  // 134 at level 5
  call("V_INTC_RegistIntFunc", {100, fn("LedOff")});
  // A lower number is more urgent, so level 2 can interrupt the timer's level 5.
  call("V_INTC_SetPriority", {100, 2});
  call("V_INTC_Enable", {100});
  const std::uint32_t sp = board().reg(13);
  // Every case restarts from here with the flag at 0 and neither interrupt active.
  const auto ready = board().snapshot();

  struct Case {
    const char* raise_at;
    std::uint32_t flag_when_nested;  // main_led_flg when the inner handler starts
  };
  // In the third case the timer handler has already toggled the flag when it calls LedOn, hence
  // the 1.
  for (const Case& c :
       {Case{"INTC_Handler_Interrupt", 0}, Case{"Sample_OSTM0_Interrupt", 0}, Case{"LedOn", 1}}) {
    SCOPED_TRACE(c.raise_at);
    board().restore(*ready);
    board().clear_trace();
    gic().raise(134);
    ASSERT_EQ(board().run_to_symbol(c.raise_at, kMillisecond).reason, StopReason::kCondition);
    const std::uint32_t outer_sp = board().reg(13);
    gic().raise(100);
    // LedOff is the handler of ID 100 here. With the flag going from 0 to 1 the timer handler
    // takes the LedOn path, so this stop belongs to the inner interrupt.
    ASSERT_EQ(board().run_to_symbol("LedOff", kMillisecond).reason, StopReason::kCondition);
    EXPECT_TRUE(gic().active(134));
    EXPECT_TRUE(gic().active(100));
    EXPECT_EQ(main_led_flg(), c.flag_when_nested);
    EXPECT_LT(board().reg(13), outer_sp);  // on the same stack, below the outer handler
    EXPECT_EQ(board().reg(13) % 8, 0U);

    finish();
    EXPECT_EQ(board().reg(13), sp);
    EXPECT_FALSE(gic().active(134));
    EXPECT_FALSE(gic().active(100));
    EXPECT_EQ(main_led_flg(), 1U);
    // The controller expects interrupts to be ended in the reverse order of their acknowledgement,
    // so 100 comes before 134.
    EXPECT_THAT(writes(kIcceoir, kIcceoir),
                ElementsAreArray({W(32, kIcceoir, 100), W(32, kIcceoir, 134)}));
  }
}

// The conditions without recovery stop the firmware in their endless loops.
TEST_F(DispatchTest, UnrecoverableInterruptsHalt) {
  struct Case {
    const char* what;
    std::uint32_t inject;  // acknowledge to inject, or 0: raise ID 200
    std::uint32_t cicr;
    const char* halt_in;
    CpuMode mode;
  };
  // ID 1000 lies beyond the 587 table entries but is not the spurious 1023. ID 200 is enabled with
  // no handler registered, so its entry is still the dummy. In the last case 0x0B adds bit 3 to
  // the usual 3, which makes the controller signal the same ID 200 as FIQ.
  const Case cases[] = {
      {"ID out of range", 1000, 3, "Userdef_INTC_UndefId", CpuMode::kSystem},
      {"enabled without handler", 0, 3, "Userdef_INTC_Dummy_Interrupt", CpuMode::kSystem},
      {"FIQ", 0, 0x0B, "Userdef_FIQ_HandlerExe", CpuMode::kFiq},
  };
  call("V_INTC_SetPriority", {200, 3});
  call("V_INTC_Enable", {200});
  const auto ready = board().snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left the core in an endless loop, so each one needs a fresh state.
    board().restore(*ready);
    board().clear_trace();
    ASSERT_TRUE(gic().write(kIccicr, 4, c.cicr));
    if (c.inject != 0)
      gic().inject_acknowledge(c.inject);
    else
      gic().raise(200);
    const RunResult r = board().run_for(10 * kMillisecond);
    EXPECT_EQ(r.reason, StopReason::kHalted) << r.message;
    const auto halt = board().halted();
    ASSERT_TRUE(halt.has_value());
    EXPECT_EQ(halt->function, c.halt_in);
    EXPECT_TRUE(halt->irq_masked);
    EXPECT_EQ(board().mode(), c.mode);
    // The loops are entered before the dispatch reaches its end-of-interrupt write.
    EXPECT_THAT(writes(kIcceoir, kIcceoir), IsEmpty());
    // The FIQ entry saved its six registers on the FIQ stack.
    if (c.mode == CpuMode::kFiq) {
      // Six registers of four bytes take 24 bytes, which puts the pointer at 0x2002FFE8.
      EXPECT_EQ(board().banked_sp(CpuMode::kFiq), 0x20030000U - 24);
    }
  }
}

}  // namespace
}  // namespace vxc5l
