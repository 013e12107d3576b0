// The board as a model sees it, without a CPU: virtual time that runs from
// event to event, the models' events, interrupt and core lines, guest errors
// and hints, all recorded for the model tests.
//
//   TestContext board;
//   auto& rtc = board.add(std::make_unique<RtcModel>(board));
//   board.power_on();
//   board.run_for(3 * kSecond);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/device.h"
#include "core/scheduler.h"

namespace vxc5l {

class TestContext final : public DeviceContext {
 public:
  Device& add_device(std::unique_ptr<Device> device);
  template <class T>
  T& add(std::unique_ptr<T> device) {
    return static_cast<T&>(add_device(std::move(device)));
  }

  // Every device to its power-on state, time back to 0, no events.
  void power_on();
  // Delivers the events due within `duration`, in order; time ends there.
  void run_for(Picos duration);

  void set_interrupt_controller(InterruptSink* sink) { intc_ = sink; }
  void set_cpsr(std::uint32_t value) { cpsr_ = value; }

  const std::vector<std::string>& violations() const { return violations_; }
  bool cpu_irq() const { return irq_; }
  bool cpu_fiq() const { return fiq_; }
  bool core_powered_down() const { return core_down_; }
  unsigned idle_hints() const { return idle_hints_; }
  unsigned busy_wait_hints() const { return busy_wait_hints_; }
  const std::vector<ResetKind>& resets() const { return resets_; }

  // --- DeviceContext
  Picos now() const override { return now_; }
  void schedule(Device& device, int tag, Picos when) override;
  void cancel(Device& device, int tag) override;
  bool scheduled(const Device& device, int tag) const override;
  void set_interrupt_line(unsigned id, bool level) override;
  void set_cpu_irq(bool level) override { irq_ = level; }
  void set_cpu_fiq(bool level) override { fiq_ = level; }
  void guest_error(std::string message) override { violations_.push_back(std::move(message)); }
  void idle_hint() override { ++idle_hints_; }
  void busy_wait_hint() override { ++busy_wait_hints_; }
  std::uint32_t cpsr() const override { return cpsr_; }
  void power_down_core() override { core_down_ = true; }
  void reset(ResetKind kind) override;

 private:
  std::size_t index_of(const Device& device) const;

  std::vector<std::unique_ptr<Device>> devices_;
  std::unordered_map<const Device*, std::size_t> index_;
  Scheduler scheduler_;
  InterruptSink* intc_ = nullptr;
  Picos now_ = 0;
  std::uint32_t cpsr_ = 0x1D3;  // as the core comes out of reset
  bool irq_ = false;
  bool fiq_ = false;
  bool core_down_ = false;
  unsigned idle_hints_ = 0;
  unsigned busy_wait_hints_ = 0;
  std::vector<std::string> violations_;
  std::vector<ResetKind> resets_;
};

}  // namespace vxc5l
