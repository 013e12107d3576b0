/*
 * Stands in for the board when device models run without a CPU. Devices are owned here and known
 * to the scheduler by their position in the list, so a popped event finds its way back to the
 * device that scheduled it. A device must therefore be added before it schedules anything.
 */
#include "models/test_context.h"

#include <stdexcept>

namespace vxc5l {

Device& TestContext::add_device(std::unique_ptr<Device> device) {
  Device& d = *device;
  index_[&d] = devices_.size();
  devices_.push_back(std::move(device));
  return d;
}

std::size_t TestContext::index_of(const Device& device) const {
  const auto it = index_.find(&device);
  if (it == index_.end()) throw std::logic_error("device is not on this test context");
  return it->second;
}

void TestContext::power_on() {
  now_ = 0;
  violations_.clear();
  core_down_ = false;
  reset(ResetKind::kPowerOn);
}

void TestContext::reset(ResetKind kind) {
  resets_.push_back(kind);
  // Events go before the devices are reset, so one that a device schedules from its own reset
  // survives.
  scheduler_.clear();
  irq_ = fiq_ = false;
  core_down_ = false;
  for (auto& d : devices_) d->reset(kind);
}

void TestContext::run_for(Picos duration) {
  const Picos end = now_ + duration;
  for (;;) {
    const auto next = scheduler_.next_time();
    if (!next || *next > end) break;
    // An event scheduled for a past time is delivered now; the clock never steps back.
    now_ = std::max(now_, *next);
    while (auto e = scheduler_.pop_due(now_)) devices_[e->device]->on_event(e->tag);
  }
  now_ = end;
}

void TestContext::schedule(Device& device, int tag, Picos when) {
  scheduler_.schedule(index_of(device), tag, when);
}

void TestContext::cancel(Device& device, int tag) {
  scheduler_.cancel(index_of(device), tag);
}

bool TestContext::scheduled(const Device& device, int tag) const {
  return scheduler_.scheduled(index_of(device), tag);
}

void TestContext::set_interrupt_line(unsigned id, bool level) {
  if (intc_) intc_->set_line(id, level);
}

}  // namespace vxc5l
