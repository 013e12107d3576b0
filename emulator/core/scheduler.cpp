/*
 * Keeps an unsorted list of timed events and hands them out by time, then by insertion order.
 * Beside the list it holds the number of quiet events and the earliest time of each kind, so that
 * asking for the next time needs no scan. A new event can only lower one of those times; replacing
 * or removing one calls for a rescan.
 */
#include "core/scheduler.h"

#include <algorithm>
#include <cstdint>

namespace vxc5l {
namespace {

bool earlier(const Event& a, const Event& b) {
  return a.when != b.when ? a.when < b.when : a.order < b.order;
}

}  // namespace

// Where the events sit in the list does not matter (time and order decide),
// so an event that comes again takes its old place, and one taken out leaves
// the last in its place.
void Scheduler::schedule(std::size_t device, int tag, Picos when, bool quiet) {
  // A replaced event also gets a fresh order, so it goes behind others already set for the same
  // time.
  const Event e{when, next_order_++, device, tag, quiet};
  if (quiet) ++quiet_;
  for (Event& old : events_) {
    if (old.device != device || old.tag != tag) continue;
    if (old.quiet) --quiet_;
    old = e;
    return update_next();
  }
  events_.push_back(e);
  Picos& next = quiet ? next_quiet_ : next_stop_;
  if (when < next) next = when;
}

void Scheduler::cancel(std::size_t device, int tag) {
  if (remove(device, tag)) update_next();
}

// A device has at most one event of each tag.
bool Scheduler::remove(std::size_t device, int tag) {
  for (Event& e : events_) {
    if (e.device != device || e.tag != tag) continue;
    // Counted before take_out, which overwrites e with the last event.
    if (e.quiet) --quiet_;
    take_out(e);
    return true;
  }
  return false;
}

void Scheduler::take_out(Event& e) {
  if (&e != &events_.back()) e = events_.back();
  events_.pop_back();
}

void Scheduler::update_next() {
  next_quiet_ = next_stop_ = kNoTime;
  for (const Event& e : events_) {
    if (e.quiet) {
      if (e.when < next_quiet_) next_quiet_ = e.when;
    } else if (e.when < next_stop_) {
      next_stop_ = e.when;
    }
  }
}

bool Scheduler::scheduled(std::size_t device, int tag) const {
  return std::any_of(events_.begin(), events_.end(),
                     [&](const Event& e) { return e.device == device && e.tag == tag; });
}

// Takes quiet events and others alike. The event is copied before take_out reuses its slot.
std::optional<Event> Scheduler::pop_due(Picos now) {
  const auto next = next_time();
  if (!next || *next > now) return std::nullopt;
  auto it = std::min_element(events_.begin(), events_.end(), earlier);
  Event e = *it;
  take_out(*it);
  if (e.quiet) --quiet_;
  update_next();
  return e;
}

std::optional<Event> Scheduler::pop_quiet_due(Picos now, std::size_t device) {
  // This test covers the quiet events of all devices, so the scan for a single device can still
  // come up empty.
  if (!quiet_due(now)) return std::nullopt;
  auto best = events_.end();
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (!it->quiet || it->when > now || (device != SIZE_MAX && it->device != device)) continue;
    if (best == events_.end() || earlier(*it, *best)) best = it;
  }
  if (best == events_.end()) return std::nullopt;
  Event e = *best;
  take_out(*best);
  --quiet_;
  update_next();
  return e;
}

// next_order has to be above the order of each event passed in, or a later event would win a tie
// against an older one.
void Scheduler::set_events(std::vector<Event> events, std::uint64_t next_order) {
  events_ = std::move(events);
  next_order_ = next_order;
  quiet_ = static_cast<std::size_t>(
      std::count_if(events_.begin(), events_.end(), [](const Event& e) { return e.quiet; }));
  update_next();
}

}  // namespace vxc5l
