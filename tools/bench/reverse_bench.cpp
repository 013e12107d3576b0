// Going back in the debugger on the real image with the heartbeat on, the
// board's target driven as the GDB server drives it: the host time of a
// reverse step 60 s of virtual time into a run, of a reverse continue back
// over 10 s to the one breakpoint hit, and the snapshot store's memory over a
// 10-minute run against its limit.
//
//   vxc5l_reverse_bench [firmware.elf]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "timing.h"
#include "core/board.h"
#include "models/rtc.h"
#include "replay/debugger/reverse_target.h"
#include "replay/input_journal.h"

namespace vxc5l {
namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

// The process's memory mappings now (its lines in /proc/self/maps).
std::size_t process_mappings() {
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return 0;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  std::fclose(f);
  return lines;
}

struct Rig {
  Board board{BoardOptions{ClockMode::kVirtual, true, false}};
  InputJournal* journal = nullptr;
  std::unique_ptr<gdb::ReverseTarget> target;

  explicit Rig(const std::string& elf, int cost_share) {
    install_vxc5l_devices(board);
    board.load_elf(elf);
    board.device<RtcModel>().set_power_on_state({2014, 12, 31, 3, 6, 59, 0}, true);
    auto j = std::make_unique<InputJournal>(board);
    journal = j.get();
    board.add_device(std::move(j));
    board.power_on();
    target = std::make_unique<gdb::ReverseTarget>(board, gdb::BoardTarget::Hooks{});
    target->set_cost_share(cost_share);
    target->hold();
    target->attach();
  }
  // Continues until `until` of virtual time, then stops as Ctrl-C would.
  void run_to(Picos until) {
    target->resume(gdb::Resume::kContinue);
    while (board.now() < until) {
      const auto a = target->advance(std::min<Picos>(kSecond, until - board.now()));
      if (a.kind != gdb::BoardTarget::Advance::Kind::kRan) return;  // a breakpoint
    }
    target->interrupt();
    while (target->advance(kSecond).kind == gdb::BoardTarget::Advance::Kind::kRan) {
    }
  }
  gdb::StopEvent go(gdb::Resume how) {
    target->resume(how);
    return target->advance(kSecond).stop;
  }
  void type(const std::string& text) {
    JournalEntry e;
    e.bytes = text;
    journal->submit(std::move(e));
  }
};

}  // namespace
}  // namespace vxc5l

int main(int argc, char** argv) {
  using namespace vxc5l;
  const std::string elf = argc > 1 ? argv[1] : VXC5L_FIRMWARE_ELF;

  {
    // Snapshots at every virtual second, as a realtime session takes them.
    Rig rig(elf, 0);
    rig.run_to(50 * kSecond);
    rig.type("rtc\r");
    const std::uint32_t menu = rig.board.symbol_or_throw("Sample_RTC_Main") & ~1u;
    rig.run_to(60 * kSecond);
    std::vector<double> steps;
    for (int i = 0; i < 21; ++i) {
      const auto t = Clock::now();
      rig.go(gdb::Resume::kReverseStep);
      steps.push_back(ms_since(t));
    }
    std::printf("reverse-stepi at %.1f s of virtual time: %.2f ms host (median of 21)\n",
                static_cast<double>(rig.board.now()) / kSecond, median(steps));

    rig.target->insert_point(gdb::PointKind::kSoftware, menu, 4);
    rig.run_to(60 * kSecond);  // back to the present
    const Picos from = rig.board.now();
    std::vector<double> continues;
    Picos landed = 0;
    for (int i = 0; i < 5; ++i) {
      // From the present each time: forward with the breakpoint passed.
      if (i > 0) {
        rig.target->remove_point(gdb::PointKind::kSoftware, menu, 4);
        rig.run_to(60 * kSecond);
        rig.target->insert_point(gdb::PointKind::kSoftware, menu, 4);
      }
      const auto t = Clock::now();
      rig.go(gdb::Resume::kReverseContinue);
      continues.push_back(ms_since(t));
      landed = rig.board.now();
    }
    std::printf("reverse-continue from %.1f s back to the hit at %.1f s (%.1f s of virtual time): "
                "%.1f ms host (median of 5)\n",
                static_cast<double>(from) / kSecond, static_cast<double>(landed) / kSecond,
                static_cast<double>(from - landed) / kSecond, median(continues));
    if (rig.board.reg(15) != menu) std::printf("  (it did not stop at the breakpoint)\n");
  }
  // The store over a long history: within its limit, and within the
  // process's mappings (each snapshot's copy of the RAM is a few of them).
  for (const int minutes : {10, 120}) {
    Rig rig(elf, 0);
    const auto t = Clock::now();
    for (Picos at = 60 * kSecond; at <= minutes * 60 * kSecond; at += 60 * kSecond) rig.run_to(at);
    const double host_ms = ms_since(t);
    const auto& store = rig.target->store();
    std::printf("%d minutes of virtual time, a snapshot every second: %zu kept, %.1f MiB, at most "
                "%.1f MiB, limit %.1f MiB, %zu mappings in the process (%.0f ms host)\n",
                minutes, store.entries().size(), static_cast<double>(store.bytes()) / (1 << 20),
                static_cast<double>(store.peak_bytes()) / (1 << 20),
                static_cast<double>(store.limit()) / (1 << 20), process_mappings(), host_ms);
  }
  return 0;
}
