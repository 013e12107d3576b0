/*
 * Checks the BSC model on its own, on a test context that collects reported violations. The tests
 * write through the bus interface, which applies address, width and key rules, and look at the
 * result with peek, which shows the stored value directly. They cover key-guarded registers, plain
 * ones, refused accesses, the SDRAM mode addresses, and reset with save and restore.
 */
#include "models/bsc.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "models/test_context.h"

namespace vxc5l {
namespace {

// The key belongs in the upper 16 bits and the data in the lower 16, so kKeyed | 0x0020 is a valid
// write of 0x0020.
constexpr std::uint32_t kKeyed = std::uint32_t{BscModel::kWriteGuardKey} << 16;

class BscTest : public ::testing::Test {
 protected:
  // Must stay ahead of bsc_: members are built in order of declaration, and the model is
  // constructed with this context.
  TestContext board_;
  BscModel bsc_{board_};
};

TEST_F(BscTest, GuardedRegistersTakeAWriteWithTheKey) {
  ASSERT_TRUE(bsc_.write(0x3FFFC058, 4, kKeyed | 0x0020));
  ASSERT_TRUE(bsc_.write(0x3FFFC050, 4, kKeyed | 0x0010));
  // Only the data half is kept; the key does not show up in the stored value.
  EXPECT_EQ(bsc_.peek(0x3FFFC058), 0x0020U);
  EXPECT_EQ(bsc_.peek(0x3FFFC050), 0x0010U);
  EXPECT_EQ(bsc_.rejected_writes(), 0U);
  EXPECT_TRUE(board_.violations().empty());
}

TEST_F(BscTest, GuardedWriteWithoutTheKeyIsIgnoredAndReported) {
  // Each value lacks the key in the upper half in a different way, the third by one flipped bit,
  // so a partial comparison of the key would be noticed.
  const std::uint32_t wrong[] = {
      0x00000020,                               // no key at all
      std::uint32_t{BscModel::kWriteGuardKey},  // key in the wrong half
      (kKeyed ^ 0x00010000) | 0x0020,           // key off by one bit
      0xFFFF0020,
  };
  for (std::uint32_t reg : {0x3FFFC050U, 0x3FFFC058U}) {
    // The reset also has to clear the count of rejected writes; otherwise the second register
    // would end at 8 instead of 4.
    bsc_.reset(ResetKind::kPowerOn);
    // Presets the register without the key. 0x0077 differs from the low half of each refused
    // value, so a write that got through would show.
    bsc_.poke(reg, 0x0077);
    for (std::uint32_t value : wrong) {
      SCOPED_TRACE(::testing::Message() << std::hex << reg << " <- " << value);
      const std::size_t errors_before = board_.violations().size();
      EXPECT_TRUE(bsc_.write(reg, 4, value));  // the register exists; the write is refused
      EXPECT_EQ(bsc_.peek(reg), 0x0077U);
      // Asks for at least one new violation per write, without fixing how many.
      EXPECT_GT(board_.violations().size(), errors_before);
    }
    EXPECT_EQ(bsc_.rejected_writes(), std::size(wrong));
  }
}

TEST_F(BscTest, UnguardedRegistersArePlainStorage) {
  for (std::uint32_t addr :
       {0x3FFFC000U, 0x3FFFC004U, 0x3FFFC018U, 0x3FFFC028U, 0x3FFFC03CU, 0x3FFFC04CU}) {
    SCOPED_TRACE(::testing::Message() << std::hex << addr);
    // All 32 bits must come back, so these registers neither check the upper half for a key nor
    // drop it.
    ASSERT_TRUE(bsc_.write(addr, 4, 0x12345678));
    std::uint32_t value = 0;
    ASSERT_TRUE(bsc_.read(addr, 4, value));
    EXPECT_EQ(value, 0x12345678U);
  }
  EXPECT_TRUE(board_.violations().empty());
}

TEST_F(BscTest, RejectsOtherAddressesAndWidths) {
  struct Case {
    std::uint32_t addr;
    unsigned width;
    bool read_ok;
    bool write_ok;
  };
  // Covers wrong widths, gaps between registers and a misaligned address. 0x3FFFD040 and
  // 0x3FFFE040 take 2-byte writes only and can't be read at any width tried here.
  const Case cases[] = {
      {0x3FFFC050, 2, false, false}, {0x3FFFC058, 1, false, false}, {0x3FFFC004, 2, false, false},
      {0x3FFFC01C, 4, false, false}, {0x3FFFC024, 4, false, false}, {0x3FFFC040, 4, false, false},
      {0x3FFFC054, 4, false, false}, {0x3FFFC05C, 4, false, false}, {0x3FFFC002, 4, false, false},
      {0x3FFFD040, 4, false, false}, {0x3FFFE040, 1, false, false}, {0x3FFFD040, 2, false, true},
      {0x3FFFE040, 2, false, true},  {0x3FFFD044, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " width " << c.width);
    std::uint32_t value = 0;
    EXPECT_EQ(bsc_.read(c.addr, c.width, value), c.read_ok);
    EXPECT_EQ(bsc_.write(c.addr, c.width, 0), c.write_ok);
  }
}

TEST_F(BscTest, SdramModeWritesAreRecordedPerArea) {
  // No value means that the area's mode was never written, which differs from a recorded mode of
  // 0.
  EXPECT_EQ(bsc_.sdram_mode(2), std::nullopt);
  EXPECT_EQ(bsc_.sdram_mode(3), std::nullopt);
  ASSERT_TRUE(bsc_.write(BscModel::kSdramModeCs3, 2, 0));
  EXPECT_EQ(bsc_.sdram_mode(3), 0U);
  EXPECT_EQ(bsc_.sdram_mode(2), std::nullopt);
  ASSERT_TRUE(bsc_.write(BscModel::kSdramModeCs2, 2, 0x0230));
  // The last write wins, so the mode goes from 0x0230 to 0, while the count keeps both writes.
  ASSERT_TRUE(bsc_.write(BscModel::kSdramModeCs2, 2, 0x0000));
  EXPECT_EQ(bsc_.sdram_mode(2), 0U);
  EXPECT_EQ(bsc_.sdram_mode_writes(2), 2U);
  EXPECT_EQ(bsc_.sdram_mode_writes(3), 1U);
  EXPECT_THROW((void)bsc_.sdram_mode(1), std::out_of_range);
}

TEST_F(BscTest, WakeFromDeepStandbyResetsEverything) {
  ASSERT_TRUE(bsc_.write(0x3FFFC000, 4, 0x00000003));
  ASSERT_TRUE(bsc_.write(0x3FFFC050, 4, kKeyed | 0x0010));
  ASSERT_TRUE(bsc_.write(BscModel::kSdramModeCs3, 2, 0));
  // Taken before the reset, so the restore has to bring back plain registers, guarded ones and the
  // recorded SDRAM mode alike.
  const std::any saved = bsc_.save();
  bsc_.reset(ResetKind::kDeepStandbyWake);
  EXPECT_EQ(bsc_.peek(0x3FFFC000), 0U);
  EXPECT_EQ(bsc_.peek(0x3FFFC050), 0U);
  EXPECT_EQ(bsc_.sdram_mode(3), std::nullopt);
  bsc_.restore(saved);
  EXPECT_EQ(bsc_.peek(0x3FFFC000), 3U);
  EXPECT_EQ(bsc_.peek(0x3FFFC050), 0x0010U);
  EXPECT_EQ(bsc_.sdram_mode(3), 0U);
}

}  // namespace
}  // namespace vxc5l
