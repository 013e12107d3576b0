#include "models/scif2.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "board/installers.h"
#include "core/board.h"
#include "models/cpg.h"

namespace vxc5l {

namespace {

// Width in bytes of the register at `offset`, 0 where there is none.
unsigned register_width(std::uint32_t offset) {
  switch (offset) {
    case Scif2Model::kScbrr:
    case Scif2Model::kTxData:
    case Scif2Model::kRxData:
      return 1;
    case Scif2Model::kCks:
    case Scif2Model::kControl:
    case Scif2Model::kStatus:
    case Scif2Model::kDirection:
    case Scif2Model::kFinish:
    case Scif2Model::kLineStatus:
    case Scif2Model::kAux:
      return 2;
    default:
      return 0;
  }
}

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
      break;
  }
  return 0;
}

}  // namespace

Scif2Model::Scif2Model(Board& board) : Device(board) {}

bool Scif2Model::in_module_standby() const {
  if (cpg_ == nullptr) cpg_ = board_.find_device<CpgModel>();
  return cpg_ != nullptr && cpg_->module_stopped(kStandbyRegister, kStandbyBit);
}

bool Scif2Model::read(std::uint32_t addr, unsigned width, std::uint32_t& value) {
  if (addr < kBase || addr - kBase >= kSize) return false;
  const std::uint32_t offset = addr - kBase;
  const unsigned expected = register_width(offset);
  if (expected == 0 || width != expected) return false;
  if (in_module_standby()) {
    board_.guest_error("scif2: read in module standby");
    value = 0;
    return true;
  }

  if (offset != kStatus) state_.idle_polls = 0;
  switch (offset) {
    case kStatus:
      value = state_.status;
      state_.status_seen |= static_cast<std::uint16_t>(state_.status & kStatusFlags);
      // Status reads one after the other, with no other access of the channel
      // between them, are a poll loop; one read alone is no poll (the set-up
      // reads it too). With nothing on either side of the line the firmware
      // waits for the operator. Otherwise, when the bit it waits for can only
      // be the one for a byte received (none is) or for room to send (there
      // is none), nothing changes until the model's next event, so time may
      // jump there.
      if (++state_.idle_polls >= 2) {
        if (state_.rx_count == 0 && !host_pending() && !transmitting()) {
          board_.idle_hint();
        } else if (state_.rx_count == 0 || state_.tx_hold_full) {
          board_.busy_wait_hint();
        }
      }
      return true;
    case kRxData:
      value = rx_pop();
      return true;
    case kLineStatus:
      value = state_.line;
      state_.line_seen |= static_cast<std::uint16_t>(state_.line & kLineOverrun);
      return true;
    default:
      value = reg(addr);
      return true;
  }
}

bool Scif2Model::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  if (addr < kBase || addr - kBase >= kSize) return false;
  const std::uint32_t offset = addr - kBase;
  const unsigned expected = register_width(offset);
  if (expected == 0 || width != expected || offset == kRxData) return false;
  if (in_module_standby()) {
    board_.guest_error("scif2: written in module standby");
    return true;
  }

  state_.idle_polls = 0;
  const auto v16 = static_cast<std::uint16_t>(value);
  const auto v8 = static_cast<std::uint8_t>(value);
  switch (offset) {
    case kCks:
      state_.cks = v16;
      break;
    case kScbrr:
      state_.scbrr = v8;
      break;
    case kControl:
      state_.control = v16;
      break;
    case kDirection:
      state_.direction = v16;
      break;
    case kFinish:
      state_.finish = v16;
      break;
    case kAux:
      state_.aux = v16;
      break;
    case kTxData:
      state_.tx_data = v8;
      if (!state_.tx_shift_busy) {
        start_shift(v8);
      } else {
        if (state_.tx_hold_full) {
          board_.guest_error("scif2: character written to 0xE800800C while it had no room");
        }
        state_.tx_hold = v8;
        state_.tx_hold_full = true;
      }
      refresh_conditions();
      break;
    case kStatus: {
      const auto cleared = static_cast<std::uint16_t>(~v16 & state_.status_seen & kStatusFlags);
      state_.status = static_cast<std::uint16_t>(state_.status & ~cleared);
      state_.status_seen = static_cast<std::uint16_t>(state_.status_seen & ~cleared);
      refresh_conditions();
      break;
    }
    case kLineStatus: {
      std::uint16_t line =
          static_cast<std::uint16_t>((state_.line & kLineOverrun) | (v16 & ~kLineOverrun));
      if ((v16 & kLineOverrun) == 0 && (state_.line_seen & kLineOverrun) != 0) {
        line = static_cast<std::uint16_t>(line & ~kLineOverrun);
        state_.line_seen = 0;
      }
      state_.line = line;
      break;
    }
    default:
      return false;
  }
  return true;
}

void Scif2Model::reset(ResetKind kind) {
  board_.cancel(*this, kRxEvent);
  board_.cancel(*this, kTxEvent);
  State fresh;
  if (kind == ResetKind::kDeepStandbyWake) {
    fresh.output = std::move(state_.output);
    fresh.taken = state_.taken;
  }
  state_ = std::move(fresh);
}

void Scif2Model::on_event(int tag) {
  switch (tag) {
    case kRxEvent:
      if (!host_pending()) return;
      if (state_.rx_count == kRxFifoDepth) return;  // held back; a read resumes it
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
      const std::uint8_t byte = state_.tx_shift;
      state_.tx_shift_busy = false;
      state_.output.push_back(static_cast<char>(byte));
      if (state_.tx_hold_full) {
        state_.tx_hold_full = false;
        start_shift(state_.tx_hold);
      }
      refresh_conditions();
      for (const auto& observer : observers_) observer(byte);
      break;
    }
    default:
      break;
  }
}

void Scif2Model::host_write(std::string_view bytes) {
  if (bytes.empty()) return;
  for (char c : bytes) state_.pending.push_back(static_cast<std::uint8_t>(c));
  if (state_.rx_count < kRxFifoDepth && !board_.scheduled(*this, kRxEvent)) schedule_rx();
}

void Scif2Model::host_write_error(RxError kind) {
  state_.pending.push_back(static_cast<std::uint16_t>(kPendingError + static_cast<unsigned>(kind)));
  if (state_.rx_count < kRxFifoDepth && !board_.scheduled(*this, kRxEvent)) schedule_rx();
}

void Scif2Model::host_write_unpaced(std::string_view bytes) {
  for (char c : bytes) {
    if (!rx_push(static_cast<std::uint8_t>(c))) {
      state_.line = static_cast<std::uint16_t>(state_.line | kLineOverrun);
    }
  }
}

void Scif2Model::inject_error(RxError kind) {
  if (kind == RxError::kOverrun) {
    state_.line = static_cast<std::uint16_t>(state_.line | kLineOverrun);
  } else {
    state_.status = static_cast<std::uint16_t>(state_.status | error_bits(kind));
  }
}

std::string Scif2Model::take_output() {
  std::string fresh = state_.output.substr(state_.taken);
  state_.taken = state_.output.size();
  return fresh;
}

std::string Scif2Model::in_flight() const {
  std::string bytes;
  if (state_.tx_shift_busy) bytes.push_back(static_cast<char>(state_.tx_shift));
  if (state_.tx_hold_full) bytes.push_back(static_cast<char>(state_.tx_hold));
  return bytes;
}

void Scif2Model::add_transmit_observer(std::function<void(std::uint8_t)> observer) {
  observers_.push_back(std::move(observer));
}

std::uint16_t Scif2Model::reg(std::uint32_t addr) const {
  const std::uint32_t offset = addr - kBase;
  if (addr < kBase || offset >= kSize || register_width(offset) == 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "scif2: no register at 0x%08X", addr);
    throw std::out_of_range(buf);
  }
  switch (offset) {
    case kCks:
      return state_.cks;
    case kScbrr:
      return state_.scbrr;
    case kControl:
      return state_.control;
    case kTxData:
      return state_.tx_data;
    case kStatus:
      return state_.status;
    case kRxData:
      return state_.rx_count > 0 ? state_.rx_fifo[state_.rx_head] : state_.rx_last;
    case kDirection:
      return state_.direction;
    case kFinish:
      return state_.finish;
    case kLineStatus:
      return state_.line;
    default:
      return state_.aux;
  }
}

bool Scif2Model::rx_push(std::uint8_t byte) {
  if (state_.rx_count == kRxFifoDepth) return false;
  state_.rx_fifo[(state_.rx_head + state_.rx_count) % kRxFifoDepth] = byte;
  ++state_.rx_count;
  state_.status = static_cast<std::uint16_t>(state_.status | kStatusRxReady | kStatusRxData);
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
  std::uint16_t set = 0;
  if (state_.rx_count > 0) set |= kStatusRxData;
  if (!state_.tx_hold_full) set |= kStatusTxRoom;
  if (!transmitting()) set |= kStatusTxIdle;
  state_.status = static_cast<std::uint16_t>(state_.status | set);
}

void Scif2Model::start_shift(std::uint8_t byte) {
  state_.tx_shift = byte;
  state_.tx_shift_busy = true;
  board_.schedule(*this, kTxEvent, board_.now() + kCharTime);
}

void Scif2Model::schedule_rx() {
  board_.schedule(*this, kRxEvent, board_.now() + kCharTime);
}

void install_scif2(Board& board) {
  board.add_device(std::make_unique<Scif2Model>(board));
}

}  // namespace vxc5l
