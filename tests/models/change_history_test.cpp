// The bounded change record against a plain deque, across its chunks: the
// same changes in the same order after any number of pushes, and a copy (as
// a snapshot holds) that goes its own way without touching the original.
#include "models/change_history.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <vector>

namespace vxc5l {
namespace {

std::vector<int> reference(const std::deque<int>& d) { return {d.begin(), d.end()}; }

TEST(ChangeHistory, KeepsTheNewestUpToItsLimitAcrossChunks) {
  // Limits below, at and above a chunk (256), pushes well past each.
  for (const std::size_t limit : {1u, 5u, 255u, 256u, 257u, 700u, 4096u}) {
    SCOPED_TRACE(limit);
    ChangeHistory<int> h(limit);
    std::deque<int> d;
    for (int i = 0; i < 3000; ++i) {
      h.push(i);
      d.push_back(i);
      if (d.size() > limit) d.pop_front();
      ASSERT_EQ(h.size(), d.size()) << i;
      if (i % 97 == 0 || i > 2990) {
        ASSERT_EQ(h.all(), reference(d)) << i;
      }
    }
    h.clear();
    EXPECT_TRUE(h.empty());
    EXPECT_TRUE(h.all().empty());
    h.push(7);
    EXPECT_EQ(h.all(), std::vector<int>{7});
  }
}

TEST(ChangeHistory, ACopyGoesItsOwnWay) {
  ChangeHistory<int> board(600);
  for (int i = 0; i < 1000; ++i) board.push(i);
  const std::vector<int> then = board.all();
  ChangeHistory<int> snapshot = board;
  for (int i = 1000; i < 1500; ++i) board.push(i);
  EXPECT_EQ(snapshot.all(), then) << "the copy changed with the original";
  board = snapshot;  // a restore
  EXPECT_EQ(board.all(), then);
  for (int i = 0; i < 300; ++i) snapshot.push(-i);
  EXPECT_EQ(board.all(), then) << "the original changed with the copy";
}

}  // namespace
}  // namespace vxc5l
