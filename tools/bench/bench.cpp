// Speed of the emulated board on this host.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "timing.h"
#include "bare_engine.h"
#include "core/board.h"
#include "models/scif2.h"

namespace vxc5l {
namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

// A status register for the polling loop.
class Status final : public Device {
 public:
  explicit Status(Board& board) : Device(board) {}
  std::string_view name() const override { return "status"; }
  std::vector<Window> windows() const override { return {{0xE8000000, 0x20}}; }
  bool read(std::uint32_t, unsigned, std::uint32_t& value) override {
    value = 0x20;
    return true;
  }
  bool write(std::uint32_t, unsigned, std::uint32_t) override { return true; }
  void reset(ResetKind) override {}
  std::any save() const override { return {}; }
  void restore(const std::any&) override {}
};

// mov r1, #base; mov r0, #0; 1: add; eor; add lsl; subs; ldr r5, [r1, #16]; lsr; orr; and; b 1b
std::vector<std::uint8_t> loop_code(bool mmio) {
  const std::uint32_t words[] = {mmio ? 0xE3A0133Au : 0xE3A01202u, 0xE3A00000, 0xE2800001,
                                 0xE0233000, 0xE0833100, 0xE2504007, 0xE5915010, 0xE1A062A5,
                                 0xE1867000, 0xE20780FF, 0xEAFFFFF6};
  std::vector<std::uint8_t> bytes(sizeof words);
  std::memcpy(bytes.data(), words, sizeof words);
  return bytes;
}

double loop_mips(bool mmio) {
  Board board;
  board.add_device(std::make_unique<Status>(board));
  board.power_on();
  board.write_physical(0, loop_code(mmio));
  board.run_for(kMillisecond);  // translate once
  const std::uint64_t before = board.instructions();
  const auto start = Clock::now();
  board.run_for(250 * kMillisecond);
  return static_cast<double>(board.instructions() - before) / ms_since(start) / 1000.0;
}

// The same counted ALU loop (ten instructions an iteration, then a branch to
// itself) on the board and on a bare engine with no hooks at all.
constexpr std::uint32_t kLoopIterations = 20'000'000;
constexpr std::uint32_t kCountedLoop[] = {
    0xE3A00000, 0xE59F4028, 0xE2800001, 0xE0233000, 0xE0833100, 0xE1A062A3, 0xE1867000,
    0xE20780FF, 0xE0899008, 0xE049A003, 0xE2544001, 0x1AFFFFF5, 0xEAFFFFFE, kLoopIterations};
constexpr std::uint32_t kCountedLoopEnd = 12 * 4;  // the branch to itself
constexpr double kCountedLoopInstructions = 2.0 + 10.0 * kLoopIterations;

double board_loop_mips() {
  Board board;
  board.power_on();
  std::vector<std::uint8_t> bytes(sizeof kCountedLoop);
  std::memcpy(bytes.data(), kCountedLoop, sizeof kCountedLoop);
  board.write_physical(0, bytes);
  const auto start = Clock::now();
  board.run_for(kSecond);  // halts at the branch to itself
  return kCountedLoopInstructions / ms_since(start) / 1000.0;
}

void nothing(uc_engine*, std::uint64_t, std::uint32_t, void*) {}

// With `block_hook` the engine calls an empty function at each block: the
// least a count per block can cost through the engine's block hook.
double bare_loop_mips(bool block_hook) {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) return 0;
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_A9);
  std::vector<std::uint8_t> code(0x10000, 0);
  std::memcpy(code.data(), kCountedLoop, sizeof kCountedLoop);
  uc_mem_map_ptr(uc, 0, code.size(), UC_PROT_ALL, code.data());
  uc_hook hook = 0;
  if (block_hook &&
      uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&nothing), nullptr, 1, 0) !=
          UC_ERR_OK) {
    uc_close(uc);
    return 0;
  }
  const auto start = Clock::now();
  uc_emu_start(uc, 0, kCountedLoopEnd, 0, 0);
  const double ms = ms_since(start);
  uc_close(uc);
  return kCountedLoopInstructions / ms / 1000.0;
}

struct Boot {
  std::uint64_t instructions;
  Picos time;
  double host_ms;
  std::size_t output;
};

std::unique_ptr<Board> firmware_board(const std::filesystem::path& elf) {
  auto board = std::make_unique<Board>();
  install_vxc5l_devices(*board);
  board->load_elf(elf);
  board->power_on();
  return board;
}

}  // namespace
}  // namespace vxc5l

int main(int argc, char** argv) {
  using namespace vxc5l;
  bool check = false;
  std::filesystem::path elf = VXC5L_FIRMWARE_ELF;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else {
      elf = argv[i];
    }
  }
  bool ok = true;

  const double alu = loop_mips(false);
  const double polling = loop_mips(true);
  std::printf("ALU loop:             %7.1f MIPS\n", alu);
  // The three side by side, in turns, so that the host's load falls on each
  // alike; medians.
  std::vector<double> board_runs, bare_runs, hooked_runs;
  for (int i = 0; i < 7; ++i) {
    board_runs.push_back(board_loop_mips());
    bare_runs.push_back(bare_loop_mips(false));
    hooked_runs.push_back(bare_loop_mips(true));
  }
  const double board_alu = median(board_runs);
  const double bare_alu = median(bare_runs);
  const double hooked_alu = median(hooked_runs);
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("counted ALU loop:     %7.1f MIPS board, %7.1f MIPS bare engine: %.2f x\n",
              board_alu, bare_alu, ratio(board_alu, bare_alu));
  std::printf("                      %7.1f MIPS bare engine with an empty block hook: %.2f x "
              "bare, board %.2f x this\n",
              hooked_alu, ratio(hooked_alu, bare_alu), ratio(board_alu, hooked_alu));
  std::printf("loop with MMIO reads: %7.1f MIPS (one in nine instructions)\n", polling);
  // The targets: the counted loop at 0.7 x the bare engine, each firmware
  // function at 0.7 x, the boot under 25 ms.
  constexpr double kRatioTarget = 0.7;
  ok = ok && ratio(board_alu, bare_alu) >= kRatioTarget;

  if (!std::filesystem::exists(elf)) {
    std::printf("no firmware image at %s: firmware benchmarks skipped\n", elf.c_str());
    return check && !ok ? 1 : 0;
  }

  // Power-on to the first wait for input: the banner is out by then.
  std::vector<double> boots;
  Boot boot{};
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    auto board = firmware_board(elf);
    const RunResult r = board->run_until_input_wait(5 * kSecond);
    const double host = ms_since(start);
    if (r.reason != StopReason::kWaitingForInput) {
      std::printf("the firmware did not wait for input: %s\n", r.message.c_str());
      return 1;
    }
    boots.push_back(host);
    boot = {board->instructions(), board->now(), host, 0};
  }
  std::printf("boot to input wait:   %llu instructions, %.3f ms virtual, host %.1f ms "
              "(median of %zu, first %.1f ms)\n",
              static_cast<unsigned long long>(boot.instructions),
              static_cast<double>(boot.time) / kMillisecond, median(boots), boots.size(),
              boots.front());
  ok = ok && median(boots) < 25;

  // What the harness pays per test: restoring the snapshot at $Sub$$main.
  auto board = firmware_board(elf);
  board->run_to_symbol("$Sub$$main", kSecond);
  const auto at_main = board->snapshot();
  std::vector<double> restores;
  for (int i = 0; i < 20; ++i) {
    board->run_until_input_wait(5 * kSecond);
    const auto start = Clock::now();
    board->restore(*at_main);
    restores.push_back(ms_since(start));
  }
  std::printf("snapshot restore:     %7.3f ms (median)\n", median(restores));

  // The image's own code, called by symbol with its translations warm, on
  // the board and on a bare engine with the same image and RAM: the library's
  // block and string functions and the command line split. The split is
  // inlined into CommandExe, so the command interpreter runs with no command
  // list: it splits the line, upper-cases the command word, finds no list
  // and returns, printing nothing.
  board->run_until_input_wait(5 * kSecond);
  board->call("CommandSetCmdList", {0});
  const std::uint32_t src = board->scratch_address();
  const std::uint32_t dst = src + 0x8000;
  std::string line;
  while (line.size() < 200) line += "word ";
  std::vector<std::uint8_t> text(line.begin(), line.end());
  text.push_back(0);
  board->write_physical(0x60000000 + (src & 0x00FFFFFF), text);
  struct Work {
    const char* function;
    std::vector<std::uint32_t> args;
  };
  const std::vector<Work> work = {{"CommandExe", {src}},
                                  {"memset", {dst, 0x41, 0x7000}},
                                  {"memcpy", {dst + 0x10, dst, 0x6FF0}},
                                  {"strcmp", {dst, dst + 0x10}}};
  for (const Work& w : work) board->call(w.function, w.args);  // translate once
  const std::uint32_t sp = board->banked_sp(CpuMode::kSystem);
  BareEngine bare(board->read_physical(0, 0x10000), board->read_physical(0x60000000, 10u << 20));
  // Store-heavy code and compare loops stress different paths of the engine
  // (RAM stores stay fast only on pages without translated code; see
  // emulator/core/ram_stores.h), so each function is shown on its own.
  constexpr int kWorkCalls = 200;
  for (const Work& w : work) {
    const auto entry = board->symbol(w.function);
    if (!entry) continue;
    const std::uint64_t before = board->instructions();
    auto start = Clock::now();
    for (int i = 0; i < kWorkCalls; ++i) board->call(w.function, w.args);
    const double host = ms_since(start);
    const auto insns = board->instructions() - before;
    bool returned = bare.call(*entry, w.args, sp);  // translate once
    start = Clock::now();
    for (int i = 0; i < kWorkCalls; ++i) returned = bare.call(*entry, w.args, sp) && returned;
    const double bare_host = ms_since(start);
    std::printf("  %-20s %7.1f MIPS board, %7.1f MIPS bare engine: %.2f x (%llu instructions a "
                "call)%s\n",
                w.function, static_cast<double>(insns) / host / 1000.0,
                static_cast<double>(insns) / bare_host / 1000.0, bare_host / host,
                static_cast<unsigned long long>(insns / kWorkCalls),
                returned ? "" : " -- the bare engine did not return");
    ok = ok && returned && bare_host / host >= kRatioTarget;
  }

  // A command at the console, as the operator sees it: typed at the line
  // rate, answered, and the firmware waiting again.
  if (auto* serial = board->find_device<Scif2Model>()) {
    board->restore(*at_main);
    board->run_until_input_wait(5 * kSecond);
    std::size_t answered = 0;
    const auto counting = serial->add_transmit_observer([&](std::uint8_t) { ++answered; });
    constexpr int kCommands = 20;
    const auto start = Clock::now();
    const Picos virtual_start = board->now();
    for (int i = 0; i < kCommands; ++i) {
      serial->host_write("help\r");
      board->run_until_input_wait(5 * kSecond);
    }
    const double host = ms_since(start) / kCommands;
    std::printf("console command:      %7.2f ms host, %.2f ms virtual per \"help\" (%zu bytes "
                "answered)\n",
                host, static_cast<double>(board->now() - virtual_start) / kMillisecond / kCommands,
                answered / kCommands);
    serial->remove_transmit_observer(counting);
  }

  {
    const auto start = Clock::now();
    constexpr int kCalls = 1000;
    for (int i = 0; i < kCalls; ++i) board->call("io_cache_writeback");
    std::printf("call by symbol:       %7.3f ms per call (a function that returns at once)\n",
                ms_since(start) / kCalls);
  }
  std::printf("%s (the loop and each function at >= %.1f x the bare engine, the boot under "
              "25 ms)\n",
              ok ? "targets met" : "TARGETS MISSED", kRatioTarget);
  return check && !ok ? 1 : 0;
}
