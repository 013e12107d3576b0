// The board's exception entry and return against QEMU's: the same scenario
// program on both machines, every record compared word by word.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "cpu_compare/machines.h"
#include "cpu_compare/records.h"

namespace vxc5l::cpu_compare {
namespace {

class CpuCompare : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    board_ = run_on_board(board_program());
    qemu_ = run_on_qemu(qemu_program());
  }
  static Results board_;
  static Results qemu_;
};
Results CpuCompare::board_;
Results CpuCompare::qemu_;

TEST_F(CpuCompare, EveryScenarioRunsToItsEndOnBothMachines) {
  for (int s = 0; s < kScenarioCount; ++s) {
    EXPECT_EQ(board_[s][REC_RAN], 1u) << scenario_name(s) << " on the board";
    EXPECT_EQ(qemu_[s][REC_RAN], 1u) << scenario_name(s) << " on QEMU";
    EXPECT_GE(qemu_[s][REC_ENTRIES], 1u) << scenario_name(s) << " took no exception on QEMU";
  }
}

// The closing table: every scenario agrees, or its differing fields are
// listed with their reason; anything else fails, named by scenario and field.
TEST_F(CpuCompare, BoardAgreesWithQemuInEveryScenario) {
  std::set<const Expected*> seen;
  std::vector<std::vector<const Expected*>> listed(kScenarioCount);
  std::vector<std::string> unexplained(kScenarioCount);
  for (const Difference& d : differences(board_, qemu_)) {
    if (const Expected* e = expected_for(d.scenario, d.word)) {
      seen.insert(e);
      listed[d.scenario].push_back(e);
    } else {
      unexplained[d.scenario] += " " + field_name(d.scenario, d.word);
      ADD_FAILURE() << describe(d);
    }
  }
  std::string table;
  for (int s = 0; s < kScenarioCount; ++s) {
    table += std::string("  ") + scenario_name(s) + ": ";
    if (!unexplained[s].empty()) table += "DIFFERS in" + unexplained[s] + "; ";
    if (listed[s].empty() && unexplained[s].empty()) table += "agrees";
    // Fields that share a reason are named together, the reason once.
    std::set<std::string> reasons_done;
    for (const Expected* e : listed[s]) {
      if (!reasons_done.insert(e->reason).second) continue;
      std::string fields;
      for (const Expected* f : listed[s]) {
        if (std::string(f->reason) == e->reason && fields.find(f->field) == std::string::npos) {
          fields += (fields.empty() ? "" : ", ") + std::string(f->field);
        }
      }
      table += "listed, " + fields + (e->why == Why::kDesign ? " (by design: " : " (board gap: ") +
               e->reason + "); ";
    }
    table += "\n";
  }
  std::printf("%s", table.c_str());
  // A listed difference that no longer shows would hide the next fault there.
  for (const Expected& e : expected_differences()) {
    EXPECT_TRUE(seen.count(&e)) << "the listed difference " << e.scenario << ": " << e.field
                                << " no longer shows: take it out of expected_differences.cpp";
  }
}

TEST(CpuCompareList, EveryListedDifferenceNamesAScenarioAndAField) {
  for (const Expected& e : expected_differences()) {
    bool found = false;
    for (int s = 0; s < kScenarioCount && !found; ++s) {
      for (int w = 0; w < kRecordWords && !found; ++w) {
        found = expected_for(s, w) == &e;
      }
    }
    EXPECT_TRUE(found) << e.scenario << ": " << e.field;
    EXPECT_NE(std::string(e.reason), "") << e.scenario << ": " << e.field;
  }
}

}  // namespace
}  // namespace vxc5l::cpu_compare
