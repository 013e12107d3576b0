/*
 * Checks the CPG model's registers: their reset values, the one access width each accepts,
 * storage, and save and restore. It also checks how module_stopped reads the standby bits, where a
 * set bit means a stopped module. Bus writes go through write, while poke and peek reach the
 * stored values directly to set up and inspect state.
 */
#include "models/cpg.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "models/test_context.h"

namespace vxc5l {
namespace {

class CpgTest : public ::testing::Test {
 protected:
  TestContext board_;
  CpgModel cpg_{board_};
};

TEST_F(CpgTest, ResetValues) {
  struct Case {
    std::uint32_t addr;
    std::uint32_t reset;
  };
  // The standby registers come up as 0xFF apart from 0xFCFE042C, whose 0xFE leaves bit 0 clear and
  // so one module running.
  const Case cases[] = {
      {0x3FFFFF80, 0x00000000}, {0xFCFE0010, 0x0000}, {0xFCFE0014, 0x0000}, {0xFCFE0020, 0x00},
      {0xFCFE0024, 0x00},       {0xFCFE0408, 0x00},   {0xFCFE0420, 0xFF},   {0xFCFE0424, 0xFF},
      {0xFCFE0428, 0xFF},       {0xFCFE042C, 0xFE},   {0xFCFE0430, 0xFF},   {0xFCFE0434, 0xFF},
      {0xFCFE0438, 0xFF},       {0xFCFE043C, 0xFF},   {0xFCFE0440, 0xFF},   {0xFCFE0444, 0xFF},
      {0xFCFE0470, 0xFF},
  };
  for (ResetKind kind : {ResetKind::kPowerOn, ResetKind::kDeepStandbyWake}) {
    // Fills the registers with a pattern that matches none of the reset values, so one that reset
    // skips is caught. It is repeated for each kind because both must give the same values.
    for (const auto& info : CpgModel::registers()) cpg_.poke(info.addr, 0x5A5A5A5A);
    cpg_.reset(kind);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.addr);
      EXPECT_EQ(cpg_.peek(c.addr), c.reset);
    }
  }
}

// Each register answers at its own width only; neighbours of the registers are
// not registers.
TEST_F(CpgTest, AcceptsEachRegisterAtItsWidthOnly) {
  struct Case {
    std::uint32_t addr;
    unsigned width;  // the register's; 0: no register there
  };
  // A width of 0 equals none of the widths tried, so such an address must refuse them all.
  // 0xFCFE0011 lies inside the 2-byte register at 0xFCFE0010 and still does not answer.
  const Case cases[] = {
      {0x3FFFFF80, 4}, {0xFCFE0010, 2}, {0xFCFE0014, 2}, {0xFCFE0020, 1}, {0xFCFE0024, 1},
      {0xFCFE0408, 1}, {0xFCFE0420, 1}, {0xFCFE0444, 1}, {0xFCFE0470, 1}, {0xFCFE0011, 0},
      {0xFCFE0012, 0}, {0xFCFE0018, 0}, {0xFCFE0021, 0}, {0xFCFE0404, 0}, {0xFCFE0421, 0},
      {0xFCFE0448, 0}, {0xFCFE046C, 0}, {0xFCFE0474, 0},
  };
  for (const Case& c : cases) {
    for (unsigned width : {1U, 2U, 4U}) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " width " << width);
      std::uint32_t value = 0;
      // Reads and writes must agree: a width is accepted for both or for neither.
      const bool expected = width == c.width;
      EXPECT_EQ(cpg_.read(c.addr, width, value), expected);
      EXPECT_EQ(cpg_.write(c.addr, width, 0), expected);
    }
  }
}

TEST_F(CpgTest, StoresWhatTheFirmwareWrites) {
  ASSERT_TRUE(cpg_.write(0x3FFFFF80, 4, 0x00000001));
  ASSERT_TRUE(cpg_.write(0xFCFE0010, 2, 0x1035));
  ASSERT_TRUE(cpg_.write(0xFCFE0408, 1, 0x0F));
  std::uint32_t value = 0;
  ASSERT_TRUE(cpg_.read(0xFCFE0010, 2, value));
  EXPECT_EQ(value, 0x1035U);
  EXPECT_EQ(cpg_.peek(0x3FFFFF80), 0x00000001U);
  EXPECT_EQ(cpg_.peek(0xFCFE0408), 0x0FU);
  EXPECT_EQ(cpg_.peek(0xFCFE0014), 0x0000U);  // its neighbour untouched
  // An address that starts no register gives no value, which keeps it apart from a register
  // holding 0.
  EXPECT_EQ(cpg_.peek(0xFCFE0012), std::nullopt);
}

TEST_F(CpgTest, ModuleStandbyBitStopsTheModule) {
  // After reset every module is stopped but the RTC.
  EXPECT_TRUE(cpg_.module_stopped(0xFCFE0428, 1));
  EXPECT_TRUE(cpg_.module_stopped(0xFCFE0424, 5));
  // Bit 0 of the reset value 0xFE is clear, so this module runs while its neighbour at bit 1 is
  // stopped.
  EXPECT_FALSE(cpg_.module_stopped(0xFCFE042C, 0));
  EXPECT_TRUE(cpg_.module_stopped(0xFCFE042C, 1));

  // 0xFD is 1111 1101 in binary, so only bit 1 is clear and the modules on either side must stay
  // stopped.
  ASSERT_TRUE(cpg_.write(0xFCFE0428, 1, 0xFD));  // release bit 1 only
  EXPECT_FALSE(cpg_.module_stopped(0xFCFE0428, 1));
  EXPECT_TRUE(cpg_.module_stopped(0xFCFE0428, 0));
  EXPECT_TRUE(cpg_.module_stopped(0xFCFE0428, 2));

  // 0xF9 is 1111 1001: bits 1 and 2 are released and bit 0 stays set.
  ASSERT_TRUE(cpg_.write(0xFCFE0470, 1, 0xF9));
  EXPECT_FALSE(cpg_.module_stopped(0xFCFE0470, 1));
  EXPECT_TRUE(cpg_.module_stopped(0xFCFE0470, 0));
}

TEST_F(CpgTest, ModuleStoppedRejectsWhatIsNoStandbyBit) {
  // A real register that holds no standby bits is refused just like an address with no register.
  // Bit 8 fails because these registers are 8 bits wide, numbered 0 to 7.
  EXPECT_THROW((void)cpg_.module_stopped(0xFCFE0024, 0), std::invalid_argument);
  EXPECT_THROW((void)cpg_.module_stopped(0xFCFE0448, 0), std::invalid_argument);
  EXPECT_THROW((void)cpg_.module_stopped(0xFCFE0421, 0), std::invalid_argument);
  EXPECT_THROW((void)cpg_.module_stopped(0xFCFE0428, 8), std::invalid_argument);
  // poke throws for an unknown address, where peek returns no value.
  EXPECT_THROW(cpg_.poke(0xFCFE0448, 0), std::out_of_range);
}

TEST_F(CpgTest, SnapshotRestoresEveryRegister) {
  ASSERT_TRUE(cpg_.write(0xFCFE0010, 2, 0x1035));
  // Releases all eight modules. The reset below sets the bits again, so the last check passes only
  // if restore brings this 0x00 back.
  ASSERT_TRUE(cpg_.write(0xFCFE0428, 1, 0x00));
  const std::any saved = cpg_.save();
  ASSERT_TRUE(cpg_.write(0xFCFE0010, 2, 0x0000));
  // Reset after the write moves the state well away from the snapshot, so restore can't pass by
  // leaving things as they are.
  cpg_.reset(ResetKind::kPowerOn);
  cpg_.restore(saved);
  EXPECT_EQ(cpg_.peek(0xFCFE0010), 0x1035U);
  EXPECT_FALSE(cpg_.module_stopped(0xFCFE0428, 1));
}

}  // namespace
}  // namespace vxc5l
