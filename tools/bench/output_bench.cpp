// The firmware's console output on the board against the engine's own floor:
//   vxc5l_output_bench [CHARACTERS] [firmware.elf]
//
// The image prints CHARACTERS (default 593, what an average run of the
// console fuzz target sends back) with `puts`, through its unbuffered
// standard output: the library's stream code, the retarget layer and the
// serial driver, one character at a time. The same call, with the same image
// and RAM, runs
//   - on the board, the serial line at its speed (each wait for room a jump
//     of virtual time), without and with the fuzz target's edge counters;
//   - on a bare engine, the serial channel a page that always has room and
//     swallows what is written, with no hook at all, and with an empty
//     function at each block (the least that counting per block costs).
// The bare engine's figures are what any board on this engine must spend at
// least; they show how much of a fuzz run's time is left to the board.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bare_engine.h"
#include "core/board.h"
#include "core/coverage.h"
#include "models/scif2.h"
#include "timing.h"

namespace vxc5l {
namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

constexpr int kCalls = 100;  // calls per timing
constexpr int kTurns = 7;    // timings of each, in turns

}  // namespace
}  // namespace vxc5l

int main(int argc, char** argv) {
  using namespace vxc5l;
  std::size_t characters = 593;
  std::filesystem::path elf = VXC5L_FIRMWARE_ELF;
  if (argc > 1) characters = std::strtoul(argv[1], nullptr, 10);
  if (argc > 2) elf = argv[2];
  if (characters == 0 || characters > 4000) {
    std::fprintf(stderr, "vxc5l_output_bench: CHARACTERS from 1 to 4000\n");
    return 2;
  }

  auto board = std::make_unique<Board>();
  install_vxc5l_devices(*board);
  board->load_elf(elf);
  board->power_on();
  board->run_until_input_wait(5 * kSecond);
  const std::uint32_t text_at = board->scratch_address();
  std::vector<std::uint8_t> text;
  for (std::size_t i = 0; i < characters; ++i) text.push_back(static_cast<std::uint8_t>('a' + i % 26));
  text.push_back(0);
  board->write_physical(text_at, text);  // the scratch area is mapped one to one
  const std::vector<std::uint32_t> args = {text_at};
  const auto entry = board->symbol("puts");
  if (!entry) {
    std::fprintf(stderr, "vxc5l_output_bench: the image has no puts\n");
    return 1;
  }

  std::size_t sent = 0;
  int board_calls = 0;
  auto& serial = board->device<Scif2Model>();
  const auto counting = serial.add_transmit_observer([&](std::uint8_t) { ++sent; });
  const auto on_board = [&] {
    for (int i = 0; i < kCalls; ++i) {
      if (!board->call("puts", args).returned()) return false;
      ++board_calls;
    }
    return true;
  };
  const std::uint32_t sp = board->banked_sp(CpuMode::kSystem);
  const auto flash = board->read_physical(0, 0x10000);
  const auto ram = board->read_physical(board->memory_map().ram_base, board->memory_map().ram_size);
  BareEngine bare(flash, ram, {.serial_stub = true});
  BareEngine hooked(flash, ram, {.serial_stub = true, .empty_block_hook = true});
  const auto on_bare = [&](BareEngine& engine) {
    for (int i = 0; i < kCalls; ++i) {
      if (!engine.call(*entry, args, sp)) return false;
    }
    return true;
  };

  // Each translated once, then timed in turns.
  bool ok = on_board() && on_bare(bare) && on_bare(hooked);
  std::vector<double> board_ms, counted_ms, bare_ms, hooked_ms;
  std::vector<std::uint8_t> counters(1u << 14);
  for (int turn = 0; turn < kTurns && ok; ++turn) {
    if (turn > 0) ok = on_board() && ok;  // translated again without the counters
    auto start = Clock::now();
    ok = on_board() && ok;
    board_ms.push_back(ms_since(start) / kCalls);
    {
      EdgeCounters edges(*board, counters);
      ok = on_board() && ok;  // translated again with the counters
      start = Clock::now();
      ok = on_board() && ok;
      counted_ms.push_back(ms_since(start) / kCalls);
    }
    start = Clock::now();
    ok = on_bare(bare) && ok;
    bare_ms.push_back(ms_since(start) / kCalls);
    start = Clock::now();
    ok = on_bare(hooked) && ok;
    hooked_ms.push_back(ms_since(start) / kCalls);
  }
  serial.remove_transmit_observer(counting);
  if (!ok) {
    std::fprintf(stderr, "vxc5l_output_bench: a call did not return\n");
    return 1;
  }
  const double per_call = static_cast<double>(sent) / board_calls;
  const double floor = median(bare_ms);
  std::printf("puts of %zu characters (%.0f sent a call on the board), ms a call, medians of %d:\n",
              characters, per_call, kTurns);
  std::printf("  board                         %7.3f ms (%.2f x the bare engine)\n",
              median(board_ms), median(board_ms) / floor);
  std::printf("  board with edge counters      %7.3f ms (%.2f x)\n", median(counted_ms),
              median(counted_ms) / floor);
  std::printf("  bare engine, empty block hook %7.3f ms (%.2f x)\n", median(hooked_ms),
              median(hooked_ms) / floor);
  std::printf("  bare engine                   %7.3f ms\n", floor);
  std::printf("  (2,000 fuzz runs a second leave 0.500 ms for all of a run)\n");
  return 0;
}
