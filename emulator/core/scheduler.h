// Timed events of the models on the virtual clock. Plain data, so that a
// snapshot copies it: devices are named by their index on the board.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/device.h"

namespace vxc5l {

struct Event {
  Picos when;
  std::uint64_t order;  // insertion order: equal times fire first-come
  std::size_t device;
  int tag;
};

class Scheduler {
 public:
  // Replaces that device's event of the same tag.
  void schedule(std::size_t device, int tag, Picos when);
  void cancel(std::size_t device, int tag);
  bool scheduled(std::size_t device, int tag) const;
  std::optional<Picos> next_time() const;
  // Removes and returns the earliest event due at `now` or before.
  std::optional<Event> pop_due(Picos now);
  void clear() { events_.clear(); }

  const std::vector<Event>& events() const { return events_; }
  void set_events(std::vector<Event> events, std::uint64_t next_order);
  std::uint64_t next_order() const { return next_order_; }

 private:
  std::vector<Event> events_;  // few: a linear scan beats any heap here
  std::uint64_t next_order_ = 0;
};

}  // namespace vxc5l
