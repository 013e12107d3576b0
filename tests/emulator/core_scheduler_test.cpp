// The scheduler keeps its earliest times as events come and go: after every
// kind of change they are what a scan of its events gives, and what it pops is
// the earliest event by time and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "core/scheduler.h"

namespace vxc5l {
namespace {

std::optional<Picos> earliest(const std::vector<Event>& events, bool quiet_only, bool stop_only) {
  std::optional<Picos> best;
  for (const Event& e : events) {
    if ((quiet_only && !e.quiet) || (stop_only && e.quiet)) continue;
    if (!best || e.when < *best) best = e.when;
  }
  return best;
}

// The event a pop should take: the earliest due by `now` among those `take` accepts.
template <class Take>
std::optional<Event> first_due(const std::vector<Event>& events, Picos now, Take take) {
  std::optional<Event> best;
  for (const Event& e : events) {
    if (e.when > now || !take(e)) continue;
    if (!best || e.when < best->when || (e.when == best->when && e.order < best->order)) best = e;
  }
  return best;
}

void expect_same(const std::optional<Event>& got, const std::optional<Event>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_EQ(got->when, want->when);
  EXPECT_EQ(got->order, want->order);
  EXPECT_EQ(got->device, want->device);
  EXPECT_EQ(got->tag, want->tag);
}

TEST(CoreSchedulerTimes, MatchAScanOfTheEventsAfterEveryChange) {
  Scheduler s;
  std::mt19937 random(7);
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (int step = 0; step < 5000; ++step) {
    const std::vector<Event> before = s.events();
    const Picos now = pick(40) * kNanosecond;  // few times: many ties
    switch (pick(7)) {
      case 0:
      case 1:
        s.schedule(pick(3), static_cast<int>(pick(4)), pick(40) * kNanosecond, pick(2) == 0);
        break;
      case 2:
        s.cancel(pick(3), static_cast<int>(pick(4)));
        break;
      case 3:
        expect_same(s.pop_due(now), first_due(before, now, [](const Event&) { return true; }));
        break;
      case 4: {
        const std::size_t device = pick(4) == 3 ? SIZE_MAX : pick(3);
        expect_same(s.pop_quiet_due(now, device), first_due(before, now, [&](const Event& e) {
                      return e.quiet && (device == SIZE_MAX || e.device == device);
                    }));
        break;
      }
      case 5:
        s.set_events(before, s.next_order());  // a snapshot put back
        break;
      default:
        if (pick(20) == 0) s.clear();
        break;
    }
    const std::vector<Event>& events = s.events();
    ASSERT_EQ(s.next_time(), earliest(events, false, false)) << "step " << step;
    ASSERT_EQ(s.next_stop_time(), earliest(events, false, true)) << "step " << step;
    const auto quiet = earliest(events, true, false);
    ASSERT_EQ(s.has_quiet(), quiet.has_value()) << "step " << step;
    for (const Picos t : {Picos{0}, now, Picos{20} * kNanosecond, Picos{40} * kNanosecond}) {
      ASSERT_EQ(s.quiet_due(t), quiet && *quiet <= t) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace vxc5l
