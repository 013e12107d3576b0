// Typed-ahead input on the emulated board: 11,520 characters, one second of
// line time at 115200 baud, pasted at the shell prompt. The board takes them
// at the line's speed, so the run lasts about one second of virtual time; in
// virtual mode that should cost little host time, in realtime mode about that
// second of wall-clock time.
//
//   vxc5l_typeahead [--check] [--realtime] [firmware.elf]
//
// --check exits with status 1 when a target is missed (virtual mode: under
// 100 ms of host time; realtime mode: 1.0 to 1.1 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "timing.h"
#include "board/vxc5l.h"
#include "core/board.h"
#include "models/scif2.h"

namespace vxc5l {
namespace {

using bench::Clock;
using bench::median;

constexpr std::size_t kCharacters = 11520;

// Letters without a line end, as a long pasted line: the line discipline
// echoes each one, so output and input both run at the line rate.
std::string paste() {
  std::string text;
  for (std::size_t i = 0; i < kCharacters; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

struct Run {
  double host_ms;
  double virtual_ms;
  std::size_t echoed;
};

Run run_once(const std::filesystem::path& elf, ClockMode mode) {
  auto board = std::make_unique<Board>();
  install_vxc5l_devices(*board);
  board->load_elf(elf);
  board->power_on();
  board->run_until_input_wait(5 * kSecond);
  auto& scif = board->device<Scif2Model>();
  std::size_t echoed = 0;
  scif.add_transmit_observer([&](std::uint8_t) { ++echoed; });
  board->set_clock_mode(mode);
  const std::string text = paste();
  const Picos t0 = board->now();
  const auto start = Clock::now();
  scif.host_write(text);
  // Taken once the host has nothing left to send and the FIFO is empty.
  board->run_until([&] { return !scif.host_pending() && scif.rx_fifo_level() == 0; }, 30 * kSecond);
  const double host = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return {host, static_cast<double>(board->now() - t0) / static_cast<double>(kMillisecond), echoed};
}

}  // namespace
}  // namespace vxc5l

int main(int argc, char** argv) {
  using namespace vxc5l;
  bool check = false;
  bool realtime = false;
  std::filesystem::path elf = VXC5L_FIRMWARE_ELF;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--realtime") == 0) {
      realtime = true;
    } else {
      elf = argv[i];
    }
  }
  const ClockMode mode = realtime ? ClockMode::kRealtime : ClockMode::kVirtual;
  std::vector<double> host, virt;
  std::size_t echoed = 0;
  const int runs = realtime ? 3 : 5;
  for (int i = 0; i < runs; ++i) {
    const Run r = run_once(elf, mode);
    host.push_back(r.host_ms);
    virt.push_back(r.virtual_ms);
    echoed = r.echoed;
  }
  const double h = median(host);
  std::printf(
      "%zu characters typed ahead (%s clock): %.1f ms of virtual time, %.1f ms of host "
      "time (median of %d), %zu bytes echoed\n",
      kCharacters, realtime ? "realtime" : "virtual", median(virt), h, runs, echoed);
  if (!check) return 0;
  const bool ok = realtime ? (h >= 1000.0 && h <= 1100.0) : h < 100.0;
  if (!ok) std::printf("target missed\n");
  return ok ? 0 : 1;
}
