// Snapshots of the board along its history, for going back: taken at
// intervals of virtual time, held within a limit in MiB. When a new one would
// pass the limit, old ones are thinned out: the one whose neighbours are
// closest goes, so the store keeps the recent past densely and the distant
// past sparsely. The oldest and the newest always stay, and so do named
// checkpoints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"

namespace vxc5l {

class SnapshotStore {
 public:
  struct Entry {
    Picos time = 0;
    std::uint64_t icount = 0;
    std::shared_ptr<const Board::Snapshot> snap;
  };

  explicit SnapshotStore(std::size_t limit_bytes) : limit_(limit_bytes) {}

  // The board's state now, after any stored one (the history goes forward).
  void add(const Board& board);
  // The board's state now, at a point of the history between stored ones (a
  // snapshot taken on the way back); nothing after it is dropped. False when
  // one is stored at that instruction count already.
  bool insert(const Board& board);
  // Drops everything after `icount` (the history took another way).
  void drop_after(std::uint64_t icount);
  void clear();
  // The latest snapshot taken at or before `icount`; nullptr when none is.
  const Entry* at_or_before(std::uint64_t icount) const;
  // The latest one strictly before `icount`.
  const Entry* before(std::uint64_t icount) const;
  const std::vector<Entry>& entries() const { return entries_; }

  void set_checkpoint(const std::string& name, const Board& board);
  const Entry* checkpoint(const std::string& name) const;
  const std::map<std::string, Entry>& checkpoints() const { return checkpoints_; }

  // What the snapshots held take of host memory (see Board::host_bytes()).
  std::size_t bytes() const { return bytes_; }
  std::size_t peak_bytes() const { return peak_; }
  std::size_t limit() const { return limit_; }
  void set_limit(std::size_t bytes);

 private:
  void thin();
  void kept(const Entry& e);  // counts one just stored, then thins

  std::size_t limit_;
  std::size_t bytes_ = 0;
  std::size_t peak_ = 0;
  std::vector<Entry> entries_;  // by icount
  std::map<std::string, Entry> checkpoints_;
};

}  // namespace vxc5l
