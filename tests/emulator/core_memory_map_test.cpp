// The core places flash and RAM where the board's map says, and nowhere
// else: a board with a small map of its own and no chip models at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/board.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::HasSubstr;

// Sizes that are not whole pieces of the core's fill and erase patterns.
constexpr MemoryMap kSmallMap{
    .flash_base = 0x00000000,
    .flash_size = 0x101000,
    .ram_base = 0x40000000,
    .ram_mirror_base = 0x48000000,
    .ram_size = 0x110000,
    .ram_fill = 0x3C,
    .scratch_base = 0x40080000,
    .scratch_size = 0x1000,
    .return_trap = 0x00100FF0,
};

// The eight branches to self fill the 32 bytes of the ARM vector table, so a core started here
// just spins and the two functions run only when a test calls them. 0x08000000 is the distance
// from `ram_base` to `ram_mirror_base`.
const char* const kProgram = R"(
    .arm
    b .
    .rept 7
    b .
    .endr

    // Stores r1 through the mirror of the RAM address in r0.
    .type store_mirrored, %function
  store_mirrored:
    add r0, r0, #0x08000000
    str r1, [r0]
    mov r0, #7
    bx lr
    .size store_mirrored, . - store_mirrored

    .type store_at_0x20000000, %function
  store_at_0x20000000:
    ldr r1, =0x20000000
    str r0, [r1]
    bx lr
    .size store_at_0x20000000, . - store_at_0x20000000
    .ltorg
)";

// Joins four bytes, lowest first; `b` must hold at least four. The top byte is widened before its
// shift because 0xCA << 24 does not fit the int it would otherwise promote to.
std::uint32_t word(const std::vector<std::uint8_t>& b) {
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

class CoreMemoryMap : public ::testing::Test {
 protected:
  CoreMemoryMap() : board_(BoardOptions{.memory = kSmallMap}) {
    board_.load_elf(assemble(kProgram));
    board_.power_on();
  }
  Board board_;
};

TEST_F(CoreMemoryMap, RamIsTheMapsSizeAtBothViewsWithItsFill) {
  const auto ram = board_.ram_buffer();
  ASSERT_EQ(ram.size(), kSmallMap.ram_size);
  EXPECT_TRUE(board_.fast_ram_stores()) << "the start-up check runs on the map's own views";
  EXPECT_TRUE(std::all_of(ram.begin(), ram.end(), [](std::uint8_t b) { return b == 0x3C; }));
  // 0x40000000 + 0x110000 - 4; the mirror's last word lies 0x08000000 higher.
  EXPECT_EQ(board_.read32(0x4010FFFC), 0x3C3C3C3Cu) << "the last word of the first view";
  EXPECT_EQ(board_.read32(0x4810FFFC), 0x3C3C3C3Cu) << "the last word of the mirror";
  EXPECT_EQ(board_.read32(0x00100FFC), 0xFFFFFFFFu) << "erased flash up to the window's end";
  // The first three are the first addresses past the RAM, its mirror and the flash, so a window
  // rounded up to a larger size would show here.
  for (std::uint32_t outside : {0x40110000u, 0x48110000u, 0x00101000u, 0x20000000u, 0x60000000u})
    EXPECT_THROW(board_.read_physical(outside, 4), std::out_of_range) << std::hex << outside;

  // One store of cells behind both views; power-on puts the fill back.
  board_.write32(0x40000010, 0x11223344);
  EXPECT_EQ(board_.read32(0x48000010), 0x11223344u);
  board_.power_on();
  EXPECT_EQ(board_.read32(0x48000010), 0x3C3C3C3Cu);
}

TEST_F(CoreMemoryMap, CallsReturnThroughTheMapsTrapAndUseItsScratch) {
  EXPECT_EQ(board_.scratch_address(), kSmallMap.scratch_base);
  EXPECT_EQ(board_.scratch_size(), kSmallMap.scratch_size);
  // The scratch base 0x40080000 becomes 0x48080000 inside the function, so the word read back
  // below at 0x40080000 has crossed from one view to the other.
  const auto r = board_.call("store_mirrored", {board_.scratch_address(), 0xCAFEF00D});
  ASSERT_TRUE(r.returned()) << r.run.message;
  EXPECT_EQ(r.r0, 7u);
  EXPECT_EQ(word(board_.read_physical(kSmallMap.scratch_base, 4)), 0xCAFEF00Du);
  // Offset 0x80000 is `scratch_base` minus `ram_base`, and the low byte of 0xCAFEF00D comes first.
  EXPECT_EQ(board_.ram_buffer()[0x80000], 0x0D);
}

TEST_F(CoreMemoryMap, OtherBoardsRamAndFlashAreNotMemory) {
  const auto r = board_.call("store_at_0x20000000", {1});
  EXPECT_EQ(r.run.reason, StopReason::kViolation);
  EXPECT_THAT(r.run.message, HasSubstr("32-bit write of 0x1 to 0x20000000: no device there"));

  // The image is linked at 0x00101000, exactly `flash_base` + `flash_size`, so its very first byte
  // is already outside.
  Board board(BoardOptions{.memory = kSmallMap});
  EXPECT_THROW(board.load_elf(assemble(kProgram, 0x00101000)), LoadError)
      << "an image beyond the flash window";
}

}  // namespace
}  // namespace vxc5l
