#include "models/deep_standby.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "board/installers.h"
#include "core/board.h"
#include "models/cpg.h"
#include "models/rtc.h"

namespace vxc5l {

namespace {

constexpr std::uint32_t kCpsrF = 1u << 6;
constexpr std::uint32_t kCpsrI = 1u << 7;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

DeepStandbyModel::DeepStandbyModel(Board& board) : Device(board) {
  reset(ResetKind::kPowerOn);
  board_.set_wfi_hook([this] { return on_wfi(); });
}

std::vector<Window> DeepStandbyModel::windows() const {
  return {{0xFCFF1800, 0x10}};
}

bool DeepStandbyModel::read(std::uint32_t addr, unsigned width, std::uint32_t& value) {
  if (addr == kControl && width == 1) {
    value = state_.control;
  } else if (addr == kSources && width == 2) {
    value = state_.sources;
  } else if (addr == kFlags && width == 2) {
    value = state_.flags;
  } else {
    return false;
  }
  return true;
}

bool DeepStandbyModel::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  if (addr == kControl && width == 1) {
    state_.control = static_cast<std::uint8_t>(value);
  } else if (addr == kSources && width == 2) {
    state_.sources = static_cast<std::uint16_t>(value);
  } else if (addr == kFlags && width == 2) {
    // The wake-up flag only clears; bit 15 takes what is written.
    std::uint16_t flags = state_.flags;
    if ((value & kFlagRtcAlarm) == 0) flags = static_cast<std::uint16_t>(flags & ~kFlagRtcAlarm);
    flags = static_cast<std::uint16_t>((flags & ~kFlagBit15) | (value & kFlagBit15));
    state_.flags = flags;
  } else {
    return false;
  }
  return true;
}

void DeepStandbyModel::reset(ResetKind kind) {
  const std::uint16_t kept = kind == ResetKind::kDeepStandbyWake ? state_.flags : 0;
  state_ = State{};
  state_.flags = kept;
}

bool DeepStandbyModel::entry_sequence_done() const {
  const auto* cpg = board_.find_device<CpgModel>();
  if (cpg == nullptr) return false;
  const auto standby = cpg->peek(kStandbyControl);
  return standby && (*standby & kStandbyModeMask) == kStandbyModeMask &&
         (state_.sources & kSourceRtcAlarm) != 0;
}

bool DeepStandbyModel::on_wfi() {
  if (state_.in_standby) return true;
  const std::uint32_t masks = kCpsrI | kCpsrF;
  if ((board_.cpsr() & masks) != masks || !entry_sequence_done()) return false;
  state_.in_standby = true;
  board_.power_down_core();
  notify(StandbyEvent::kEntered);
  return true;
}

void DeepStandbyModel::on_rtc_alarm() {
  if (!state_.in_standby) return;
  state_.in_standby = false;
  state_.flags = static_cast<std::uint16_t>(state_.flags | kFlagRtcAlarm);
  board_.reset(ResetKind::kDeepStandbyWake);
  notify(StandbyEvent::kWoken);
}

std::optional<Picos> DeepStandbyModel::wake_time() const {
  if (!state_.in_standby) return std::nullopt;
  const auto* rtc = board_.find_device<RtcModel>();
  if (rtc == nullptr) return std::nullopt;
  return rtc->next_alarm_time();
}

void DeepStandbyModel::add_listener(std::function<void(StandbyEvent, Picos)> listener) {
  listeners_.push_back(std::move(listener));
}

void DeepStandbyModel::notify(StandbyEvent event) {
  const Picos now = board_.now();
  for (auto& listener : listeners_) listener(event, now);
}

std::optional<std::uint32_t> DeepStandbyModel::peek(std::uint32_t addr) const {
  switch (addr) {
    case kControl:
      return state_.control;
    case kSources:
      return state_.sources;
    case kFlags:
      return state_.flags;
    default:
      return std::nullopt;
  }
}

void DeepStandbyModel::poke(std::uint32_t addr, std::uint32_t value) {
  switch (addr) {
    case kControl:
      state_.control = static_cast<std::uint8_t>(value);
      break;
    case kSources:
      state_.sources = static_cast<std::uint16_t>(value);
      break;
    case kFlags:
      state_.flags = static_cast<std::uint16_t>(value & kFlagsImplemented);
      break;
    default:
      throw std::out_of_range("deep_standby: no register at " + hex(addr));
  }
}

void install_deep_standby(Board& board) {
  auto& standby =
      static_cast<DeepStandbyModel&>(board.add_device(std::make_unique<DeepStandbyModel>(board)));
  // The RTC is installed first; without it nothing ends deep standby.
  if (auto* rtc = board.find_device<RtcModel>())
    rtc->add_alarm_listener([&standby] { standby.on_rtc_alarm(); });
}

}  // namespace vxc5l
