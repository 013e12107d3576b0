// A peripheral model of the emulated VX/C5L board.
//
// Every on-chip block is one Device: a state struct, read/write callbacks at
// physical addresses, a reset, timed events and a snapshot of its state. The
// bus hands a device only accesses inside the windows it claims; a device
// returns false from read()/write() when no register of that width lives at
// that address, and the bus reports the access as a violation.
#pragma once

#include <any>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vxc5l {

class Board;

// Virtual time in picoseconds: one core cycle at 400 MHz is 2500 ps.
using Picos = std::uint64_t;
inline constexpr Picos kNanosecond = 1000;
inline constexpr Picos kMicrosecond = 1000 * kNanosecond;
inline constexpr Picos kMillisecond = 1000 * kMicrosecond;
inline constexpr Picos kSecond = 1000 * kMillisecond;

enum class ResetKind {
  kPowerOn,          // every model to its reset state
  kDeepStandbyWake,  // CPU and models reset, except what the chip keeps
};

struct Window {
  std::uint32_t base;  // physical address
  std::uint32_t size;  // bytes
};

class Device {
 public:
  explicit Device(Board& board) : board_(board) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  virtual ~Device() = default;

  virtual std::string_view name() const = 0;
  virtual std::vector<Window> windows() const = 0;

  // `addr` is the physical address, `width` 1, 2 or 4 bytes. Return false when
  // the block has no register of that width there.
  virtual bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) = 0;
  virtual bool write(std::uint32_t addr, unsigned width, std::uint32_t value) = 0;
  // The register as read() would give it, without read()'s side effects
  // (flags a read arms or clears, data a read takes). False when the model
  // cannot answer so.
  virtual bool peek(std::uint32_t addr, unsigned width, std::uint32_t& value) const {
    (void)addr;
    (void)width;
    (void)value;
    return false;
  }

  // The board has dropped all pending events before it resets the models: a
  // model that keeps running across kDeepStandbyWake schedules its next
  // event again here.
  virtual void reset(ResetKind kind) = 0;

  // A timed event scheduled with Board::schedule(*this, tag, when) is due.
  virtual void on_event(int tag) { (void)tag; }

  // The model's whole state (registers and whatever it needs to re-arm its
  // events). Board::restore() empties the scheduler's pending events of the
  // snapshot back in place, so restore() must not schedule anything itself.
  virtual std::any save() const = 0;
  virtual void restore(const std::any& state) = 0;

 protected:
  Board& board_;
};

// The interrupt controller registers itself with the board under this
// interface; peripherals drive their lines through Board::set_interrupt_line().
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void set_line(unsigned id, bool level) = 0;
};

}  // namespace vxc5l
