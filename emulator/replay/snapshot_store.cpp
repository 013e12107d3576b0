/*
 * Holds board snapshots in a vector ordered by instruction count and in a map by name, with one
 * byte total for both. Each stored snapshot goes through kept(), which adds its size and lets
 * thin() evict from the vector until the total fits. Named checkpoints count towards the total but
 * are not evicted, so they can crowd out the history.
 */
#include "replay/snapshot_store.h"

#include <algorithm>

namespace vxc5l {
namespace {

// An entry without a snapshot counts as 0, which lets set_checkpoint() subtract a freshly created
// slot.
std::size_t size_of(const SnapshotStore::Entry& e) {
  return e.snap ? Board::host_bytes(*e.snap) : 0;
}

}  // namespace

void SnapshotStore::kept(const Entry& e) {
  // The size is read before thin(), whose erase can invalidate `e`.
  bytes_ += size_of(e);
  thin();
  peak_ = std::max(peak_, bytes());
}

void SnapshotStore::add(const Board& board) {
  drop_after(board.instructions());
  // Equal counts with different times are both kept, so counts in the vector may repeat.
  if (!entries_.empty() && entries_.back().icount == board.instructions() &&
      entries_.back().time == board.now())
    return;
  entries_.push_back(Entry{board.now(), board.instructions(), board.snapshot()});
  kept(entries_.back());
}

bool SnapshotStore::insert(const Board& board) {
  const std::uint64_t icount = board.instructions();
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [icount](const Entry& e) { return e.icount >= icount; });
  if (at != entries_.end() && at->icount == icount) return false;
  kept(*entries_.insert(at, Entry{board.now(), icount, board.snapshot()}));
  return true;
}

void SnapshotStore::drop_after(std::uint64_t icount) {
  while (!entries_.empty() && entries_.back().icount > icount) {
    bytes_ -= size_of(entries_.back());
    entries_.pop_back();
  }
}

void SnapshotStore::clear() {
  entries_.clear();
  // The peak and the limit survive a clear.
  checkpoints_.clear();
  bytes_ = 0;
}

const SnapshotStore::Entry* SnapshotStore::at_or_before(std::uint64_t icount) const {
  const Entry* found = nullptr;
  for (const Entry& e : entries_) {
    if (e.icount > icount) break;
    found = &e;
  }
  return found;
}

const SnapshotStore::Entry* SnapshotStore::before(std::uint64_t icount) const {
  const Entry* found = nullptr;
  for (const Entry& e : entries_) {
    if (e.icount >= icount) break;
    found = &e;
  }
  return found;
}

void SnapshotStore::set_checkpoint(const std::string& name, const Board& board) {
  Entry& e = checkpoints_[name];
  bytes_ -= size_of(e);
  e = Entry{board.now(), board.instructions(), board.snapshot()};
  kept(e);
}

const SnapshotStore::Entry* SnapshotStore::checkpoint(const std::string& name) const {
  auto it = checkpoints_.find(name);
  return it == checkpoints_.end() ? nullptr : &it->second;
}

void SnapshotStore::set_limit(std::size_t bytes) {
  limit_ = bytes;
  thin();
}

void SnapshotStore::thin() {
  // With two entries left the loop stops, even if the total is still above the limit.
  while (bytes() > limit_ && entries_.size() > 2) {
    // The one whose removal leaves the smallest gap; the older on a tie.
    std::size_t victim = 1;
    // For times 0, 40, 50, 60 the gaps are 50 and 20, so the entry at 50 goes.
    Picos best = entries_[2].time - entries_[0].time;
    for (std::size_t i = 2; i + 1 < entries_.size(); ++i) {
      const Picos gap = entries_[i + 1].time - entries_[i - 1].time;
      if (gap < best) {
        best = gap;
        victim = i;
      }
    }
    bytes_ -= size_of(entries_[victim]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(victim));
  }
}

}  // namespace vxc5l
