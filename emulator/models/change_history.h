// A bounded record of changes, oldest first, that is cheap to copy: what is
// recorded is kept in full chunks that copies share (a snapshot of the board
// holds the same ones as the board), and only the chunk being filled is a
// copy's own. The oldest changes go first once the record holds `limit`.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace vxc5l {

template <typename Change>
class ChangeHistory {
 public:
  explicit ChangeHistory(std::size_t limit) : limit_(limit) {}

  void push(const Change& change) {
    tail_.push_back(change);
    ++size_;
    if (tail_.size() == kChunk) {
      full_.push_back(std::make_shared<const std::vector<Change>>(std::move(tail_)));
      tail_ = {};
    }
    while (size_ > limit_) drop_oldest();
  }

  std::vector<Change> all() const {
    std::vector<Change> out;
    out.reserve(size_);
    std::size_t skip = skip_;
    for (const auto& chunk : full_) {
      out.insert(out.end(), chunk->begin() + static_cast<std::ptrdiff_t>(skip), chunk->end());
      skip = 0;
    }
    out.insert(out.end(), tail_.begin() + static_cast<std::ptrdiff_t>(skip), tail_.end());
    return out;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    full_.clear();
    tail_.clear();
    skip_ = 0;
    size_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = 256;

  // `skip_` counts the dropped changes at the front of the oldest chunk (of
  // the tail while there is no full chunk).
  void drop_oldest() {
    --size_;
    ++skip_;
    const std::size_t first = full_.empty() ? tail_.size() : full_.front()->size();
    if (skip_ < first) return;
    if (full_.empty()) {
      tail_.clear();
    } else {
      full_.pop_front();
    }
    skip_ = 0;
  }

  std::size_t limit_;
  std::deque<std::shared_ptr<const std::vector<Change>>> full_;
  std::vector<Change> tail_;
  std::size_t skip_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vxc5l
