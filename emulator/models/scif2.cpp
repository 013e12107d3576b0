/*
 * Carries characters between the firmware's register accesses and the host's terminal in virtual
 * time. A write to the transmit register feeds the shift register or, while that is busy, the
 * holding register, and kTxEvent ends each character and hands it to the observers. Host input
 * waits in state_.pending until kRxEvent moves one item per character time into the FIFO, which
 * reads of the receive register empty. The receive event chain stops when the queue is empty or
 * the FIFO is full, so code that adds input or makes room has to start it again.
 */
#include "models/scif2.h"

#include <stdexcept>
#include <string>

namespace vxc5l {

namespace {

std::uint16_t error_bits(RxError kind) {
  switch (kind) {
    case RxError::kParity:
      return Scif2Model::kStatusParity;
    case RxError::kFraming:
      return Scif2Model::kStatusFraming;
    case RxError::kBreak:
      return Scif2Model::kStatusBreak;
    case RxError::kReceive:
      return Scif2Model::kStatusRxError;
    case RxError::kOverrun:
      // The overrun flag sits in the other status register, so it has no bit to give here;
      // inject_error() handles it before calling.
      break;
  }
  return 0;
}

}  // namespace

const RegisterTable<Scif2Model>& Scif2Model::table() {
  // The names the serial driver gives them.
  static const RegisterTable<Scif2Model> t(
      "scif2", {
                   {.name = "SCIF2_CKS", .addr = kBase + kCks, .width = 2},
                   {.name = "SCIF2_SCBRR", .addr = kBase + kScbrr, .width = 1},
                   {.name = "SCIF2_CONTROL", .addr = kBase + kControl, .width = 2},
                   {.name = "SCIF2_TXDATA",
                    .addr = kBase + kTxData,
                    .width = 1,
                    .after_write = &Scif2Model::tx_data_written},
                   {.name = "SCIF2_STATUS",
                    .addr = kBase + kStatus,
                    .width = 2,
                    .access = RegAccess::kFlagsReadThenZero,
                    .reset = kStatusReset,
                    .mask = kStatusFlags,
                    .flags = kStatusFlags,
                    .after_read = &Scif2Model::status_read,
                    .changed = &Scif2Model::status_changed},
                   {.name = "SCIF2_RXDATA",
                    .addr = kBase + kRxData,
                    .width = 1,
                    .access = RegAccess::kReadOnly,
                    .get = &Scif2Model::rx_data,
                    .after_read = &Scif2Model::rx_data_read},
                   {.name = "SCIF2_DIRECTION", .addr = kBase + kDirection, .width = 2},
                   {.name = "SCIF2_FINISH", .addr = kBase + kFinish, .width = 2},
                   {.name = "SCIF2_ERROR",
                    .addr = kBase + kLineStatus,
                    .width = 2,
                    .access = RegAccess::kFlagsReadThenZero,
                    .flags = kLineOverrun},
                   {.name = "SCIF2_AUX", .addr = kBase + kAux, .width = 2},
               });
  return t;
}

// Both lookups are dereferenced unchecked, so table() has to keep entries at exactly these two
// addresses.
Scif2Model::Scif2Model(DeviceContext& context)
    : Base(context),
      status_slot_(table().slot(*table().find_exact(kBase + kStatus))),
      line_slot_(table().slot(*table().find_exact(kBase + kLineStatus))) {}

void Scif2Model::status_read(const RegisterRef&) {
  // Polling with nothing on either side of the line: the firmware waits for
  // the operator. One read alone is no poll (the set-up reads it too).
  if (state_.rx_count == 0 && !host_pending() && !transmitting()) {
    state_.rx_polls = 0;
    // The count reaches 2 only on consecutive status reads, because before_access() zeroes it at a
    // write or an access to another register.
    if (++state_.idle_polls >= 2) board_.idle_hint();
    return;
  }
  state_.idle_polls = 0;
  // Nothing received yet while a character is on its way from the host or the
  // transmitter still sends, read again with nothing else in between (a
  // read-modify-write of the status is no wait); or the transmitter cannot
  // take a byte, also with received bytes waiting (a poll for room, ahead of
  // the operator's typing): polling changes nothing until the line's next
  // event, so time may jump there.
  const bool polling = ++state_.rx_polls >= 2;
  if ((state_.rx_count == 0 && (state_.tx_hold_full || polling)) ||
      (state_.tx_hold_full && polling))
    board_.busy_wait_hint();
}

// With the FIFO empty the last character taken is shown again, or 0 after a reset. Removing the
// character is left to rx_data_read(), so this getter can stay const.
std::uint32_t Scif2Model::rx_data(const RegisterRef&) const {
  return state_.rx_count > 0 ? state_.rx_fifo[state_.rx_head] : state_.rx_last;
}

void Scif2Model::tx_data_written(const RegisterRef&, std::uint32_t) {
  const auto byte = static_cast<std::uint8_t>(stored(kBase + kTxData));
  // An idle shift register takes the byte directly and the holding register stays free. Of three
  // quick writes A, B, C, A is shifting, B waits, and C finds no room.
  if (!state_.tx_shift_busy) {
    start_shift(byte);
  } else {
    if (state_.tx_hold_full) {
      board_.guest_error(
          "scif2: character written to SCIF2_TXDATA at 0xE800800C while it had no room");
    }
    state_.tx_hold = byte;
    state_.tx_hold_full = true;
  }
  refresh_conditions();
}

void Scif2Model::reset(ResetKind) {
  // Events go first: a kTxEvent left over from before the reset would hand the observers a byte
  // from the cleared state.
  board_.cancel(*this, kRxEvent);
  board_.cancel(*this, kTxEvent);
  state_ = State{};
  // Has to follow the line above, since the register values are part of state_ and the status
  // register does not reset to 0.
  reset_registers();
}

void Scif2Model::on_event(int tag) {
  switch (tag) {
    case kRxEvent:
      if (!host_pending()) return;
      // Reached when host_write_unpaced() filled the FIFO after this event was scheduled. The item
      // stays queued.
      if (state_.rx_count == kRxFifoDepth) return;  // held back; a read resumes it
      // Values below 0x100 are plain bytes. A queued kBreak is 0x100 + 2 = 0x102 and takes its
      // turn on the line without using a FIFO slot.
      if (const std::uint16_t item = state_.pending[state_.pending_pos++]; item < kPendingError) {
        rx_push(static_cast<std::uint8_t>(item));
      } else {
        inject_error(static_cast<RxError>(item - kPendingError));
      }
      if (!host_pending()) {
        state_.pending.clear();
        state_.pending_pos = 0;
      } else if (state_.rx_count < kRxFifoDepth) {
        schedule_rx();
      }
      break;
    case kTxEvent: {
      // Copied first, because start_shift() below overwrites tx_shift with the waiting byte.
      const std::uint8_t byte = state_.tx_shift;
      state_.tx_shift_busy = false;
      if (state_.tx_hold_full) {
        state_.tx_hold_full = false;
        start_shift(state_.tx_hold);
      }
      refresh_conditions();
      // Observers run last, when the transmitter's state and flags already show this character as
      // sent.
      for (const auto& observer : observers_) observer.call(byte);
      break;
    }
    default:
      break;
  }
}

void Scif2Model::host_write(std::string_view bytes) {
  if (bytes.empty()) return;
  // The cast keeps a negative char, such as 0xE9, at 0x00E9; sign extension would make it 0xFFE9
  // and pass for an error item.
  for (char c : bytes) state_.pending.push_back(static_cast<std::uint8_t>(c));
  // An event already scheduled will work through the queue in turn, and with a full FIFO rx_pop()
  // starts the chain.
  if (state_.rx_count < kRxFifoDepth && !board_.scheduled(*this, kRxEvent)) schedule_rx();
}

void Scif2Model::host_write_error(RxError kind) {
  state_.pending.push_back(static_cast<std::uint16_t>(kPendingError + static_cast<unsigned>(kind)));
  if (state_.rx_count < kRxFifoDepth && !board_.scheduled(*this, kRxEvent)) schedule_rx();
}

void Scif2Model::host_write_unpaced(std::string_view bytes) {
  for (char c : bytes) {
    // Going on after the first loss is harmless to the kept bytes: 20 bytes into an empty FIFO
    // leave the first 16 and one overrun flag.
    if (!rx_push(static_cast<std::uint8_t>(c))) line() |= kLineOverrun;
  }
}

void Scif2Model::inject_error(RxError kind) {
  if (kind == RxError::kOverrun) {
    line() |= kLineOverrun;
  } else {
    status() |= error_bits(kind);
  }
}

std::string Scif2Model::in_flight() const {
  std::string bytes;
  if (state_.tx_shift_busy) bytes.push_back(static_cast<char>(state_.tx_shift));
  // The shift register's byte comes first because it leaves the line first.
  if (state_.tx_hold_full) bytes.push_back(static_cast<char>(state_.tx_hold));
  return bytes;
}

std::size_t Scif2Model::add_transmit_observer(std::function<void(std::uint8_t)> observer) {
  observers_.push_back({next_observer_, std::move(observer)});
  // Handles count up and are not reused after a removal, so an old handle cannot remove a newer
  // observer.
  return next_observer_++;
}

void Scif2Model::remove_transmit_observer(std::size_t handle) {
  std::erase_if(observers_, [&](const Observer& o) { return o.handle == handle; });
}

std::uint16_t Scif2Model::reg(std::uint32_t addr) const {
  const auto v = peek(addr);
  if (!v) throw std::out_of_range("scif2: no register at " + regtable::hex(addr));
  return static_cast<std::uint16_t>(*v);
}

bool Scif2Model::rx_push(std::uint8_t byte) {
  if (state_.rx_count == kRxFifoDepth) return false;
  // The write position wraps: with head 14 and 3 bytes held, the new byte goes to (14 + 3) % 16 =
  // 1.
  state_.rx_fifo[(state_.rx_head + state_.rx_count) % kRxFifoDepth] = byte;
  ++state_.rx_count;
  // kStatusRxReady is set only on arrival. Once cleared it stays 0 until the next character, while
  // refresh_conditions() brings kStatusRxData back as long as bytes wait.
  status() |= kStatusRxReady | kStatusRxData;
  return true;
}

std::uint8_t Scif2Model::rx_pop() {
  if (state_.rx_count == 0) return state_.rx_last;
  state_.rx_last = state_.rx_fifo[state_.rx_head];
  state_.rx_head = (state_.rx_head + 1) % kRxFifoDepth;
  --state_.rx_count;
  // Room again for a sender that flow control held back.
  if (host_pending() && !board_.scheduled(*this, kRxEvent)) schedule_rx();
  return state_.rx_last;
}

// Flags that stand for a condition come back at once while it holds.
void Scif2Model::refresh_conditions() {
  // Bits are only added here. A flag whose condition has ended stays set until the firmware clears
  // it.
  std::uint32_t set = 0;
  if (state_.rx_count > 0) set |= kStatusRxData;
  if (!state_.tx_hold_full) set |= kStatusTxRoom;
  if (!transmitting()) set |= kStatusTxIdle;
  status() |= set;
}

void Scif2Model::start_shift(std::uint8_t byte) {
  state_.tx_shift = byte;
  state_.tx_shift_busy = true;
  // One character takes 10 bits at 115200 baud, about 86.8 microseconds. The event is quiet, so
  // before_access() has to catch up before registers are used.
  board_.schedule_quiet(*this, kTxEvent, board_.now() + kCharTime);
}

void Scif2Model::schedule_rx() {
  board_.schedule_quiet(*this, kRxEvent, board_.now() + kCharTime);
}

}  // namespace vxc5l
