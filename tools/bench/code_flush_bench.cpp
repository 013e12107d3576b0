// What emptying the engine's code buffer costs: a board that drops its
// translated code before each short run, with the buffer emptied whenever
// enough code was dropped, against the same runs with it never emptied. The
// difference per run is one emptying, in host time and in the process's CPU
// time (user and system: most of it is the kernel's).
//
//   vxc5l_code_flush_bench [FLUSHES]
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/board.h"
#include "timing.h"

namespace vxc5l {
namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Runs {
  double host_ms = 0;  // per run
  double cpu_ms = 0;   // per run
  std::uint64_t flushes = 0;
};

// `runs` short runs of a loop at the RAM's start, each after dropping every
// translated block; the buffer is emptied when `limit` bytes hold code.
Runs measure(unsigned runs, std::size_t limit) {
  Board board;
  board.power_on();
  // 1: subs r0, r0, #1; bne 1b; 2: b 2b
  const std::vector<std::uint8_t> loop{0x01, 0x00, 0x50, 0xE2, 0xFD, 0xFF,
                                       0xFF, 0x1A, 0xFE, 0xFF, 0xFF, 0xEA};
  board.write_physical(0, loop);
  board.set_code_buffer_limit(limit);
  const auto one = [&] {
    board.drop_translated_code();
    board.set_reg(0, 100);
    board.set_reg(15, 0);
    board.run_for(kMillisecond);
  };
  one();  // the engine's first use
  const std::uint64_t before = board.code_buffer_flushes();
  const double cpu0 = cpu_ms();
  const auto start = Clock::now();
  for (unsigned i = 0; i < runs; ++i) one();
  return {ms_since(start) / runs, (cpu_ms() - cpu0) / runs, board.code_buffer_flushes() - before};
}

}  // namespace
}  // namespace vxc5l

int main(int argc, char** argv) {
  using namespace vxc5l;
  const unsigned runs = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0)) : 8;
  std::vector<double> host, cpu, host0, cpu0;
  for (int i = 0; i < 3; ++i) {  // in turns, so that the host's load falls on both alike
    const Runs f = measure(runs, 1);
    const Runs n = measure(runs, std::size_t{1} << 40);
    if (f.flushes != runs || n.flushes != 0) {
      std::printf("expected %u emptyings and none, got %llu and %llu\n", runs,
                  static_cast<unsigned long long>(f.flushes),
                  static_cast<unsigned long long>(n.flushes));
      return 1;
    }
    host.push_back(f.host_ms - n.host_ms);
    cpu.push_back(f.cpu_ms - n.cpu_ms);
  }
  std::printf("one emptying of the code buffer: %.1f ms of host time, %.1f ms of CPU "
              "(medians of 3 rounds of %u), %.1f per second\n",
              median(host), median(cpu), runs, 1e3 / median(host));
  return 0;
}
