// The process's memory over a long run of the real image: console commands,
// then deep-standby cycles with commands between them, on one board in
// virtual time. Prints the resident set size (VmRSS) after the boot, after
// the commands and at the end, and the peak (VmHWM).
//
//   vxc5l_memory_bench [COMMANDS [CYCLES [COMMANDS_PER_CYCLE]]] [firmware.elf]
//
// Defaults: 20000 commands, then 200 cycles of 100 commands and a deep
// standby until the next minute (at most 1439 cycles: one alarm a minute
// within a day). Exits with status 1 when the firmware does not answer as it
// should (a memory figure of a run that went wrong means nothing).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "timing.h"
#include "board/vxc5l.h"
#include "core/board.h"
#include "models/deep_standby.h"
#include "models/rtc.h"
#include "models/scif2.h"

namespace vxc5l {
namespace {

using bench::Clock;
using bench::ms_since;

// A field of /proc/self/status in KiB, or -1.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
  }
  return -1;
}

// What the console sent since the last look, the tail of it only.
class Output {
 public:
  explicit Output(Scif2Model& serial) {
    serial.add_transmit_observer([this](std::uint8_t c) {
      text_.push_back(static_cast<char>(c));
      if (text_.size() > 8192) text_.erase(0, 4096);
    });
  }
  bool saw(const char* needle) const { return text_.find(needle) != std::string::npos; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

bool parse_count(const char* text, long max, long& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > max) return false;
  out = v;
  return true;
}

int run(long commands, long cycles, long per_cycle, const std::filesystem::path& elf) {
  auto board = std::make_unique<Board>();
  install_vxc5l_devices(*board);
  board->load_elf(elf);
  board->power_on();
  auto& serial = board->device<Scif2Model>();
  auto& standby = board->device<DeepStandbyModel>();
  auto& rtc = board->device<RtcModel>();
  Output out(serial);
  if (board->run_until_input_wait(5 * kSecond).reason != StopReason::kWaitingForInput ||
      !out.saw("SAMPLE> ")) {
    std::printf("the firmware did not reach its prompt\n");
    return 1;
  }

  auto command = [&](const char* text) {
    out.clear();
    serial.host_write(text);
    board->input_arrived();
    return board->run_until_input_wait(5 * kSecond).reason == StopReason::kWaitingForInput &&
           out.saw("SAMPLE> ");
  };
  const auto start = Clock::now();
  const long boot_kib = status_kib("VmRSS");
  for (long i = 0; i < commands; ++i) {
    if (!command("help\r")) {
      std::printf("command %ld got no prompt\n", i + 1);
      return 1;
    }
  }
  const long commands_kib = status_kib("VmRSS");
  // Cycle c sleeps until minute c of the day.
  rtc.set_counters({2014, 12, 31, 3, 0, 0, 0});
  rtc.set_running(true);
  for (long c = 1; c <= cycles; ++c) {
    for (long i = 0; i < per_cycle; ++i) {
      if (!command("help\r")) {
        std::printf("cycle %ld: command %ld got no prompt\n", c, i + 1);
        return 1;
      }
    }
    // Command 6 of the RTC menu.
    const std::string dialogue =
        "rtc\r6\r" + std::to_string(c / 60) + "\r" + std::to_string(c % 60) + "\r";
    out.clear();
    serial.host_write(dialogue);
    board->input_arrived();
    (void)board->run_until([&] { return standby.in_standby(); }, 5 * kSecond);
    (void)board->run_until([&] { return !standby.in_standby(); }, 120 * kSecond);
    if (board->run_until_input_wait(5 * kSecond).reason != StopReason::kWaitingForInput ||
        !out.saw("Deep standby mode canceled at..") || !out.saw("SAMPLE> ")) {
      std::printf("cycle %ld: no wake report and prompt\n", c);
      return 1;
    }
  }
  const double host_ms = ms_since(start);
  const long end_kib = status_kib("VmRSS");
  std::printf("%ld commands, then %ld deep-standby cycles of %ld commands: %.1f s virtual, "
              "%.1f s host\n",
              commands, cycles, per_cycle,
              static_cast<double>(board->now()) / static_cast<double>(kSecond), host_ms / 1000.0);
  std::printf("resident memory: %ld KiB after the boot, %ld KiB after the commands, %ld KiB at "
              "the end (%+ld KiB), peak %ld KiB\n",
              boot_kib, commands_kib, end_kib, end_kib - boot_kib, status_kib("VmHWM"));
  return 0;
}

}  // namespace
}  // namespace vxc5l

int main(int argc, char** argv) {
  using namespace vxc5l;
  long counts[3] = {20000, 200, 100};
  const long limits[3] = {100000000, 1439, 100000};
  std::filesystem::path elf = VXC5L_FIRMWARE_ELF;
  int given = 0;
  for (int i = 1; i < argc; ++i) {
    long v = 0;
    if (given < 3 && parse_count(argv[i], limits[given], v)) {
      counts[given++] = v;
    } else if (std::filesystem::exists(argv[i])) {
      elf = argv[i];
    } else {
      std::fprintf(stderr,
                   "usage: vxc5l_memory_bench [COMMANDS [CYCLES (at most 1439) "
                   "[COMMANDS_PER_CYCLE]]] [firmware.elf]\n");
      return 2;
    }
  }
  return run(counts[0], counts[1], counts[2], elf);
}
