// The snapshot store holds its limit by what the snapshots take of host
// memory: the RAM pages the board had written, not the whole RAM. Within the
// limit everything stays; past it, the snapshots in between are thinned out
// and the oldest and newest stay.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/board.h"
#include "replay/snapshot_store.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

constexpr std::size_t kKiB = 1024;

// Writes `pages` pages of RAM from page `first` of a stretch nothing else uses.
void write_pages(Board& board, unsigned first, unsigned pages) {
  const std::vector<std::uint8_t> bytes(4096, 0x5A);
  for (unsigned i = 0; i < pages; ++i)
    board.write_physical(0x20200000u + (first + i) * 4096u, bytes);
}

TEST(SnapshotStore, CountsThePagesTheBoardWroteAndThinsByThem) {
  Board board;
  board.load_elf(assemble(".arm\nloop: add r0, r0, #1\n  b loop\n"));
  board.power_on();
  board.run_for(kMillisecond);
  const std::size_t base = Board::host_bytes(*board.snapshot());
  // A booted image's few pages, not the 10 MiB of RAM.
  EXPECT_LT(base, 512 * kKiB);
  write_pages(board, 0, 64);
  const std::size_t more = Board::host_bytes(*board.snapshot());
  EXPECT_GE(more, base + 64 * 4096);
  EXPECT_LT(more, base + 80 * 4096);

  SnapshotStore store(20 * more);
  for (int i = 0; i < 10; ++i) {
    board.run_for(kMillisecond);
    store.add(board);
  }
  EXPECT_EQ(store.entries().size(), 10u) << "ten fit in twenty snapshots' room";
  std::size_t sum = 0;
  for (const auto& e : store.entries()) sum += Board::host_bytes(*e.snap);
  EXPECT_EQ(store.bytes(), sum);

  // Each from now on writes 64 pages more than the one before it.
  const Picos first = store.entries().front().time;
  for (unsigned i = 1; i <= 10; ++i) {
    write_pages(board, 64 * i, 64);
    board.run_for(kMillisecond);
    store.add(board);
    EXPECT_LE(store.bytes(), store.limit());
  }
  EXPECT_LT(store.entries().size(), 20u);
  EXPECT_EQ(store.entries().front().time, first) << "the oldest stays";
  EXPECT_EQ(store.entries().back().time, board.now()) << "the newest stays";
  sum = 0;
  for (const auto& e : store.entries()) sum += Board::host_bytes(*e.snap);
  EXPECT_EQ(store.bytes(), sum);

  // Dropping the later history gives its room back.
  store.drop_after(store.entries().front().icount);
  EXPECT_EQ(store.entries().size(), 1u);
  EXPECT_EQ(store.bytes(), Board::host_bytes(*store.entries().front().snap));
  store.clear();
  EXPECT_EQ(store.bytes(), 0u);
}

}  // namespace
}  // namespace vxc5l
