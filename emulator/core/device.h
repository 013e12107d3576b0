// A peripheral model of the emulated VX/C5L board, and the one interface it
// sees of the board around it.
//
// Every on-chip block is one Device: a state struct, read/write callbacks at
// physical addresses, a reset, timed events and a snapshot of its state. The
// bus hands a device only accesses inside the windows it claims; a device
// returns false from read()/write() when no register of that width lives at
// that address, and the bus reports the access as a violation.
//
// A model knows nothing of the CPU engine: it gets a DeviceContext (the
// board, or a small test context) for time, its events, interrupt lines,
// guest errors and the idle hints, and its module clock as an input that the
// clock controller model drives.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vxc5l {

// Virtual time in picoseconds: one core cycle at 400 MHz is 2500 ps. A count
// of 64 bits would end after 213 days; 128 bits outlast any run (about 10^19
// years), and every model's timing stays exact to the picosecond.
__extension__ using Picos = unsigned __int128;
inline constexpr Picos kNanosecond = 1000;
inline constexpr Picos kMicrosecond = 1000 * kNanosecond;
inline constexpr Picos kMillisecond = 1000 * kMicrosecond;
inline constexpr Picos kSecond = 1000 * kMillisecond;
// The end of the board's clock, some 5 * 10^18 years: no run goes past it, so
// a time a model works out from the present (a period, an alarm years ahead)
// stays far below the top of a Picos.
inline constexpr Picos kClockEnd = Picos{1} << 127;

enum class ResetKind {
  kPowerOn,          // every model to its reset state
  kDeepStandbyWake,  // CPU and models reset, except what the chip keeps
};

enum class AccessKind : std::uint8_t { kRead, kWrite };

struct Window {
  std::uint32_t base;  // physical address
  std::uint32_t size;  // bytes
};

class Device;

// What a model may ask of the board it sits on.
class DeviceContext {
 public:
  virtual ~DeviceContext() = default;

  // Virtual time of the access or event being handled.
  virtual Picos now() const = 0;

  // The model's own timed events: Device::on_event(tag) at `when`. A new
  // schedule replaces that device's pending event of the same tag.
  virtual void schedule(Device& device, int tag, Picos when) = 0;
  virtual void cancel(Device& device, int tag) = 0;
  virtual bool scheduled(const Device& device, int tag) const = 0;
  // An event whose effects only this model's registers and its host-side
  // observers show (no interrupt line, no other model): the core need not
  // stop at its time. It still takes place at `when` as far as anything can
  // tell: it is handled, with now() at `when`, before the model's next
  // register access after that time or at the end of the core's slice,
  // whichever comes first. The model calls catch_up() at each access.
  virtual void schedule_quiet(Device& device, int tag, Picos when) {
    schedule(device, tag, when);
  }
  // Handles the model's quiet events due by now(), each at its own time.
  virtual void catch_up(Device& /*device*/) {}

  // A peripheral's interrupt line into the interrupt controller.
  virtual void set_interrupt_line(unsigned id, bool level) = 0;
  // The interrupt controller's lines into the core.
  virtual void set_cpu_irq(bool level) = 0;
  virtual void set_cpu_fiq(bool level) = 0;

  // The firmware did something the chip would not accept.
  virtual void guest_error(std::string message) = 0;

  // The firmware is busy-waiting for something from outside (a console byte):
  // the board may sleep until input or the next event arrives. A hint counts
  // once it comes again from the same poll loop, not for a single status read.
  virtual void idle_hint() = 0;
  // The firmware polls a status that only a scheduled event of the model
  // changes (a character still on the line): virtual time may jump to that
  // event. Unlike idle_hint() this is no wait for input.
  virtual void busy_wait_hint() = 0;

  // The core's program status (the deep standby entry looks at its masks).
  virtual std::uint32_t cpsr() const = 0;
  // Power down: the core stops fetching until a reset (deep standby).
  virtual void power_down_core() = 0;
  // Resets the board; from a model's callback it takes effect once the
  // current instruction has completed.
  virtual void reset(ResetKind kind) = 0;
};

// A module clock as the clock controller supplies it. The controller drives
// it on every change of its standby bit; an input nobody drives runs, as a
// block does in a test of its own.
class ClockInput {
 public:
  bool running() const { return running_; }
  void set(bool running) { running_ = running; }

 private:
  bool running_ = true;
};

class Device {
 public:
  explicit Device(DeviceContext& context) : board_(context) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  virtual ~Device() = default;

  virtual std::string_view name() const = 0;
  virtual std::vector<Window> windows() const = 0;

  // `addr` is the physical address, `width` 1, 2 or 4 bytes. Return false when
  // the block has no register of that width there.
  virtual bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) = 0;
  virtual bool write(std::uint32_t addr, unsigned width, std::uint32_t value) = 0;
  // The register's value as a read would give it, without any side effect
  // (no flag marked as read, no FIFO popped, no hint). False where read()
  // would refuse the access.
  virtual bool peek(std::uint32_t addr, unsigned width, std::uint32_t& value) const {
    (void)addr, (void)width, (void)value;
    return false;
  }
  // The name of the register at `addr`; empty where there is none.
  virtual std::string_view register_name(std::uint32_t addr) const {
    (void)addr;
    return {};
  }
  // Why an access that read()/write() refused breaks the block's rules, e.g.
  // "write of 16 bits to 8-bit register RTC_CONTROL2 at 0xFCFF101E"; empty
  // when there is simply no register there.
  virtual std::string refusal(AccessKind kind, std::uint32_t addr, unsigned width) const {
    (void)kind, (void)addr, (void)width;
    return {};
  }

  // The board has dropped all pending events before it resets the models: a
  // model that keeps running across kDeepStandbyWake schedules its next
  // event again here.
  virtual void reset(ResetKind kind) = 0;

  // A timed event scheduled with DeviceContext::schedule(*this, tag, when).
  virtual void on_event(int tag) { (void)tag; }

  // The model's whole state (registers and whatever it needs to re-arm its
  // events). The board puts the scheduler's pending events of the snapshot
  // back in place, so restore() must not schedule anything itself.
  virtual std::any save() const = 0;
  virtual void restore(const std::any& state) = 0;

 protected:
  DeviceContext& board_;  // the board as the model sees it
};

// The interrupt controller registers itself with the board under this
// interface; peripherals drive their lines through set_interrupt_line().
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void set_line(unsigned id, bool level) = 0;
};

}  // namespace vxc5l
