// The engine's code buffer is emptied between slices before it fills: code
// translated again and again (here: a routine in RAM rewritten before each
// run) keeps running right across those flushes, and the run never reaches
// the engine's own flush of a full buffer, which crashes this engine version.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/board.h"
#include "core/code_buffer.h"
#include "core/engine_probe.h"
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

long page_faults_of_this_thread() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

// A bare engine, its code buffer emptied again and again with a small part
// kept: each emptying leaves zeros where code was and the pages beyond the
// kept part handed back, faults in none of the rest of the buffer (1 GiB),
// and the engine fills the buffer far beyond the kept part again afterwards
// without ever starting it afresh by itself.
TEST(CoreCodeBuffer, EmptyingLeavesZerosHandsBackTheRestAndTheEngineGoesOn) {
  constexpr unsigned kAdds = 4096;
  constexpr std::size_t kKept = std::size_t{64} << 10, kPast = std::size_t{256} << 10;
  const auto before = CodeBuffer::executable_mappings();
  uc_engine* uc = nullptr;
  ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), UC_ERR_OK);
  const std::unique_ptr<uc_engine, decltype(&uc_close)> closed(uc, &uc_close);
  ASSERT_EQ(uc_mem_map(uc, 0, 0x10000, UC_PROT_ALL), UC_ERR_OK);
  const std::vector<std::uint8_t> code = routine(0, kAdds);
  ASSERT_EQ(uc_mem_write(uc, 0, code.data(), code.size()), UC_ERR_OK);
  const auto run = [&] {  // translated afresh each time; stops at the return
    uc_ctl_remove_cache(uc, 0, 0x10000);
    uc_emu_start(uc, 0, code.size() - 4, 0, 0);
    std::uint32_t r8 = 0;
    uc_reg_read(uc, UC_ARM_REG_R8, &r8);
    return r8;
  };
  ASSERT_EQ(run(), kAdds);
  CodeBuffer buffer;
  buffer.find(before);
  ASSERT_TRUE(buffer.found());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.range().begin);
  const auto written = [&](std::size_t from, std::size_t to) {
    return std::any_of(bytes + from, bytes + to, [](std::uint8_t b) { return b != 0; });
  };
  unsigned major = 0, minor = 0;
  const bool known_release = (uc_version(&major, &minor) >> 8) == 0x020001;
  for (int emptying = 0; emptying < 3; ++emptying) {
    SCOPED_TRACE(emptying);
    const std::uint64_t epoch = code_epoch();
    for (int runs = 0; !written(kPast, kPast + 4096); ++runs) {
      ASSERT_LT(runs, 1000) << "the engine does not fill its buffer again";
      ASSERT_EQ(run(), kAdds);
    }
    ASSERT_TRUE(written(4096, kKept));  // past the engine's entry code
    const long faults = page_faults_of_this_thread();
    buffer.empty(uc, kKept);
    if (known_release) {
      EXPECT_LT(page_faults_of_this_thread() - faults, 8)
          << "the flush wrote over the buffer beyond the kept part";
      EXPECT_EQ(code_epoch(), epoch + 1) << "the engine started its buffer afresh by itself";
    }
    EXPECT_FALSE(buffer.written_past(kKept));  // before the reads below map zeros there
    EXPECT_FALSE(buffer.written_past(kPast));
    EXPECT_FALSE(written(4096, kPast + 4096));
    ASSERT_EQ(run(), kAdds);
  }
}

}  // namespace
}  // namespace vxc5l
