// Register field access on the real image: each call against a register of a
// model, with the trace showing the exact accesses at the register's width.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/bsc.h"
#include "models/cpg.h"
#include "models/ports.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAre;

// Plain-storage registers of each width.
constexpr std::uint32_t kReg8 = 0xFCFE0020;   // standby control
constexpr std::uint32_t kReg16 = 0xFCFE3000;  // port 0 level
constexpr std::uint32_t kReg32 = 0x3FFFC04C;  // common SDRAM register

class RegRwTest : public FirmwareTest {
 protected:
  static std::uint32_t reg_for(unsigned bits) {
    return bits == 8 ? kReg8 : bits == 16 ? kReg16 : kReg32;
  }
  void preset(unsigned bits, std::uint32_t value) {
    if (bits == 8) board().device<CpgModel>().poke(kReg8, value);
    if (bits == 16) board().device<PortsModel>().set_reg(kReg16, static_cast<std::uint16_t>(value));
    if (bits == 32) board().device<BscModel>().poke(kReg32, value);
  }
};

struct WriteCase {
  unsigned bits;
  std::uint32_t before, value, shift, mask, after;
};

TEST_F(RegRwTest, FieldWriteIsOneReadThenOneWrite) {
  const WriteCase cases[] = {
      {8, 0xF1, 1, 3, 0x08, 0xF9},       // set a single bit
      {8, 0xF1, 0, 3, 0x08, 0xF1},       // clear it again
      {8, 0xFF, 5, 4, 0x70, 0xDF},       // multi-bit field
      {8, 0x00, 3, 1, 0x02, 0x06},       // value wider than the field
      {8, 0x00, 0x80, 1, 0x01, 0x00},    // shifted bit leaves the register
      {8, 0xFF, 1, 8, 0x01, 0xFE},       // shift = width: mask still clears
      {8, 0xFF, 0xFF, 200, 0x0F, 0xF0},  // far beyond the width
      {16, 0xFFFF, 0, 10, 0x0400, 0xFBFF},
      {16, 0x0000, 5, 12, 0x7000, 0x5000},
      {16, 0x0000, 0x8001, 1, 0x0002, 0x0002},  // bit 16 dropped by the store
      {16, 0xFFFF, 1, 16, 0x0001, 0xFFFE},
      {32, 0x12345678, 0xAB, 24, 0xFF000000, 0xAB345678},
      {32, 0x00000000, 3, 31, 0x80000000, 0x80000000},  // bit 32 dropped
      {32, 0xFFFFFFFF, 1, 32, 0x00000001, 0xFFFFFFFE},
      {32, 0xFFFFFFFF, 1, 255, 0x00000001, 0xFFFFFFFE},
      {32, 0x00000000, 3, 1, 0x00000002, 0x00000006},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.bits << "-bit " << std::hex << c.before << " <- " << c.value << " shift "
                 << std::dec << c.shift << " mask " << std::hex << c.mask);
    const std::uint32_t reg = reg_for(c.bits);
    preset(c.bits, c.before);
    board().clear_trace();
    call("VXC_IO_RegWrite_" + std::to_string(c.bits), {reg, c.value, c.shift, c.mask});
    EXPECT_THAT(accesses(0, 0xFFFFFFFF),
                ElementsAre(R(c.bits, reg, c.before), W(c.bits, reg, c.after)));
  }
}

struct ReadCase {
  unsigned bits;
  std::uint32_t content, shift, mask, result;
};

TEST_F(RegRwTest, FieldReadIsOneRead) {
  const ReadCase cases[] = {
      {8, 0x80, 7, 0x80, 1},
      {8, 0xFF, 7, 0x80, 1},  // bit 7, whatever else is set
      {8, 0x7F, 7, 0x80, 0},
      {8, 0x00, 7, 0x80, 0},
      {8, 0xDF, 4, 0x70, 5},
      {8, 0xFF, 8, 0xFF, 0},  // shift = width reads 0
      {16, 0x1234, 4, 0x0FF0, 0x23},
      {16, 0xFFFF, 16, 0xFFFF, 0},
      {16, 0x0400, 10, 0x0400, 1},
      {32, 0xAB345678, 24, 0xFF000000, 0xAB},
      {32, 0x80000000, 31, 0x80000000, 1},
      {32, 0xFFFFFFFF, 32, 0xFFFFFFFF, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << "-bit " << std::hex << c.content << " shift "
                                      << std::dec << c.shift << " mask " << std::hex << c.mask);
    const std::uint32_t reg = reg_for(c.bits);
    preset(c.bits, c.content);
    board().clear_trace();
    EXPECT_EQ(call("VXC_IO_RegRead_" + std::to_string(c.bits), {reg, c.shift, c.mask}), c.result);
    EXPECT_THAT(accesses(0, 0xFFFFFFFF), ElementsAre(R(c.bits, reg, c.content)));
  }
}

// The module is plain code on plain memory too: a field write to RAM.
TEST_F(RegRwTest, WorksOnRam) {
  const std::uint32_t cell = board().scratch_address();
  board().write32(cell, 0xFFFFFFFF);
  call("VXC_IO_RegWrite_32", {cell, 0x5, 4, 0xF0});
  EXPECT_EQ(board().read32(cell), 0xFFFFFF5FU);
  EXPECT_EQ(call("VXC_IO_RegRead_32", {cell, 4, 0xF0}), 0x5U);
}

}  // namespace
}  // namespace vxc5l
