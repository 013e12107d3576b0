// Serial channel 2 at 0xE8008000: the console's line, polled by the firmware.
//
// Registers (offset, width): 0x00/16 clock selection, 0x04/8 bit rate value,
// 0x08/16 channel control, 0x0C/8 character to send, 0x10/16 status,
// 0x14/8 received character (read only), 0x18/16 direction set-up, 0x20/16,
// 0x24/16 (bit 0 overrun), 0x28/16. Everything but the status bits, the two
// data registers and bit 0 of 0x24 is plain storage.
//
// The channel runs only while bit 5 of the module standby register 0xFCFE0424
// is 0 (module_clock(), driven by the clock controller): an access with the
// bit set is a guest error, a write is dropped and a read gives 0.
//
// Status flags (bits 0..7 of 0x10, bit 0 of 0x24) clear only when written 0
// after being read as 1; writing 1, or 0 to a flag not read as 1 since it was
// set, leaves it. Bit 1 (a character waits) and bit 5 (0x0C can take a
// character) are set again at once while their condition holds; bit 6 (the
// transmitter is idle) likewise.
//
// The line is fixed at 115200 baud, 8N1: one character per kCharTime of
// virtual time in each direction. The transmitter has a holding register and
// a shift register; a character is "on the line" (handed to the transmit
// observers, the host's terminal) when its shift time has passed. The model
// keeps none of it: a test that reads the output attaches a capture of its
// own. The receiver has a 16-byte FIFO.
//
// Repeated status reads that find nothing received, nothing queued by the host
// and nothing left to send tell the board the firmware waits for the operator
// (idle_hint). Consecutive status reads with nothing received while a host
// character is on the line, or while the transmitter has no room, let virtual
// time jump to the line's next event (busy_wait_hint): the input arrives at
// the line's speed however slowly the poll loop runs on the host.
//
// A reset of either kind returns the channel to its reset state and drops what
// the host had not yet sent and what the transmitter still held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/register_table.h"

namespace vxc5l {

// The reception errors the status flags can report, one flag each.
enum class RxError {
  kParity,   // status bit 2
  kFraming,  // status bit 3
  kBreak,    // status bit 4
  kReceive,  // status bit 7: a reception error of no more specific kind
  kOverrun,  // bit 0 of 0x24: a character arrived with the FIFO full
};

struct Scif2State {
  static constexpr std::size_t kRxFifoDepth = 16;

  RegisterValues regs;

  std::array<std::uint8_t, kRxFifoDepth> rx_fifo{};
  std::size_t rx_head = 0;
  std::size_t rx_count = 0;
  std::uint8_t rx_last = 0;  // what 0x14 shows with the FIFO empty

  std::uint8_t tx_hold = 0;
  bool tx_hold_full = false;
  std::uint8_t tx_shift = 0;
  bool tx_shift_busy = false;

  // From the host, not yet on the line: a byte, or kPendingError + the
  // RxError of a character received with an error.
  std::vector<std::uint16_t> pending;
  std::size_t pending_pos = 0;

  unsigned idle_polls = 0;  // consecutive status reads with nothing to do
  unsigned rx_polls = 0;    // consecutive status reads waiting for the line
};

class Scif2Model final : public RegisterModel<Scif2Model, Scif2State> {
 public:
  static constexpr std::uint32_t kBase = 0xE8008000;
  static constexpr std::uint32_t kSize = 0x30;

  static constexpr std::uint32_t kCks = 0x00;
  static constexpr std::uint32_t kScbrr = 0x04;
  static constexpr std::uint32_t kControl = 0x08;
  static constexpr std::uint32_t kTxData = 0x0C;
  static constexpr std::uint32_t kStatus = 0x10;
  static constexpr std::uint32_t kRxData = 0x14;
  static constexpr std::uint32_t kDirection = 0x18;
  static constexpr std::uint32_t kFinish = 0x20;
  static constexpr std::uint32_t kLineStatus = 0x24;
  static constexpr std::uint32_t kAux = 0x28;

  static constexpr std::uint32_t kStandbyRegister = 0xFCFE0424;
  static constexpr unsigned kStandbyBit = 5;

  static constexpr std::uint16_t kStatusRxReady = 1u << 0;  // a character was received
  static constexpr std::uint16_t kStatusRxData = 1u << 1;   // a character waits in 0x14
  static constexpr std::uint16_t kStatusParity = 1u << 2;
  static constexpr std::uint16_t kStatusFraming = 1u << 3;
  static constexpr std::uint16_t kStatusBreak = 1u << 4;
  static constexpr std::uint16_t kStatusTxRoom = 1u << 5;  // 0x0C can take a character
  static constexpr std::uint16_t kStatusTxIdle = 1u << 6;  // nothing left to send
  static constexpr std::uint16_t kStatusRxError = 1u << 7;
  static constexpr std::uint16_t kStatusFlags = 0x00FF;
  static constexpr std::uint16_t kStatusReset = kStatusTxRoom | kStatusTxIdle;
  static constexpr std::uint16_t kLineOverrun = 1u << 0;

  static constexpr std::size_t kRxFifoDepth = Scif2State::kRxFifoDepth;
  static constexpr unsigned kBaud = 115200;
  static constexpr unsigned kBitsPerChar = 10;  // start, 8 data, stop
  static constexpr Picos kCharTime = kBitsPerChar * kSecond / kBaud;

  explicit Scif2Model(DeviceContext& context);

  static const RegisterTable<Scif2Model>& table();
  std::vector<Window> windows() const override { return {{kBase, kSize}}; }
  void reset(ResetKind kind) override;
  void on_event(int tag) override;

  // The channel's module clock (driven by the clock controller).
  ClockInput& module_clock() { return clock_; }

  // --- the host's side of the line ----------------------------------------
  // Bytes from the host's terminal, sent at the line rate and held back while
  // the FIFO is full, so that nothing is lost however much is sent.
  void host_write(std::string_view bytes);
  // Straight into the FIFO now, as a sender without flow control would; bytes
  // beyond its room are lost with an overrun.
  void host_write_unpaced(std::string_view bytes);
  // Records a reception error now, as the receiver would on a bad character.
  void inject_error(RxError kind);
  // A character with a reception error, sent after what host_write() has
  // queued: at its turn on the line it raises `kind`; the character itself is
  // not kept.
  void host_write_error(RxError kind);
  // Called with every byte as it leaves the line, until removed with the
  // handle returned. Wiring, not state.
  std::size_t add_transmit_observer(std::function<void(std::uint8_t)> observer);
  void remove_transmit_observer(std::size_t handle);
  // Host bytes not yet in the FIFO.
  bool host_pending() const { return state_.pending_pos < state_.pending.size(); }

  // --- inspection (no side effects) ---------------------------------------
  // Content of the register at `addr`; throws std::out_of_range for an
  // address that is no register.
  std::uint16_t reg(std::uint32_t addr) const;
  std::size_t rx_fifo_level() const { return state_.rx_count; }
  bool transmitting() const { return state_.tx_shift_busy || state_.tx_hold_full; }
  // Bytes handed to the transmitter and not yet on the line, in line order.
  std::string in_flight() const;

 private:
  using Base = RegisterModel<Scif2Model, Scif2State>;
  friend Base;

  enum Event : int { kRxEvent = 1, kTxEvent = 2 };
  static constexpr std::uint16_t kPendingError = 0x100;

  const ClockInput* clock_for(const RegisterRef&) const { return &clock_; }
  // At every access (in here, so that the table's access path has it inline).
  void before_access(const RegisterRef& ref, AccessKind kind) {
    board_.catch_up(*this);  // the line's events so far (they are quiet)
    if (kind == AccessKind::kWrite || ref.addr != kBase + kStatus)
      state_.idle_polls = state_.rx_polls = 0;
  }
  void status_read(const RegisterRef&);
  void status_changed(const RegisterRef&) { refresh_conditions(); }
  std::uint32_t rx_data(const RegisterRef&) const;
  void rx_data_read(const RegisterRef&) { (void)rx_pop(); }
  void tx_data_written(const RegisterRef&, std::uint32_t old);

  std::uint32_t& status() { return state_.regs.value[status_slot_]; }
  std::uint32_t& line() { return state_.regs.value[line_slot_]; }
  bool rx_push(std::uint8_t byte);
  std::uint8_t rx_pop();
  void refresh_conditions();
  void start_shift(std::uint8_t byte);
  void schedule_rx();

  // Where the two status registers sit in the register values: the table's,
  // looked up once (they are updated on every character and status write).
  const std::size_t status_slot_;
  const std::size_t line_slot_;
  ClockInput clock_;  // an input, not state
  struct Observer {
    std::size_t handle;
    std::function<void(std::uint8_t)> call;
  };
  std::vector<Observer> observers_;  // wiring, not state
  std::size_t next_observer_ = 0;
};

}  // namespace vxc5l
