// What one peripheral access costs on the board with the chip's devices: a
// loop that reads a serial channel 2 register and writes another, against the
// same loop on RAM; the difference per access is the peripheral path (engine
// dispatch, bus, register table, model).
//
//   vxc5l_mmio_bench [ITERATIONS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "board/vxc5l.h"
#include "core/board.h"
#include "timing.h"

namespace vxc5l {
namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

// ldr r3, =standby register; clear the channel's standby bit; ldr r1, base;
// ldr r0, count; 1: ldrh r2, [r1, #8]; strh r2, [r1, #0x28]; subs; bne 1b;
// 2: b 2b; base; count; the standby register's address.
std::vector<std::uint8_t> loop_code(std::uint32_t base, std::uint32_t iterations) {
  const std::uint32_t words[] = {0xE59F302C, 0xE5D32000, 0xE3C22020, 0xE5C32000, 0xE59F1014,
                                 0xE59F0014, 0xE1D120B8, 0xE1C122B8, 0xE2500001, 0x1AFFFFFB,
                                 0xEAFFFFFE, base,       iterations, 0xFCFE0424};
  std::vector<std::uint8_t> bytes(sizeof words);
  std::memcpy(bytes.data(), words, sizeof words);
  return bytes;
}

struct Run {
  double ms = 0;
  std::size_t violations = 0;
  bool halted = false;
};

Run run_loop(std::uint32_t base, std::uint32_t iterations) {
  Board board;
  install_vxc5l_devices(board);
  board.power_on();
  board.write_physical(0, loop_code(base, iterations));
  const auto start = Clock::now();
  board.run_for(kSecond);  // halts at the branch to itself
  return {ms_since(start), board.violations().size(), board.halted().has_value()};
}

}  // namespace
}  // namespace vxc5l

int main(int argc, char** argv) {
  using namespace vxc5l;
  const std::uint32_t iterations =
      argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 1'000'000;
  constexpr std::uint32_t kSerial = 0xE8008000;
  constexpr std::uint32_t kRam = 0x20100000;
  std::vector<double> mmio, ram;
  for (int i = 0; i < 7; ++i) {  // in turns, so that the host's load falls on both alike
    const Run m = run_loop(kSerial, iterations);
    const Run r = run_loop(kRam, iterations);
    if (m.violations != 0 || r.violations != 0 || !m.halted || !r.halted) {
      std::printf("the loop did not run cleanly (%zu and %zu violations)\n", m.violations,
                  r.violations);
      return 1;
    }
    mmio.push_back(m.ms);
    ram.push_back(r.ms);
  }
  const double accesses = 2.0 * iterations;
  const double per_access = (median(mmio) - median(ram)) * 1e6 / accesses;
  std::printf("peripheral loop: %.1f ms, RAM loop: %.1f ms (medians of 7, %u iterations)\n",
              median(mmio), median(ram), iterations);
  std::printf(
      "peripheral access: %.1f ns more than a RAM access (16-bit read and write of "
      "serial channel 2)\n",
      per_access);
  return 0;
}
