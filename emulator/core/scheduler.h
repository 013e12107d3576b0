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
  bool quiet = false;  // need not stop the core (DeviceContext::schedule_quiet)
};

class Scheduler {
 public:
  // Replaces that device's event of the same tag.
  void schedule(std::size_t device, int tag, Picos when, bool quiet = false);
  void cancel(std::size_t device, int tag);
  bool scheduled(std::size_t device, int tag) const;
  std::optional<Picos> next_time() const;
  // The earliest event that is not quiet: where the core has to stop.
  std::optional<Picos> next_stop_time() const;
  // Removes and returns the earliest event due at `now` or before.
  std::optional<Event> pop_due(Picos now);
  // The same among one device's quiet events (`device`), or among all quiet
  // events (SIZE_MAX).
  std::optional<Event> pop_quiet_due(Picos now, std::size_t device);
  bool has_quiet() const { return quiet_ > 0; }
  // Whether any quiet event is due at `now` or before.
  bool quiet_due(Picos now) const {
    if (quiet_ == 0) return false;
    for (const Event& e : events_) {
      if (e.quiet && e.when <= now) return true;
    }
    return false;
  }
  void clear() {
    events_.clear();
    quiet_ = 0;
  }

  const std::vector<Event>& events() const { return events_; }
  void set_events(std::vector<Event> events, std::uint64_t next_order);
  std::uint64_t next_order() const { return next_order_; }

 private:
  std::vector<Event> events_;  // few: a linear scan beats any heap here
  std::uint64_t next_order_ = 0;
  std::size_t quiet_ = 0;      // of events_
};

}  // namespace vxc5l
