// The engine's code buffer is emptied between slices before it fills: code
// translated again and again (here: a routine in RAM rewritten before each
// run) keeps running right across those flushes, and the run never reaches
// the engine's own flush of a full buffer, which crashes this engine version.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/board.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kRoutine = 0x20040000;

// mov r8, #first; then `adds` add r8, r8, #1; bx lr.
std::vector<std::uint8_t> routine(std::uint8_t first, unsigned adds) {
  std::vector<std::uint32_t> words{0xE3A08000u | first};
  words.insert(words.end(), adds, 0xE2888001u);
  words.push_back(0xE12FFF1Eu);
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

TEST(CoreCodeBuffer, CodeTranslatedAgainRunsRightAcrossFlushes) {
  Board board;
  board.load_elf(assemble(R"(
    .arm
    ldr r9, =0x20040000
    blx r9
  done: b done
    .ltorg
  )"));
  ASSERT_TRUE(board.watches_code_buffer());
  board.set_code_buffer_limit(std::size_t{6} << 20);
  unsigned i = 0;
  for (; i < 20000 && board.code_buffer_flushes() < 2; ++i) {
    board.power_on();
    const auto first = static_cast<std::uint8_t>(i);
    board.write_physical(kRoutine, routine(first, 2000));
    ASSERT_EQ(board.run_for(kMillisecond).reason, StopReason::kHalted) << i;
    ASSERT_EQ(board.reg(8), (first + 2000u)) << i;
  }
  EXPECT_GE(board.code_buffer_flushes(), 2u) << "after " << i << " runs";
}

}  // namespace
}  // namespace vxc5l
