/*
 * Puts the board to sleep on a qualifying WFI and wakes it when the RTC alarm matches. on_wfi()
 * checks the masks and the entry sequence and powers down the core; on_rtc_alarm() later sets the
 * wake flag and resets the board. state_.in_standby links the two: an alarm outside standby does
 * nothing here, and wake_time() gives a time only during standby.
 */
#include "models/deep_standby.h"

#include <utility>

#include "core/cpsr.h"
#include "models/cpg.h"
#include "models/rtc.h"

namespace vxc5l {

const RegisterTable<DeepStandbyModel>& DeepStandbyModel::table() {
  // Named as the deep standby entry of the RTC menu names them.
  static const RegisterTable<DeepStandbyModel> t(
      "deep_standby", {
                          {.name = "STB_DEEP_CONTROL", .addr = kControl, .width = 1},
                          {.name = "STB_WAKE_SOURCES", .addr = kSources, .width = 2},
                          {.name = "STB_WAKE_FLAGS",
                           .addr = kFlags,
                           .width = 2,
                           .access = RegAccess::kFlagsZero,
                           .mask = kFlagsImplemented,
                           .flags = kFlagRtcAlarm},
                      });
  return t;
}

DeepStandbyModel::DeepStandbyModel(DeviceContext& context) : Base(context) {}

std::vector<Window> DeepStandbyModel::windows() const {
  return {{0xFCFF1800, 0x10}};
}

void DeepStandbyModel::reset(ResetKind kind) {
  // The flags are read before state_ is replaced, because the register values live in it. Only a
  // wake carries them over; any other reset leaves 0.
  const std::uint32_t kept = kind == ResetKind::kDeepStandbyWake ? stored(kFlags) : 0;
  state_ = State{};
  reset_registers();
  stored(kFlags) = kept;
}

bool DeepStandbyModel::entry_sequence_done() const {
  if (cpg_ == nullptr) return false;
  const auto standby = cpg_->peek(kStandbyControl);
  return standby && (*standby & kStandbyModeMask) == kStandbyModeMask &&
         (stored(kSources) & kSourceRtcAlarm) != 0;
}

bool DeepStandbyModel::on_wfi() {
  // A WFI repeated during standby still counts as handled, but does not power down or notify
  // again.
  if (state_.in_standby) return true;
  constexpr std::uint32_t kMasks = kCpsrI | kCpsrF;
  if ((board_.cpsr() & kMasks) != kMasks || !entry_sequence_done()) return false;
  state_.in_standby = true;
  board_.power_down_core();
  notify(StandbyEvent::kEntered);
  return true;
}

void DeepStandbyModel::on_rtc_alarm() {
  if (!state_.in_standby) return;
  state_.in_standby = false;
  // The flag must be set before the board reset, since reset() saves the flags register as it
  // finds it. Listeners are told last, when the board has already been reset.
  stored(kFlags) |= kFlagRtcAlarm;
  board_.reset(ResetKind::kDeepStandbyWake);
  notify(StandbyEvent::kWoken);
}

std::optional<Picos> DeepStandbyModel::wake_time() const {
  if (!state_.in_standby || rtc_ == nullptr) return std::nullopt;
  return rtc_->next_alarm_time();
}

void DeepStandbyModel::add_listener(std::function<void(StandbyEvent, Picos)> listener) {
  listeners_.push_back(std::move(listener));
}

void DeepStandbyModel::notify(StandbyEvent event) {
  const Picos now = board_.now();
  for (auto& listener : listeners_) listener(event, now);
}

}  // namespace vxc5l
