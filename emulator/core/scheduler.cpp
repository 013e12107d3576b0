#include "core/scheduler.h"

#include <algorithm>
#include <cstdint>

namespace vxc5l {
namespace {

bool earlier(const Event& a, const Event& b) {
  return a.when != b.when ? a.when < b.when : a.order < b.order;
}

}  // namespace

void Scheduler::schedule(std::size_t device, int tag, Picos when, bool quiet) {
  remove(device, tag);
  events_.push_back({when, next_order_++, device, tag, quiet});
  if (quiet) ++quiet_;
  update_next();
}

void Scheduler::cancel(std::size_t device, int tag) {
  if (remove(device, tag)) update_next();
}

bool Scheduler::remove(std::size_t device, int tag) {
  return std::erase_if(events_, [&](const Event& e) {
           if (e.device != device || e.tag != tag) return false;
           if (e.quiet) --quiet_;
           return true;
         }) != 0;
}

void Scheduler::update_next() {
  bool quiet = false, stop = false;
  for (const Event& e : events_) {
    bool& seen = e.quiet ? quiet : stop;
    Picos& next = e.quiet ? next_quiet_ : next_stop_;
    if (!seen || e.when < next) next = e.when;
    seen = true;
  }
}

bool Scheduler::scheduled(std::size_t device, int tag) const {
  return std::any_of(events_.begin(), events_.end(),
                     [&](const Event& e) { return e.device == device && e.tag == tag; });
}

std::optional<Event> Scheduler::pop_due(Picos now) {
  const auto next = next_time();
  if (!next || *next > now) return std::nullopt;
  auto it = std::min_element(events_.begin(), events_.end(), earlier);
  Event e = *it;
  events_.erase(it);
  if (e.quiet) --quiet_;
  update_next();
  return e;
}

std::optional<Event> Scheduler::pop_quiet_due(Picos now, std::size_t device) {
  if (!quiet_due(now)) return std::nullopt;
  auto best = events_.end();
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (!it->quiet || it->when > now || (device != SIZE_MAX && it->device != device)) continue;
    if (best == events_.end() || earlier(*it, *best)) best = it;
  }
  if (best == events_.end()) return std::nullopt;
  Event e = *best;
  events_.erase(best);
  --quiet_;
  update_next();
  return e;
}

void Scheduler::set_events(std::vector<Event> events, std::uint64_t next_order) {
  events_ = std::move(events);
  next_order_ = next_order;
  quiet_ = static_cast<std::size_t>(
      std::count_if(events_.begin(), events_.end(), [](const Event& e) { return e.quiet; }));
  update_next();
}

}  // namespace vxc5l
