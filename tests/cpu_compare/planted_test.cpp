// A fault planted in a copy of the board's exception entry must make the
// comparison with QEMU fail at the scenario that shows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "cpu_compare/machines.h"
#include "cpu_compare/records.h"

namespace vxc5l {

extern const char* const kPlantMissing;

namespace {
enum class Plant { kNone, kThumbUndefinedLink, kSpsrWithoutIt };
Plant planted = Plant::kNone;
}  // namespace

std::uint32_t planted_thumb_undefined_skew() {
  return planted == Plant::kThumbUndefinedLink ? 2 : 0;
}

std::uint32_t planted_spsr(std::uint32_t spsr) {
  constexpr std::uint32_t kIt = (0x3Fu << 10) | (0x3u << 25);
  return planted == Plant::kSpsrWithoutIt ? spsr & ~kIt : spsr;
}

namespace cpu_compare {
namespace {

// The differences the list does not explain, as "field" names of the first
// scenario (in the order the program runs them) that has any.
struct FirstFailure {
  std::string scenario;
  std::set<std::string> fields;
};

FirstFailure first_failure(const Results& board, const Results& qemu) {
  FirstFailure out;
  int first = kScenarioCount;
  for (const Difference& d : differences(board, qemu)) {
    if (expected_for(d.scenario, d.word) || d.scenario > first) continue;
    if (d.scenario < first) out.fields.clear();
    first = d.scenario;
    out.scenario = scenario_name(d.scenario);
    out.fields.insert(field_name(d.scenario, d.word));
  }
  return out;
}

class PlantedFault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qemu_ = run_on_qemu(qemu_program()); }
  void SetUp() override { ASSERT_EQ(kPlantMissing, nullptr) << "cannot plant: " << kPlantMissing; }
  void TearDown() override { planted = Plant::kNone; }
  FirstFailure run_with(Plant plant) {
    planted = plant;
    return first_failure(run_on_board(board_program()), qemu_);
  }
  static Results qemu_;
};
Results PlantedFault::qemu_;

TEST_F(PlantedFault, WithoutAPlantTheCopyAgrees) {
  const FirstFailure f = run_with(Plant::kNone);
  EXPECT_EQ(f.scenario, "") << ::testing::PrintToString(f.fields);
}

// Returning past the next instruction also unbalances that scenario's stack,
// which later scenarios show; the comparison names the first one.
TEST_F(PlantedFault, AWrongThumbUndefinedReturnAddressFailsAtThatScenario) {
  const FirstFailure f = run_with(Plant::kThumbUndefinedLink);
  EXPECT_EQ(f.scenario, "undefined_thumb16");
  EXPECT_TRUE(f.fields.count("lr")) << ::testing::PrintToString(f.fields);
}

TEST_F(PlantedFault, ItBitsLostFromTheSpsrFailAtTheFirstItBlockScenario) {
  const FirstFailure f = run_with(Plant::kSpsrWithoutIt);
  EXPECT_EQ(f.scenario, "svc_it_block");
  // The SPSR as the handler saw it, and the block's remaining instructions
  // run unconditionally after the return.
  EXPECT_EQ(f.fields, (std::set<std::string>{"spsr", "after_r2", "after_r4", "after_cpsr"}));
}

}  // namespace
}  // namespace cpu_compare
}  // namespace vxc5l
