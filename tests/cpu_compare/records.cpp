/*
 * Cuts the raw bytes of a results area into one record per scenario, compares two such sets word
 * by word, and turns a scenario index and a word index into readable names. A scenario is known by
 * its position alone, so the name table here must keep the order in which the program writes its
 * records. The lookup of expected differences and the printed description both use the same field
 * naming, so renaming a field also changes what the list of expected differences has to say.
 */
#include "cpu_compare/records.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace vxc5l::cpu_compare {
namespace {

// What each scenario's free words hold: REC_X0.. (recorded by the handler) and
// REC_Y0.. (recorded after the return). Unnamed words stay zero on both.
struct Scenario {
  const char* name;
  // A slot left out of the initialiser is a null pointer, and field_name then falls back to a
  // numbered name: word 12 of svc_thumb_from_user is "x2".
  std::array<const char*, 8> x;
  std::array<const char*, 9> y;
};

// A row too many does not compile, but a row too few does and leaves a null name at the end, so
// change SCENARIO_COUNT together with this table.
constexpr std::array<Scenario, kScenarioCount> kScenarios{{
    {"svc_arm_from_svc", {}, {}},
    {"svc_arm_from_system", {}, {}},
    {"svc_arm_from_user_ldm_return", {"usr_sp", "usr_lr"}, {}},
    {"svc_thumb_from_svc", {}, {}},
    {"svc_thumb_from_system", {}, {}},
    {"svc_thumb_from_user", {"usr_sp", "usr_lr"}, {}},
    {"undefined_arm", {}, {}},
    {"undefined_thumb16", {}, {}},
    {"undefined_thumb32", {}, {}},
    {"prefetch_abort_arm", {}, {}},
    {"prefetch_abort_thumb", {}, {}},
    {"data_abort_arm_load_subs_return", {}, {}},
    {"data_abort_thumb_store", {}, {}},
    {"irq_system_arm", {}, {}},
    {"irq_system_thumb", {}, {}},
    {"irq_it_block", {}, {"after_r4"}},
    {"svc_it_block", {}, {"after_r4"}},
    {"data_abort_it_block_retry", {}, {"after_r4"}},
    {"fiq_banked_registers",
     {"fiq_r8", "fiq_r9", "fiq_r10", "fiq_r11", "fiq_r12"},
     {"sys_r8", "sys_r9", "sys_r10", "sys_r11", "sys_r12"}},
    {"irq_nested_srs_rfe",
     {"outer_lr", "outer_spsr", "inner_lr", "inner_spsr", "outer_iar", "inner_iar", "outer_sys_sp",
      "inner_sys_sp"},
     {}},
    {"entry_bits_undefined_big_endian_flags", {}, {"cpsr_after_return"}},
    {"vectors_high_sctlr_v", {}, {}},
    {"vectors_vbar_again", {}, {"vbar"}},
    {"wfi_irq_masked_pending", {}, {"woke"}},
    {"vfp_across_svc",
     {"handler_fpscr", "handler_d0_lo", "handler_d0_hi", "handler_fpexc"},
     {"fpscr", "d0_lo", "d0_hi", "d3_lo", "d3_hi", "d16_lo", "d16_hi", "d31_lo", "d31_hi"}},
    {"irq_from_user_msr_unmask", {}, {}},
    {"undefined_vfp_disabled_arm", {}, {}},
    {"undefined_vfp_disabled_thumb", {}, {}},
    {"entry_in_thumb_sctlr_te", {}, {}},
    {"irq_raised_by_store_arm", {}, {}},
    {"irq_raised_by_store_thumb", {}, {}},
}};

// Indexed directly by the word offset, so the order must follow REC_RAN to REC_IAR.
constexpr std::array<const char*, REC_X0> kFixed{"ran", "entries", "vector", "cpsr", "spsr",
                                                 "lr",  "sp",      "fsr",    "far",  "iar"};

}  // namespace

Results parse_results(std::span<const std::uint8_t> bytes) {
  // 31 records of 128 bytes make 3968. The exact match also keeps the copies below inside the
  // span.
  if (bytes.size() != sizeof(Record) * kScenarioCount) {
    throw std::runtime_error("the results area has " + std::to_string(bytes.size()) +
                             " bytes, not " + std::to_string(sizeof(Record) * kScenarioCount));
  }
  Results out(kScenarioCount);
  for (int s = 0; s < kScenarioCount; ++s) {
    // The copy needs no alignment of the source bytes; it takes the words in the host's byte
    // order, so the host has to be little-endian as well.
    std::memcpy(out[s].data(), bytes.data() + s * sizeof(Record), sizeof(Record));
  }
  return out;
}

const char* scenario_name(int scenario) {
  return kScenarios.at(scenario).name;
}

// Splits the record by ranges: 0 to 9 fixed, 10 to 17 the handler's, 18 the CPSR, 19 to 22 r0 to
// r3, 23 to 31 the scenario's own. Word 21 is therefore "after_r2". Only the scenario is
// range-checked; the word must be below kRecordWords.
std::string field_name(int scenario, int word) {
  const Scenario& s = kScenarios.at(scenario);
  if (word < REC_X0) return kFixed[word];
  if (word < REC_AFTER_CPSR) {
    const char* n = s.x[word - REC_X0];
    return n ? n : "x" + std::to_string(word - REC_X0);
  }
  if (word == REC_AFTER_CPSR) return "after_cpsr";
  if (word < REC_Y0) return "after_r" + std::to_string(word - REC_A0);
  const char* n = s.y[word - REC_Y0];
  return n ? n : "y" + std::to_string(word - REC_Y0);
}

std::vector<Difference> differences(const Results& board, const Results& qemu) {
  std::vector<Difference> out;
  for (int s = 0; s < kScenarioCount; ++s) {
    for (int w = 0; w < kRecordWords; ++w) {
      // The checked access makes a result set with too few records throw instead of comparing as
      // equal.
      if (board.at(s)[w] != qemu.at(s)[w]) out.push_back({s, w, board[s][w], qemu[s][w]});
    }
  }
  return out;
}

// The first matching row wins, so a "*" row hides later rows of its scenario. The result points
// into the list itself, and callers compare these addresses to tell which rows were used.
const Expected* expected_for(int scenario, int word) {
  const std::string field = field_name(scenario, word);
  for (const Expected& e : expected_differences()) {
    if (std::string_view(e.scenario) == scenario_name(scenario) &&
        (field == e.field || std::string_view(e.field) == "*")) {
      return &e;
    }
  }
  return nullptr;
}

std::string describe(const Difference& d) {
  char values[64];
  std::snprintf(values, sizeof values, ": board 0x%08x, QEMU 0x%08x", d.board, d.qemu);
  return std::string(scenario_name(d.scenario)) + ": " + field_name(d.scenario, d.word) + values;
}

}  // namespace vxc5l::cpu_compare
