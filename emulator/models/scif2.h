// Serial channel 2 at 0xE8008000: the console's line, polled by the firmware.
//
// Registers (offset, width): 0x00/16 clock selection, 0x04/8 bit rate value,
// 0x08/16 channel control, 0x0C/8 character to send, 0x10/16 status,
// 0x14/8 received character (read only), 0x18/16 direction set-up, 0x20/16,
// 0x24/16 (bit 0 overrun), 0x28/16. Everything but the status bits, the two
// data registers and bit 0 of 0x24 is plain storage.
//
// The channel runs only while bit 5 of the module standby register 0xFCFE0424
// is 0: an access with the bit set is a guest error, a write is dropped and a
// read gives 0.
//
// Status flags (bits 0..7 of 0x10, bit 0 of 0x24) clear only when written 0
// after being read as 1; writing 1, or 0 to a flag not read as 1 since it was
// set, leaves it. Bit 1 (a character waits) and bit 5 (0x0C can take a
// character) are set again at once while their condition holds; bit 6 (the
// transmitter is idle) likewise.
//
// The line is fixed at 115200 baud, 8N1: one character per kCharTime of
// virtual time in each direction. The transmitter has a holding register and
// a shift register; a character is "on the line" (output(), the observers)
// when its shift time has passed. The receiver has a 16-byte FIFO.
//
// Repeated status reads that find nothing received, nothing queued by the host
// and nothing left to send tell the board the firmware waits for the operator
// (Board::idle_hint); while bytes are on their way in or out, such a poll for
// a byte or for room to send lets time jump to the model's next event
// (Board::busy_wait_hint).
//
// A reset of either kind returns the channel to its reset state and drops what
// the host had not yet sent. output() and the take_output() position survive
// the wake from deep standby (the host's terminal keeps what it showed) and are
// cleared at power-on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device.h"

namespace vxc5l {

class CpgModel;

// The reception errors the status flags can report, one flag each.
enum class RxError {
  kParity,   // status bit 2
  kFraming,  // status bit 3
  kBreak,    // status bit 4
  kReceive,  // status bit 7: a reception error of no more specific kind
  kOverrun,  // bit 0 of 0x24: a character arrived with the FIFO full
};

class Scif2Model final : public Device {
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

  static constexpr std::size_t kRxFifoDepth = 16;
  static constexpr unsigned kBaud = 115200;
  static constexpr unsigned kBitsPerChar = 10;  // start, 8 data, stop
  static constexpr Picos kCharTime = kBitsPerChar * kSecond / kBaud;

  explicit Scif2Model(Board& board);

  std::string_view name() const override { return "scif2"; }
  std::vector<Window> windows() const override { return {{kBase, kSize}}; }
  bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) override;
  bool write(std::uint32_t addr, unsigned width, std::uint32_t value) override;
  void reset(ResetKind kind) override;
  void on_event(int tag) override;
  std::any save() const override { return state_; }
  void restore(const std::any& state) override { state_ = std::any_cast<const State&>(state); }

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
  // Bytes the firmware sent since the last call / since power-on.
  std::string take_output();
  const std::string& output() const { return state_.output; }
  // Called with every byte as it leaves the line. Wiring, not state.
  void add_transmit_observer(std::function<void(std::uint8_t)> observer);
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
  enum Event : int { kRxEvent = 1, kTxEvent = 2 };
  static constexpr std::uint16_t kPendingError = 0x100;

  struct State {
    std::uint16_t cks = 0;
    std::uint8_t scbrr = 0;
    std::uint16_t control = 0;
    std::uint8_t tx_data = 0;
    std::uint16_t direction = 0;
    std::uint16_t finish = 0;
    std::uint16_t aux = 0;
    std::uint16_t status = kStatusReset;
    std::uint16_t status_seen = 0;  // flags read as 1 since they were set
    std::uint16_t line = 0;         // 0x24; bit 0 is a flag, the rest storage
    std::uint16_t line_seen = 0;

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

    unsigned idle_polls = 0;  // consecutive status reads: a poll loop
    std::string output;
    std::size_t taken = 0;
  };

  bool in_module_standby() const;
  mutable const CpgModel* cpg_ = nullptr;  // looked up once: devices live as long as the board
  bool rx_push(std::uint8_t byte);
  std::uint8_t rx_pop();
  void refresh_conditions();
  void start_shift(std::uint8_t byte);
  void schedule_rx();

  State state_;
  std::vector<std::function<void(std::uint8_t)>> observers_;  // wiring, not state
};

}  // namespace vxc5l
