// The input journal on the real image: what a live run took is taken again at
// the same points by a replay and after going back to a snapshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "models/rtc.h"
#include "models/scif2.h"
#include "replay/input_journal.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::HasSubstr;

struct JournalBoard {
  std::unique_ptr<Board> board;
  InputJournal* journal = nullptr;
  std::vector<JournalEntry> fresh;
  std::vector<std::uint64_t> diverged;
  std::string sent;

  JournalBoard() {
    board = make_firmware_board(BoardOptions{ClockMode::kVirtual, true, true});
    board->device<RtcModel>().set_power_on_state({2014, 12, 31, 3, 6, 59, 0}, true);
    auto j = std::make_unique<InputJournal>(*board);
    journal = j.get();
    board->add_device(std::move(j));
    journal->set_taken_observer([this](const JournalEntry& e, bool is_fresh) {
      if (is_fresh) fresh.push_back(e);
    });
    journal->set_divergence_handler(
        [this](const JournalEntry&, std::uint64_t count) { diverged.push_back(count); });
    // The whole output of these short runs, as the line sends it.
    board->device<Scif2Model>().add_transmit_observer(
        [this](std::uint8_t c) { sent.push_back(static_cast<char>(c)); });
    board->power_on();
  }
  void type(std::string text) {
    JournalEntry e;
    e.bytes = std::move(text);
    journal->submit(std::move(e));
  }
  void type_error(RxError kind) {
    JournalEntry e;
    e.kind = JournalKind::kLineError;
    e.error = kind;
    journal->submit(std::move(e));
  }
  std::string output() const { return sent; }
};

std::vector<std::string> trace_lines(const Board& b) {
  std::vector<std::string> lines;
  for (const TraceEntry& e : b.trace()) {
    char text[96];
    std::snprintf(text, sizeof text, "%llu %08x %c%u %08x %08x",
                  static_cast<unsigned long long>(e.time), e.pc, e.kind == AccessKind::kRead ? 'R' : 'W',
                  e.width, e.addr, e.value);
    lines.emplace_back(text);
  }
  return lines;
}

// A session with input at a prompt, input typed while the board prints, and
// a reception error that halts it; then the same from the journal alone.
TEST(ReplayJournal, ARecordedSessionRunsAgainAccessForAccess) {
  JournalBoard live;
  ASSERT_EQ(live.board->run_until_input_wait(kSecond).reason, StopReason::kWaitingForInput);
  live.type("rtc\r");
  live.board->run_for(3 * kMillisecond);  // in the middle of the RTC menu's banner
  live.type("3\r");
  live.board->run_for(200 * kMillisecond);
  live.type("x");
  live.board->run_for(700 * kMillisecond);
  live.type_error(RxError::kFraming);  // seen with the next character
  live.board->run_for(300 * kMillisecond);
  live.type("y");
  live.board->run_for(kSecond);
  // In its loop, with the heartbeat going on (it may be in the timer's handler).
  const RunResult end =
      live.board->run_until([&] { return live.board->halted().has_value(); }, 10 * kMillisecond);
  ASSERT_EQ(end.reason, StopReason::kCondition) << live.output();
  EXPECT_THAT(live.output(), HasSubstr("Wed. Dec. 31, 2014 at 06:59:0"));
  EXPECT_THAT(live.output(), HasSubstr("error: gets error"));
  ASSERT_EQ(live.fresh.size(), 5u);
  EXPECT_GT(live.fresh[1].icount, live.fresh[0].icount);

  JournalBoard replay;
  replay.journal->load(live.fresh);
  const RunResult again = replay.board->run_for(end.time);
  EXPECT_EQ(again.time, end.time);
  EXPECT_TRUE(replay.board->halted().has_value());
  EXPECT_EQ(replay.board->instructions(), live.board->instructions());
  EXPECT_EQ(replay.output(), live.output());
  EXPECT_EQ(trace_lines(*replay.board), trace_lines(*live.board));
  EXPECT_TRUE(replay.diverged.empty());
  EXPECT_TRUE(replay.fresh.empty());
}

// Going back to a snapshot and running forward takes the same inputs again,
// and the board does the same; live input waits for the present.
TEST(ReplayJournal, ASnapshotTakesTheJournalBackWithTheBoard) {
  JournalBoard b;
  ASSERT_EQ(b.board->run_until_input_wait(kSecond).reason, StopReason::kWaitingForInput);
  const auto before = b.board->snapshot();
  const std::size_t out_before = b.output().size();
  b.board->clear_trace();
  b.type("help\r");
  b.board->run_for(100 * kMillisecond);
  const std::string first = b.output().substr(out_before);
  const auto first_trace = trace_lines(*b.board);
  const Picos present = b.board->now();
  ASSERT_THAT(first, HasSubstr("help"));

  b.board->restore(*before);
  b.journal->restored();
  const std::size_t again_from = b.sent.size();
  EXPECT_EQ(b.journal->taken(), 0u);
  b.board->run_for((present - b.board->now()) / 2);
  b.journal->hold_live_until(present);
  b.type("rtc\r");  // typed while in the past: not taken before the present
  b.board->run_for(present - b.board->now());
  EXPECT_EQ(b.sent.substr(again_from), first);
  EXPECT_EQ(trace_lines(*b.board), first_trace);
  ASSERT_EQ(b.fresh.size(), 2u);
  EXPECT_EQ(b.fresh[1].time, present);
  b.board->run_for(100 * kMillisecond);
  EXPECT_THAT(b.output(), HasSubstr("RTC SAMPLE> "));
}

TEST(ReplayJournal, AnInputAtAnotherCountIsReported) {
  JournalBoard b;
  ASSERT_EQ(b.board->run_until_input_wait(kSecond).reason, StopReason::kWaitingForInput);
  JournalEntry e;
  e.bytes = "help\r";
  e.time = b.board->now() + kMillisecond;
  e.icount = 12345;  // not where the board is then
  b.journal->load({e});
  b.board->run_for(10 * kMillisecond);
  ASSERT_EQ(b.diverged.size(), 1u);
  EXPECT_NE(b.diverged[0], 12345u);
  EXPECT_THAT(b.output(), HasSubstr("help"));  // taken all the same, at its time
}

}  // namespace
}  // namespace vxc5l
