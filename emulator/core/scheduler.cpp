#include "core/scheduler.h"

#include <algorithm>

namespace vxc5l {
namespace {

bool earlier(const Event& a, const Event& b) {
  return a.when != b.when ? a.when < b.when : a.order < b.order;
}

}  // namespace

void Scheduler::schedule(std::size_t device, int tag, Picos when) {
  cancel(device, tag);
  events_.push_back({when, next_order_++, device, tag});
}

void Scheduler::cancel(std::size_t device, int tag) {
  std::erase_if(events_, [&](const Event& e) { return e.device == device && e.tag == tag; });
}

bool Scheduler::scheduled(std::size_t device, int tag) const {
  return std::any_of(events_.begin(), events_.end(),
                     [&](const Event& e) { return e.device == device && e.tag == tag; });
}

std::optional<Picos> Scheduler::next_time() const {
  if (events_.empty()) return std::nullopt;
  return std::min_element(events_.begin(), events_.end(), earlier)->when;
}

std::optional<Event> Scheduler::pop_due(Picos now) {
  if (events_.empty()) return std::nullopt;
  auto it = std::min_element(events_.begin(), events_.end(), earlier);
  if (it->when > now) return std::nullopt;
  Event e = *it;
  events_.erase(it);
  return e;
}

void Scheduler::set_events(std::vector<Event> events, std::uint64_t next_order) {
  events_ = std::move(events);
  next_order_ = next_order;
}

}  // namespace vxc5l
