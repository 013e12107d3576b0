// The scenario program's results as both machines leave them: one record per
// scenario, named fields, the comparison and the differences we expect.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cpu_compare/program/layout.h"

namespace vxc5l::cpu_compare {

inline constexpr int kScenarioCount = SCENARIO_COUNT;
inline constexpr int kRecordWords = REC_WORDS;

using Record = std::array<std::uint32_t, kRecordWords>;
using Results = std::vector<Record>;

// The bytes of the results area, little-endian words.
Results parse_results(std::span<const std::uint8_t> bytes);

const char* scenario_name(int scenario);
// "spsr", "fiq_r8", "after_r2", ... for a word of that scenario's record.
std::string field_name(int scenario, int word);

struct Difference {
  int scenario;
  int word;
  std::uint32_t board;
  std::uint32_t qemu;
};
std::vector<Difference> differences(const Results& board, const Results& qemu);

// A difference the two machines have for a known reason.
enum class Why {
  kDesign,  // the board does it differently on purpose, within the architecture
  kGap,     // the board falls short; the firmware does not rely on it (to be fixed)
};
struct Expected {
  const char* scenario;
  const char* field;  // "*": every field of the scenario
  Why why;
  const char* reason;
};
std::span<const Expected> expected_differences();
const Expected* expected_for(int scenario, int word);

// "irq_it_block: spsr: board 0x6000003f, QEMU 0x6400143f"
std::string describe(const Difference& d);

}  // namespace vxc5l::cpu_compare
