// The board's instrumentation for fuzzing and coverage: the partial restore,
// the write guard, the edge counters and the block recorder, on the real image.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/coverage.h"
#include "core/cpu.h"
#include "core/write_guard.h"
#include "models/scif2.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

// The RAM regions the firmware writes once it runs.
std::vector<Board::RamRange> writable_regions(const Board& b) {
  std::vector<Board::RamRange> out;
  const auto add = [&](const std::string& name, bool zero) {
    const std::string stem = "Image$$" + name + (zero ? "$$ZI$$" : "$$");
    const std::uint32_t base = b.symbol_or_throw(stem + "Base");
    out.push_back({base, b.symbol_or_throw(stem + "Limit") - base});
  };
  for (const char* n : {"DATA_HANDLER_JMPTBL", "DATA_RESET", "DATA"}) add(n, false);
  for (const char* n : {"BSS_RESET", "ARM_LIB_HEAP", "BSS", "ARM_LIB_STACK", "IRQ_STACK",
                        "FIQ_STACK", "SVC_STACK", "ABT_STACK"}) {
    add(n, true);
  }
  return out;
}

class Instrumented : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(firmware_elf())) GTEST_SKIP() << "no firmware image";
    board_ = make_firmware_board();
    ASSERT_EQ(board_->run_until_input_wait(5 * kSecond).reason, StopReason::kWaitingForInput);
    at_prompt_ = board_->snapshot();
    board_->device<Scif2Model>().add_transmit_observer(
        [this](std::uint8_t b) { output_ += static_cast<char>(b); });
  }

  // Types `line` and Enter; what the firmware sent until it waits again.
  std::string type(const std::string& line) {
    Scif2Model& serial = board_->device<Scif2Model>();
    output_.clear();
    serial.host_write(line + "\r");
    EXPECT_EQ(board_->run_until_input_wait(5 * kSecond).reason, StopReason::kWaitingForInput);
    return output_;
  }

  std::unique_ptr<Board> board_;
  std::shared_ptr<const Board::Snapshot> at_prompt_;
  std::string output_;
};

TEST_F(Instrumented, PartialRestoreOfTheRegionsIsAsGoodAsAFullOne) {
  const auto ranges = writable_regions(*board_);
  const auto before = board_->ram_buffer();
  const std::vector<std::uint8_t> ram(before.begin(), before.end());
  const std::string first = type("rtc") + type("3") + type("help");
  board_->restore_partial(*at_prompt_, ranges);
  const auto after = board_->ram_buffer();
  EXPECT_TRUE(std::equal(after.begin(), after.end(), ram.begin())) << "RAM differs";
  // The same input gives the same session again.
  EXPECT_EQ(type("rtc") + type("3") + type("help"), first);
  EXPECT_THROW(board_->restore_partial(*at_prompt_, std::vector<Board::RamRange>{{0x1000, 16}}),
               std::out_of_range);
}

// Pages of the regions that still held the untouched fill at the snapshot are
// skipped only while they still do: once written they are compared as well.
TEST_F(Instrumented, PartialRestoreUndoesWritesToPagesThatHeldTheFill) {
  const auto ranges = writable_regions(*board_);
  const auto before = board_->ram_buffer();
  const std::vector<std::uint8_t> ram(before.begin(), before.end());
  const std::uint32_t heap = board_->symbol_or_throw("Image$$ARM_LIB_HEAP$$ZI$$Base");
  const std::uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
  for (std::uint32_t at : {heap + 0x10000,       // inside a page
                           heap + 0x21000 - 2,   // across two pages
                           heap + 0x7FFFC}) {    // the region's last word
    board_->write_physical(at, bytes);
  }
  board_->restore_partial(*at_prompt_, ranges);
  const auto after = board_->ram_buffer();
  EXPECT_TRUE(std::equal(after.begin(), after.end(), ram.begin())) << "RAM differs";
}

// The engine's TLB outlives a partial restore only where it still holds: a
// translation table entry put back must not leave the address translated as
// the run before had it.
TEST_F(Instrumented, PartialRestoreForgetsTranslationsOfATableItPutsBack) {
  const std::uint32_t table = board_->ttbr0() & ~0x3FFFu;
  ASSERT_EQ(board_->ttbcr() & 7, 0u);
  ASSERT_TRUE(board_->memory_map().in_ram(table)) << "the test needs the table in RAM";
  const auto entry = [&](std::uint32_t section) { return table + section * 4; };
  const std::uint32_t data = board_->symbol_or_throw("Image$$DATA$$Base");
  const std::uint32_t ram_entry = board_->read_physical(entry(data >> 20), 4)[0] |
                                  board_->read_physical(entry(data >> 20), 4)[1] << 8 |
                                  board_->read_physical(entry(data >> 20), 4)[2] << 16 |
                                  board_->read_physical(entry(data >> 20), 4)[3] << 24;
  ASSERT_EQ(ram_entry & 3, 2u) << "the data's section is a section entry";
  // VA 0x30000000 onto the data's megabyte, as the run before left it.
  constexpr std::uint32_t kSection = 0x300;
  const std::uint32_t moved = (ram_entry & 0x000FFFFFu) | (data & 0xFFF00000u);
  auto ranges = writable_regions(*board_);
  ranges.push_back({entry(kSection) & ~0xFFFu, 0x1000});
  const std::uint32_t scratch = board_->scratch_address();
  const std::uint32_t va = 0x30000000u | (data & 0x000FFFFFu);
  const auto read_through = [&] {
    board_->write32(scratch, 0);
    const auto r = board_->call("memcpy", {scratch, va, 4});
    return std::pair{r.returned(), r.returned() ? board_->read32(scratch) : 0u};
  };
  const auto remap = [&] {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(moved), static_cast<std::uint8_t>(moved >> 8),
                                  static_cast<std::uint8_t>(moved >> 16),
                                  static_cast<std::uint8_t>(moved >> 24)};
    board_->write_physical(entry(kSection), bytes);
  };
  remap();
  const auto mapped = read_through();
  ASSERT_TRUE(mapped.first) << "the moved section reads";
  EXPECT_EQ(mapped.second, board_->read32(data));
  board_->restore_partial(*at_prompt_, ranges);
  const auto partial = read_through();
  board_->restore(*at_prompt_);
  const auto full = read_through();
  EXPECT_EQ(partial, full) << "the partial restore kept the moved section's translation";
  EXPECT_NE(partial, mapped);
}

TEST_F(Instrumented, WriteGuardFindsTheFirmwaresStoresOutsideItsRegions) {
  const auto ranges = writable_regions(*board_);
  const WriteGuard guard(*board_, ranges);
  EXPECT_FALSE(guard.check()) << "a plain session writes nothing outside";
  type("rtc");
  type("help");
  EXPECT_FALSE(guard.check());

  const std::uint32_t bss_end = board_->symbol_or_throw("Image$$BSS$$ZI$$Limit");
  const std::uint32_t heap = board_->symbol_or_throw("Image$$ARM_LIB_HEAP$$ZI$$Base");
  struct Case {
    const char* what;
    std::uint32_t addr;
    bool found;
  };
  const Case cases[] = {
      {"a guard area", 0x20600000, true},
      {"the gap after BSS on its last page", bss_end + 4, true},
      {"the translation table", board_->symbol_or_throw("Image$$TTB$$ZI$$Base") + 64, true},
      {"the heap, a region", heap + 0x100, false},
  };
  for (const Case& c : cases) {
    board_->restore(*at_prompt_);
    // A store by the core itself (memset), past any host-side bookkeeping.
    const auto r = board_->call("memset", {c.addr, 0x5A, 8});
    ASSERT_TRUE(r.returned()) << c.what << ": " << r.run.message;
    const auto hit = guard.check();
    EXPECT_EQ(hit.has_value(), c.found) << c.what;
    if (hit && c.found) {
      EXPECT_EQ(hit->addr, c.addr) << c.what;
      EXPECT_EQ(hit->after, 0x5A) << c.what;
    }
  }
}

TEST_F(Instrumented, EdgeCountersFollowTheFirmwaresCode) {
  std::array<std::uint8_t, 4096> counters{};
  EdgeCounters edges(*board_, counters);
  edges.watch(0, board_->symbol_or_throw("Sample_Help"));
  const auto session = [&](const std::string& line) {
    board_->restore(*at_prompt_);
    counters.fill(0);
    edges.start_path();
    type(line);
    return std::vector<std::uint8_t>(counters.begin(), counters.end());
  };
  const auto help = session("help");
  EXPECT_TRUE(edges.reached(0));
  EXPECT_EQ(session("help"), help) << "the same input counts the same edges";
  const auto other = session("nonsense");
  EXPECT_FALSE(edges.reached(0));
  EXPECT_NE(other, help);
  EXPECT_GT(std::count_if(help.begin(), help.end(), [](std::uint8_t c) { return c != 0; }), 20);
  std::vector<std::uint8_t> odd(100);
  EXPECT_THROW(EdgeCounters(*board_, odd), std::invalid_argument);
}

// A watch set once the core knows the watched block (it ran before) still
// sees it: the core's hook leaves watched blocks to the observer's call.
TEST_F(Instrumented, EdgeCountersWatchABlockThatRanBefore) {
  std::array<std::uint8_t, 4096> counters{};
  EdgeCounters edges(*board_, counters);
  const auto session = [&](const std::string& line) {
    board_->restore(*at_prompt_);
    edges.start_path();
    type(line);
  };
  session("help");
  edges.watch(1, board_->symbol_or_throw("Sample_Help"));
  session("help");
  EXPECT_TRUE(edges.reached(1));
  EXPECT_FALSE(edges.reached(0));
  session("nonsense");
  EXPECT_FALSE(edges.reached(1));
}

// The blocks an observer sees, in order.
struct SeenBlocks {
  std::vector<std::uint32_t> starts;
  static void note(void* self, std::uint32_t addr) {
    static_cast<SeenBlocks*>(self)->starts.push_back(addr);
  }
};

// An observer compiled into the core's hook sees the blocks the called one
// sees, and the run counts the same instructions and ends at the same time.
TEST_F(Instrumented, ObserverInTheHookSeesWhatACalledOneSees) {
  const auto session = [&](bool inlined) {
    SeenBlocks seen;
    board_->restore(*at_prompt_);
    EXPECT_TRUE(board_->set_block_observer(
        &SeenBlocks::note, &seen, inlined ? &Cpu::on_block_observing<&SeenBlocks::note> : nullptr));
    const std::string out = type("rtc\r3");
    const auto result = std::make_tuple(seen.starts, out, board_->instructions(), board_->now());
    board_->set_block_observer(nullptr, nullptr);
    return result;
  };
  const auto called = session(false);
  EXPECT_GT(std::get<0>(called).size(), 1000u);
  EXPECT_EQ(session(true), called);
}

TEST_F(Instrumented, CoverageRecorderWritesTheBlocksItSaw) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vxc5l-blocks-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(path);
  {
    CoverageRecorder recorder(board_->engine(), path.string());
    type("help");
  }
  std::ifstream in(path);
  std::string line;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
  while (std::getline(in, line)) {
    unsigned addr = 0, size = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "0x%x %u", &addr, &size), 2) << line;
    blocks.emplace_back(addr, size);
  }
  std::filesystem::remove(path);
  const std::uint32_t help = board_->symbol_or_throw("Sample_Help") & ~1u;
  const std::uint32_t bss = board_->symbol_or_throw("Image$$BSS$$ZI$$Base");
  EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [&](auto b) { return b.first == help; }));
  EXPECT_TRUE(std::none_of(blocks.begin(), blocks.end(),
                           [&](auto b) { return b.first >= bss && b.first < bss + 0x1000; }))
      << "no block starts in data";
}

}  // namespace
}  // namespace vxc5l
