// The real image on the board, driven through its console by a fuzzer.
//
// One input is: a first byte that picks where the run starts (bits 1..0: the
// top prompt, the RTC menu's prompt, inside the time entry, inside the deep
// standby dialogue; bit 2: the RTC counting from a set time, or a chip that
// lost its battery, counters 0 and stopped), then console bytes as the serial
// line delivers them, except:
//   0xFE      lets virtual time pass (kTimeStep) once what came before is read;
//   0xFF k    a character received with reception error k % 5 (parity,
//             framing, break, receive, overrun).
// Both stand for bytes that the line discipline only ever ignores.
//
// A run ends when the firmware waits for input again with nothing left to
// read, or fails. Each failure is an oracle of the firmware's behaviour:
//   - a strict violation (an access the chip would not accept);
//   - a halt, except the stop after a reception error ("error: gets error");
//   - a CPU store into RAM outside the firmware's regions (a guard area, a
//     gap, the uncached view);
//   - a mode's stack pointer outside that mode's stack;
//   - no wait for input within the budget (including a deep standby whose
//     alarm never comes);
//   - console output other than printable text, line ends, the erase sequence
//     and bytes the operator sent (the echo);
//   - an RTC counter written while no command that sets them ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/coverage.h"
#include "core/write_guard.h"

namespace vxc5l::fuzz {

inline constexpr Picos kTimeStep = 600 * kMillisecond;  // a heartbeat toggle and an RTC second
inline constexpr Picos kPromptBudget = 2 * kSecond;     // after the last byte was read
inline constexpr std::uint8_t kTimeByte = 0xFE;
inline constexpr std::uint8_t kErrorByte = 0xFF;

enum class Start : std::uint8_t { kTopPrompt, kRtcPrompt, kTimeEntry, kStandbyDialogue };

struct ConsoleFuzzerOptions {
  std::string elf;
  // A planted fault for the fuzzer's own test: the top menu's line buffer moved
  // to the end of the firmware's RAM, with room for only a few characters.
  bool plant_short_line_buffer = false;
};

class ConsoleFuzzer {
 public:
  // `counters`: the fuzzer's coverage counters (power-of-two size).
  ConsoleFuzzer(const ConsoleFuzzerOptions& options, std::span<std::uint8_t> counters);
  ~ConsoleFuzzer();

  // Runs one input from its snapshot; the failure found, if any.
  std::optional<std::string> run(std::span<const std::uint8_t> input);

  Board& board() { return *board_; }
  const std::string& output() const { return output_; }  // console output of the last run

 private:
  struct Region {
    std::string name;
    std::uint32_t base;
    std::uint32_t limit;
  };

  void boot();
  void plant_short_line_buffer();
  Region region(const std::string& name, bool zero_init) const;
  std::optional<std::string> settle(std::size_t bytes_queued);
  void skip_standby();
  void sample_stack();  // the running mode's stack pointer against its stack
  std::optional<std::string> check_stacks() const;
  std::optional<std::string> check_output(std::span<const std::uint8_t> sent) const;
  std::optional<std::string> check_halt() const;

  ConsoleFuzzerOptions options_;
  std::unique_ptr<Board> board_;
  std::vector<Region> stacks_;  // in CpuMode order of kStackModes
  std::vector<Board::RamRange> writable_;
  std::unique_ptr<EdgeCounters> edges_;
  std::unique_ptr<WriteGuard> guard_;
  std::shared_ptr<const Board::Snapshot> snapshots_[8];
  bool full_restore_ = true;
  bool error_sent_ = false;
  bool setting_time_ = false;  // the run starts inside the command that sets the time
  bool starting_up_ = false;  // the start-up after a wake: no stacks yet, regions filled
  std::optional<std::string> stack_fault_;
  std::optional<std::string> counter_write_;
  std::string output_;
  std::vector<std::uint8_t> sent_;  // bytes the operator sent in a run, for the echo check
  std::string text_;                // console bytes of a run not yet handed to the line
};

}  // namespace vxc5l::fuzz
