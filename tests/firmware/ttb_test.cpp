// The translation table that init_TTB builds in the reset handler, read back
// once the application runs: every word against the region table, the
// example entries, the translation registers, and accesses made by the
// firmware itself through the two views of the on-chip RAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/board.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kTtbVirtual = 0x20034000;
constexpr std::uint32_t kTtbPhysical = 0x60034000;
constexpr unsigned kEntries = 4096;

constexpr std::uint32_t kStronglyOrdered = 0x00DE2;
constexpr std::uint32_t kNormalUncached = 0x01DE2;
constexpr std::uint32_t kNormalWriteBack = 0x01DEE;

struct Region {
  unsigned sections;
  std::uint32_t attribute;
  std::uint32_t physical_offset_mib;
};

// The twelve regions in address order.
constexpr Region kRegions[] = {
    {128, kNormalWriteBack, 0}, {128, kNormalWriteBack, 0},    {128, kStronglyOrdered, 0},
    {128, kNormalWriteBack, 0}, {10, kNormalWriteBack, 0x400}, {502, kStronglyOrdered, 0},
    {128, kNormalUncached, 0},  {128, kNormalUncached, 0},     {128, kStronglyOrdered, 0},
    {128, kNormalUncached, 0},  {10, kNormalUncached, 0},      {2550, kStronglyOrdered, 0},
};

std::vector<std::uint32_t> expected_table() {
  std::vector<std::uint32_t> table;
  for (const Region& r : kRegions) {
    for (unsigned n = 0; n < r.sections; ++n) {
      const auto i = static_cast<std::uint32_t>(table.size());
      table.push_back(((i << 20) | r.attribute) + (r.physical_offset_mib << 20));
    }
  }
  return table;
}

std::vector<std::uint32_t> read_words(const Board& board, std::uint32_t physical, unsigned count) {
  const auto bytes = board.read_physical(physical, count * 4u);
  std::vector<std::uint32_t> words(count);
  for (unsigned i = 0; i < count; ++i) {
    words[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
               std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
  }
  return words;
}

// Checked in the application's main: the table has then been through the
// whole run-time start, which must leave it alone.
class TtbTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const RunResult r = board().run_to_symbol("main", kSecond);
    ASSERT_EQ(r.reason, StopReason::kCondition) << r.message;
    board_ = &board();
  }
  Board* board_ = nullptr;
};

TEST_F(TtbTest, EveryEntryMatchesTheRegionTable) {
  const auto expected = expected_table();
  ASSERT_EQ(expected.size(), kEntries);
  const auto table = read_words(*board_, kTtbPhysical, kEntries);
  for (unsigned i = 0; i < kEntries; ++i) {
    ASSERT_EQ(table[i], expected[i])
        << "entry " << i << " (virtual 0x" << std::hex << (i << 20) << ")";
  }
  // Every descriptor is a section, executable and writable at every level.
  for (unsigned i = 0; i < kEntries; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i] & 0x3u, 0x2u);        // section
    EXPECT_EQ(table[i] & (1u << 4), 0u);     // XN clear
    EXPECT_EQ(table[i] & 0x8C00u, 0x0C00u);  // AP[2] = 0, AP[1:0] = 11
    EXPECT_EQ(table[i] & 0xF0000u, 0u);      // S, nG, supersection, NS clear
  }
}

TEST_F(TtbTest, ExampleEntries) {
  const std::pair<unsigned, std::uint32_t> examples[] = {
      {0, 0x00001DEE},    {127, 0x07F01DEE},  {256, 0x10000DE2},  {512, 0x60001DEE},
      {521, 0x60901DEE},  {522, 0x20A00DE2},  {1023, 0x3FF00DE2}, {1024, 0x40001DE2},
      {1536, 0x60001DE2}, {1546, 0x60A00DE2}, {4095, 0xFFF00DE2},
  };
  const auto table = read_words(*board_, kTtbPhysical, kEntries);
  for (const auto& [index, value] : examples) {
    EXPECT_EQ(table[index], value) << "entry " << index;
  }
}

TEST_F(TtbTest, TranslationRegisters) {
  EXPECT_EQ(board_->ttbcr(), 0u);
  EXPECT_EQ(board_->ttbr0(), 0x20034048u);
  EXPECT_EQ(board_->dacr(), 0x55555555u);
  EXPECT_EQ(board_->sctlr() & 1u, 1u);  // MMU on
}

// The firmware's own loads and stores: the cached view 0x20000000 reaches the
// RAM's physical cells at 0x60000000, and the uncached view reaches the same.
TEST_F(TtbTest, BothRamViewsReachTheSamePhysicalCells) {
  // The table itself, read by the firmware through both views.
  for (const std::uint32_t address : {kTtbVirtual, kTtbPhysical}) {
    const auto r = board_->call("VXC_IO_RegRead_32", {address, 0u, 0xFFFFFFFFu});
    ASSERT_TRUE(r.returned()) << r.run.message;
    EXPECT_EQ(r.r0, 0x00001DEEu) << std::hex << address;
  }

  const std::uint32_t scratch = board_->scratch_address();
  const std::uint32_t cached = scratch < 0x60000000 ? scratch : scratch - 0x40000000;
  const std::uint32_t physical = cached - 0x20000000 + 0x60000000;
  ASSERT_GE(cached, 0x20000000u);
  ASSERT_LT(cached, 0x20A00000u);
  struct Case {
    std::uint32_t store_to;
    std::uint32_t value;
  };
  for (const Case c : {Case{cached, 0x13579BDFu}, Case{physical, 0x2468ACE0u}}) {
    const auto w = board_->call("VXC_IO_RegWrite_32", {c.store_to, c.value, 0u, 0xFFFFFFFFu});
    ASSERT_TRUE(w.returned()) << w.run.message;
    EXPECT_EQ(read_words(*board_, physical, 1)[0], c.value) << std::hex << c.store_to;
    const auto other = c.store_to == cached ? physical : cached;
    const auto r = board_->call("VXC_IO_RegRead_32", {other, 0u, 0xFFFFFFFFu});
    ASSERT_TRUE(r.returned()) << r.run.message;
    EXPECT_EQ(r.r0, c.value) << std::hex << other;
  }
}

}  // namespace
}  // namespace vxc5l
