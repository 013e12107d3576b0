// What every model gets from its register table: guest errors that name the
// register and the rule broken, register names, and peek() without the side
// effects of a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/bsc.h"
#include "models/cpg.h"
#include "models/deep_standby.h"
#include "models/gic.h"
#include "models/ostm.h"
#include "models/ports.h"
#include "models/rtc.h"
#include "models/scif2.h"
#include "models/test_context.h"

namespace vxc5l {
namespace {

// Puts seven models on one board, which takes over each unique_ptr while the fixture keeps
// references. board_ must be declared first, since every model is constructed from it and added to
// it.
class RegisterTableTest : public ::testing::Test {
 protected:
  TestContext board_;
  CpgModel& cpg_ = board_.add(std::make_unique<CpgModel>(board_));
  PortsModel& ports_ = board_.add(std::make_unique<PortsModel>(board_));
  BscModel& bsc_ = board_.add(std::make_unique<BscModel>(board_));
  Scif2Model& scif_ = board_.add(std::make_unique<Scif2Model>(board_));
  RtcModel& rtc_ = board_.add(std::make_unique<RtcModel>(board_));
  OstmModel& ostm_ = board_.add(std::make_unique<OstmModel>(board_));
  GicModel& gic_ = board_.add(std::make_unique<GicModel>(board_));
};

TEST_F(RegisterTableTest, RefusalNamesTheRegisterAndTheRule) {
  struct Case {
    Device* device;
    AccessKind kind;
    std::uint32_t addr;
    unsigned width;
    const char* says;  // "" where there is no register at all
  };
  // A row breaks the rule on width, direction or alignment, or names an address without a
  // register. The text gives the register that contains the address, not just one that starts
  // there: 0xE8201486 is the third byte of ICDIPR33, which starts at 0xE8201484.
  const Case cases[] = {
      {&rtc_, AccessKind::kWrite, 0xFCFF101E, 2,
       "rtc: write of 16 bits to 8-bit register RTC_CONTROL2 at 0xFCFF101E"},
      {&rtc_, AccessKind::kRead, 0xFCFF100E, 1,
       "rtc: read of 8 bits from 16-bit register RTC_YEAR_COUNTER at 0xFCFF100E"},
      {&ostm_, AccessKind::kRead, 0xFCFEC400, 1,
       "ostm: read of 8 bits from 32-bit register OSTM1CMP at 0xFCFEC400"},
      {&ostm_, AccessKind::kWrite, 0xFCFEC004, 4,
       "ostm: write to read-only register OSTM0CNT at 0xFCFEC004"},
      {&gic_, AccessKind::kWrite, 0xE820200C, 4,
       "gic: write to read-only register ICCIAR at 0xE820200C"},
      {&gic_, AccessKind::kRead, 0xE8202010, 4,
       "gic: read of write-only register ICCEOIR at 0xE8202010"},
      {&gic_, AccessKind::kRead, 0xE8201486, 2,
       "gic: read of 16 bits from 32-bit register ICDIPR33 at 0xE8201486"},
      {&ports_, AccessKind::kWrite, 0xFCFE3011, 2,
       "ports: misaligned write of 16 bits to 16-bit register PORT_3000_4 at 0xFCFE3011"},
      {&bsc_, AccessKind::kRead, 0x3FFFD040, 2,
       "bsc: read of write-only register SDRAM_MODE_CS2 at 0x3FFFD040"},
      {&scif_, AccessKind::kWrite, 0xE8008014, 1,
       "scif2: write to read-only register SCIF2_RXDATA at 0xE8008014"},
      {&cpg_, AccessKind::kRead, 0xFCFE0420, 4,
       "cpg: read of 32 bits from 8-bit register CPG_FCFE0420 at 0xFCFE0420"},
      {&rtc_, AccessKind::kRead, 0xFCFF1000, 1, ""},
      {&gic_, AccessKind::kRead, 0xE820201C, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " width " << c.width);
    std::uint32_t v = 0;
    const bool taken = c.kind == AccessKind::kRead ? c.device->read(c.addr, c.width, v)
                                                   : c.device->write(c.addr, c.width, 0);
    // The access itself only reports false; the explanation is asked for separately, with the same
    // kind, address and width.
    EXPECT_FALSE(taken);
    EXPECT_EQ(c.device->refusal(c.kind, c.addr, c.width), c.says);
  }
}

TEST_F(RegisterTableTest, RegisterNames) {
  struct Case {
    const Device* device;
    std::uint32_t addr;
    const char* name;
  };
  // The first and last bytes, 0xE8201484 and 0xE8201487, give the same name. The number in a name
  // comes from the offset: (0xE8201148 - 0xE8201100) / 4 is 18, hence ICDISER18.
  const Case cases[] = {
      {&ports_, 0xFCFE3010, "PORT_3000_4"},
      {&ports_, 0xFCFE7210, "PORT_7200_4"},
      {&gic_, 0xE8201484, "ICDIPR33"},
      {&gic_, 0xE8201487, "ICDIPR33"},
      {&gic_, 0xE8201148, "ICDISER18"},
      {&gic_, 0xE8202018, "ICCHPIR"},
      {&ostm_, 0xFCFEC414, "OSTM1TS"},
      {&ostm_, 0xFCFEC020, "OSTM0CTL"},
      {&rtc_, 0xFCFF101C, "RTC_CONTROL1"},
      {&scif_, 0xE8008010, "SCIF2_STATUS"},
      {&bsc_, 0x3FFFC03C, "BSC_C028_5"},
      {&cpg_, 0xFCFE042C, "CPG_FCFE042C"},
      {&rtc_, 0xFCFF1000, ""},
      {&gic_, 0xE8201004, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.device->register_name(c.addr), c.name) << std::hex << c.addr;
}

// An empty model type is enough, because the rows below give only names, addresses, widths and
// repeat counts.
struct Plain {};

// A register is found from each of its bytes and from no other; where two
// overlap, the one that starts higher has the bytes from its start on.
TEST(RegisterTableFind, EveryByteOfARegisterAndNoOther) {
  // EDGE%u describes two registers, EDGE0 and EDGE1, on either side of a 4 KiB page boundary. TOP
  // fills the last two bytes of the address space, where start plus width wraps to 0 in 32 bits.
  const RegisterTable<Plain> t(
      "plain", {
                   {.name = "WORD", .addr = 0x10000000, .width = 4},
                   {.name = "HALF", .addr = 0x10000006, .width = 2},
                   {.name = "EDGE%u", .addr = 0x10000FFC, .width = 4, .count = 2, .stride = 4},
                   {.name = "OUTER", .addr = 0x20000000, .width = 4},
                   {.name = "INNER", .addr = 0x20000002, .width = 1},
                   {.name = "TOP", .addr = 0xFFFFFFFE, .width = 2},
               });
  // 0x20000003 lies within OUTER's four bytes yet finds nothing: INNER starts closer below it and
  // is only one byte wide. Address 0 shows that TOP does not wrap round.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x0FFFFFFF, ""}, {0x10000000, "WORD"},  {0x10000003, "WORD"},  {0x10000004, ""},
      {0x10000005, ""}, {0x10000006, "HALF"},  {0x10000007, "HALF"},  {0x10000008, ""},
      {0x10000FFB, ""}, {0x10000FFF, "EDGE0"}, {0x10001000, "EDGE1"}, {0x10001003, "EDGE1"},
      {0x10001004, ""}, {0x20000001, "OUTER"}, {0x20000002, "INNER"}, {0x20000003, ""},
      {0x20000004, ""}, {0xFFFFFFFF, "TOP"},   {0x00000000, ""},
  };
  for (const auto& [addr, name] : cases) {
    const regtable::Element* e = t.find(addr);
    EXPECT_EQ(e ? e->name : std::string(), name) << std::hex << addr;
  }
  // find_exact() accepts only the address a register starts at, while find() also accepts its
  // later bytes.
  EXPECT_EQ(t.find_exact(0x10001000), t.find(0x10001003));
  EXPECT_EQ(t.find_exact(0x10001001), nullptr);
  // A table without registers finds none, on the first page as anywhere.
  const RegisterTable<Plain> none("none", {});
  for (const std::uint32_t addr : {0x0u, 0xFFFu, 0x10000000u, 0xFFFFFFFFu})
    EXPECT_EQ(none.find(addr), nullptr) << std::hex << addr;
}

// Every model's table, on every byte of its pages, against a plain search.
template <class M>
void expect_found_as_by_search(const RegisterTable<M>& t) {
  // The elements have to be sorted by address: std::unique drops only neighbouring duplicates, and
  // std::upper_bound needs ordered input.
  const auto& elements = t.elements();
  std::vector<std::uint32_t> pages;
  for (const auto& e : elements) pages.push_back(e.addr & ~0xFFFu);
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  for (const std::uint32_t page : pages) {
    // Testing the distance from the page start also ends the loop on the topmost page, where page
    // + 0x1000 would wrap to 0.
    for (std::uint32_t addr = page; addr - page < 0x1000; ++addr) {
      // This yields the first element that starts after addr, so the one before it is the last
      // that starts at or below. That one contains addr only if the distance from its start is
      // less than its width; otherwise no register is expected, even if an earlier one reaches
      // this far.
      auto it = std::upper_bound(elements.begin(), elements.end(), addr,
                                 [](std::uint32_t a, const auto& e) { return a < e.addr; });
      const regtable::Element* want = nullptr;
      if (it != elements.begin() && addr - std::prev(it)->addr < t.row(*std::prev(it)).width)
        want = &*std::prev(it);
      ASSERT_EQ(t.find(addr), want) << t.block() << " at 0x" << std::hex << addr;
      // The access path's entry is that element's, with its row.
      const auto* x = t.entry(addr);
      ASSERT_EQ(x ? x->element : nullptr, want) << t.block() << " at 0x" << std::hex << addr;
      // Without an entry, want is null too, as the check above has established, and must not be
      // dereferenced.
      if (!x) continue;
      ASSERT_EQ(x->addr, want->addr);
      ASSERT_EQ(x->index, want->index);
      ASSERT_EQ(x->slot, want->slot);
      const auto& row = t.row(*want);
      ASSERT_EQ(std::string(x->row.name), row.name);
      ASSERT_EQ(x->row.width, row.width);
      ASSERT_EQ(x->row.access, row.access);
      ASSERT_EQ(x->row.mask, row.mask);
      ASSERT_EQ(x->row.after_read, row.after_read);
    }
  }
}

// A failed ASSERT leaves only the helper, so the remaining tables are still checked. table() is
// called on the class, which is why DeepStandbyModel can take part without being on the fixture's
// board.
TEST(RegisterTableFind, EveryModelsTableAgreesWithASearch) {
  expect_found_as_by_search(BscModel::table());
  expect_found_as_by_search(CpgModel::table());
  expect_found_as_by_search(DeepStandbyModel::table());
  expect_found_as_by_search(GicModel::table());
  expect_found_as_by_search(OstmModel::table());
  expect_found_as_by_search(PortsModel::table());
  expect_found_as_by_search(RtcModel::table());
  expect_found_as_by_search(Scif2Model::table());
}

// peek() gives what a read would, and changes nothing a read changes.
TEST_F(RegisterTableTest, PeekHasNoSideEffects) {
  const std::uint32_t status = Scif2Model::kBase + Scif2Model::kStatus;
  const std::uint32_t rx = Scif2Model::kBase + Scif2Model::kRxData;
  scif_.inject_error(RxError::kFraming);
  scif_.host_write_unpaced("ab");
  std::uint32_t v = 0;
  // Repeated because a single pass could hide a pop: if peeking removed 'a', the next round would
  // no longer see it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(scif_.peek(status, 2, v));
    ASSERT_TRUE(scif_.peek(rx, 1, v));
  }
  EXPECT_EQ(v, 'a');
  EXPECT_EQ(scif_.rx_fifo_level(), 2u);  // nothing popped
  // peek() keeps the width rule of a read: the status register takes 2 bytes, not 1.
  EXPECT_FALSE(scif_.peek(status, 1, v));
  // The flag was not marked as read: a 0 written now leaves it.
  ASSERT_TRUE(scif_.write(status, 2, 0));
  EXPECT_EQ(scif_.reg(status) & Scif2Model::kStatusFraming, Scif2Model::kStatusFraming);
  // Nor did the peeks hint anything.
  EXPECT_EQ(board_.idle_hints() + board_.busy_wait_hints(), 0u);

  // The interrupt controller's acknowledge register: the ID, not acknowledged.
  const std::uint32_t cpu = GicModel::kCpuInterfaceBase;
  const std::uint32_t dist = GicModel::kDistributorBase;
  // These six writes give ID 134 all it needs to be signalled: priority 0x28 below the mask 0xF8,
  // a target, its enable bit, and both the CPU interface and the distributor on. Otherwise there
  // would be no ID to peek at.
  ASSERT_TRUE(gic_.write(dist + 0x400 + 134, 1, 0x28));
  ASSERT_TRUE(gic_.write(dist + 0x800 + 134, 1, 1));
  ASSERT_TRUE(gic_.write(dist + 0x100 + 4 * 4, 4, 1u << 6));
  ASSERT_TRUE(gic_.write(cpu + 0x04, 4, 0xF8));
  ASSERT_TRUE(gic_.write(cpu + 0x00, 4, 1));
  ASSERT_TRUE(gic_.write(dist, 4, 1));
  gic_.raise(134);
  ASSERT_TRUE(gic_.irq_output());
  ASSERT_TRUE(gic_.peek(cpu + 0x0C, 4, v));
  EXPECT_EQ(v, 134u);
  // A read would have made the interrupt active and dropped the output.
  EXPECT_FALSE(gic_.active(134));
  EXPECT_TRUE(gic_.irq_output());
  EXPECT_EQ(gic_.peek(cpu + 0x0C), 134u);
  ASSERT_TRUE(gic_.peek(dist + 0x400 + 134, 1, v));  // a byte lane
  EXPECT_EQ(v, 0x28u);
  EXPECT_FALSE(gic_.peek(cpu + 0x10, 4, v));  // write-only
}

// The module clocks follow the clock controller's standby bits, whoever
// changes them: a firmware write, a reset, a snapshot restore.
TEST_F(RegisterTableTest, ModuleClocksFollowTheStandbyBits) {
  cpg_.connect_module_clock(Scif2Model::kStandbyRegister, Scif2Model::kStandbyBit,
                            scif_.module_clock());
  EXPECT_FALSE(scif_.module_clock().running());  // every module stopped at reset
  const std::any stopped = cpg_.save();
  // 0xDF has only bit 5 clear: a standby bit of 0 supplies the module's clock and a 1 stops it.
  ASSERT_TRUE(cpg_.write(Scif2Model::kStandbyRegister, 1, 0xDF));
  EXPECT_TRUE(scif_.module_clock().running());
  const std::any supplied = cpg_.save();
  // Stops the clock again, so that restoring the supplied snapshot has to start it without a
  // register write.
  cpg_.reset(ResetKind::kPowerOn);
  EXPECT_FALSE(scif_.module_clock().running());
  cpg_.restore(supplied);
  EXPECT_TRUE(scif_.module_clock().running());
  cpg_.restore(stopped);
  EXPECT_FALSE(scif_.module_clock().running());
  // An address that cannot be connected is refused at once with an exception, so the mistake shows
  // when the board is put together.
  EXPECT_THROW(cpg_.connect_module_clock(0xFCFE0010, 0, rtc_.module_clock()),
               std::invalid_argument);
}

}  // namespace
}  // namespace vxc5l
