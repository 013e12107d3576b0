// What recording costs: the same console session on the real image, once with
// host input handed straight to the serial line and once through the input
// journal with every input written to a recording file. Each round runs both;
// the medians and their ratio are printed.
//
//   vxc5l_replay_bench [firmware.elf]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "timing.h"
#include "core/board.h"
#include "models/rtc.h"
#include "models/scif2.h"
#include "replay/input_journal.h"
#include "replay/journal_format.h"

namespace vxc5l {
namespace {

using bench::Clock;
using bench::median;

// host_ms covers only the timed part of a session. The instruction and output counts let main
// check that both kinds of session did the same work.
struct Session {
  double host_ms = 0;
  std::uint64_t instructions = 0;
  std::size_t output = 0;
};

// 150 commands, each typed when the shell waits for it, then 20 s of the
// heartbeat at the prompt.
Session run_session(const std::string& elf, bool record) {
  Board board(BoardOptions{ClockMode::kVirtual, true, false});
  install_vxc5l_devices(board);
  board.load_elf(elf);
  // Both kinds of session start from the same clock setting, so what the firmware reads from it
  // cannot make their instruction counts differ.
  board.device<RtcModel>().set_power_on_state({2014, 12, 31, 3, 6, 59, 0}, true);
  InputJournal* journal = nullptr;
  std::unique_ptr<RecordingWriter> writer;
  const std::string path = (std::filesystem::temp_directory_path() / "vxc5l-replay-bench.rec").string();
  if (record) {
    auto j = std::make_unique<InputJournal>(board);
    // The board takes ownership below, so this raw pointer is valid only while the board lives.
    // Left null, it selects the direct path in the input loop.
    journal = j.get();
    board.add_device(std::move(j));
    writer = std::make_unique<RecordingWriter>(path);
    writer->header(std::string(64, '0'), {}, std::nullopt);
    // The callback holds writer by reference, so writer has to stay in place for as long as the
    // board runs.
    journal->set_taken_observer([&](const JournalEntry& e, bool fresh) {
      if (fresh) writer->entry(e);
    });
  }
  auto& serial = board.device<Scif2Model>();
  std::size_t output = 0;
  serial.add_transmit_observer([&output](std::uint8_t) { ++output; });
  // Loading the image and opening the recording stay outside the timing; the boot and the writes
  // made during the session count.
  const auto start = Clock::now();
  board.power_on();
  if (writer) writer->rtc(board.device<RtcModel>().save_battery(0));
  const char* commands[] = {"help\r", "rtc\r", "3\r", "help\r", "exit\r"};
  for (int i = 0; i < 150; ++i) {
    // The first wait also covers the boot. The result is not looked at: after a virtual second
    // without a wait for input, the next command is sent anyway.
    board.run_until_input_wait(kSecond);
    const std::string typed = commands[i % 5];
    if (journal) {
      JournalEntry e;
      e.bytes = typed;
      journal->submit(std::move(e));
    } else {
      serial.host_write(typed);
    }
  }
  board.run_for(20 * kSecond);
  Session s;
  s.host_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  s.instructions = board.instructions();
  s.output = output;
  if (writer) {
    // Written after host_ms was taken, so closing the recording is not part of its measured cost.
    writer->end({board.now(), board.instructions(), 0});
    if (!writer->ok()) std::fprintf(stderr, "%s\n", writer->error().c_str());
    std::filesystem::remove(path);
  }
  return s;
}

}  // namespace
}  // namespace vxc5l

int main(int argc, char** argv) {
  using namespace vxc5l;
  const std::string elf = argc > 1 ? argv[1] : VXC5L_FIRMWARE_ELF;
  std::vector<double> plain_mips, recorded_mips;
  std::uint64_t instructions = 0;
  for (int round = 0; round < 7; ++round) {
    const Session a = run_session(elf, false);
    const Session b = run_session(elf, true);
    // The speeds compare only if both sessions ran the same guest work, so one differing count
    // ends the benchmark.
    if (a.instructions != b.instructions || a.output != b.output) {
      std::fprintf(stderr, "the recorded session ran differently: %llu vs %llu instructions\n",
                   static_cast<unsigned long long>(a.instructions),
                   static_cast<unsigned long long>(b.instructions));
      return 1;
    }
    instructions = a.instructions;
    // Instructions per millisecond over 1000 is MIPS: 300,000,000 in 2000 ms gives 150.
    plain_mips.push_back(static_cast<double>(a.instructions) / a.host_ms / 1000.0);
    recorded_mips.push_back(static_cast<double>(b.instructions) / b.host_ms / 1000.0);
  }
  const double plain = median(plain_mips), recorded = median(recorded_mips);
  std::printf("console session, %llu instructions, 150 inputs:\n",
              static_cast<unsigned long long>(instructions));
  std::printf("  without recording  %7.1f MIPS (median of 7)\n", plain);
  std::printf("  recording          %7.1f MIPS (median of 7)\n", recorded);
  // Medians of 200 and 190 MIPS print +5.00 %; a negative figure means the recorded sessions were
  // faster.
  std::printf("  cost of recording  %+6.2f %%\n", (plain - recorded) / plain * 100.0);
  return 0;
}
