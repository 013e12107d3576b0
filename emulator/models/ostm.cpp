/*
 * Models interval timer channels that count down and raise an interrupt at zero, without ticking:
 * a channel keeps its start time, the counts of its finished periods and its current period, and
 * the count and the next expiry are worked out from these and the board's clock. A start write
 * schedules a board event; on_event() pulses the interrupt, takes the compare value for the next
 * period and schedules again until the channel is stopped or the compare value is zero.
 */
#include "models/ostm.h"

#include <string>

namespace vxc5l {

namespace {

constexpr std::uint32_t kCmp = 0x00;
constexpr std::uint32_t kCnt = 0x04;
constexpr std::uint32_t kTe = 0x10;
constexpr std::uint32_t kTs = 0x14;
constexpr std::uint32_t kTt = 0x18;
constexpr std::uint32_t kCtl = 0x20;
constexpr std::uint32_t kWindow = 0x400;
constexpr std::uint8_t kCtlMode = 0x02;

// One millisecond is kCountsPerMillisecond counts exactly.
constexpr std::uint64_t kPicosPerMs = kMillisecond;

}  // namespace

const RegisterTable<OstmModel>& OstmModel::table() {
  // The interval timer's names; the triggers read as zero.
  constexpr std::uint16_t kStride = kBase[1] - kBase[0];
  constexpr auto kZero = &OstmModel::read_zero;
  // The compare and control rows name no handlers: their values are plain storage, which compare()
  // and control() read back.
  static const RegisterTable<OstmModel> t("ostm", {
                                                      {.name = "OSTM%uCMP",
                                                       .addr = kBase[0] + kCmp,
                                                       .width = 4,
                                                       .count = kChannels,
                                                       .stride = kStride},
                                                      {.name = "OSTM%uCNT",
                                                       .addr = kBase[0] + kCnt,
                                                       .width = 4,
                                                       .access = RegAccess::kReadOnly,
                                                       .get = &OstmModel::read_count,
                                                       .count = kChannels,
                                                       .stride = kStride},
                                                      {.name = "OSTM%uTE",
                                                       .addr = kBase[0] + kTe,
                                                       .width = 1,
                                                       .access = RegAccess::kReadOnly,
                                                       .get = &OstmModel::read_enabled,
                                                       .count = kChannels,
                                                       .stride = kStride},
                                                      {.name = "OSTM%uTS",
                                                       .addr = kBase[0] + kTs,
                                                       .width = 1,
                                                       .get = kZero,
                                                       .set = &OstmModel::write_start,
                                                       .count = kChannels,
                                                       .stride = kStride},
                                                      {.name = "OSTM%uTT",
                                                       .addr = kBase[0] + kTt,
                                                       .width = 1,
                                                       .get = kZero,
                                                       .set = &OstmModel::write_stop,
                                                       .count = kChannels,
                                                       .stride = kStride},
                                                      {.name = "OSTM%uCTL",
                                                       .addr = kBase[0] + kCtl,
                                                       .width = 1,
                                                       .count = kChannels,
                                                       .stride = kStride},
                                                  });
  return t;
}

OstmModel::OstmModel(DeviceContext& context) : Base(context) {}

std::vector<Window> OstmModel::windows() const {
  return {{kBase[0], kWindow}, {kBase[1], kWindow}};
}

// Rounds up, while picos_to_counts() rounds down, so a count survives the round trip. At 33333
// counts per millisecond one count becomes 30001 ps, which converts back to 1; 30000 ps would
// convert to 0, and an event would fire a count early.
Picos OstmModel::counts_to_picos(std::uint64_t counts) {
  // Splitting off whole milliseconds keeps the product with the remainder small: below 33333 *
  // 10^9, well within 64 bits.
  const std::uint64_t whole = counts / kCountsPerMillisecond;
  const std::uint64_t rest = counts % kCountsPerMillisecond;
  return Picos{whole} * kPicosPerMs +
         (rest * kPicosPerMs + kCountsPerMillisecond - 1) / kCountsPerMillisecond;
}

std::uint64_t OstmModel::picos_to_counts(Picos time) {
  // A count of 64 bits at 33.333 MHz lasts some 17,000 years of one run.
  const auto whole = static_cast<std::uint64_t>(time / kPicosPerMs);
  const auto rest = static_cast<std::uint64_t>(time % kPicosPerMs);
  return whole * kCountsPerMillisecond + rest * kCountsPerMillisecond / kPicosPerMs;
}

// Nothing acts on a write to the compare register itself: a running channel picks the new value up
// at its next expiry or start.
std::uint32_t OstmModel::compare(unsigned channel) const {
  return stored(kBase.at(channel) + kCmp);
}

std::uint8_t OstmModel::control(unsigned channel) const {
  return static_cast<std::uint8_t>(stored(kBase.at(channel) + kCtl));
}

std::uint32_t OstmModel::read_enabled(const RegisterRef& ref) const {
  return state_.ch[ref.index].running ? 1 : 0;
}

// Only a 1 in bit 0 acts; writing 0 does not stop the channel.
void OstmModel::write_start(const RegisterRef& ref, std::uint32_t value) {
  if ((value & 1U) != 0) start(ref.index);
}

void OstmModel::write_stop(const RegisterRef& ref, std::uint32_t value) {
  if ((value & 1U) != 0) stop(ref.index);
}

std::uint32_t OstmModel::count(unsigned channel) const {
  const Channel& c = state_.ch.at(channel);
  if (!c.running) return c.held;
  if (c.period == 0) return 0;
  const std::uint64_t elapsed = picos_to_counts(board_.now() - c.start);
  // Counts since the last reload. With a period of 100 and one expiry behind it, 130 elapsed
  // counts give 30, so the channel reads 70.
  const std::uint64_t since = elapsed > c.reload_counts ? elapsed - c.reload_counts : 0;
  // Zero shows once the period is used up but on_event() has not yet reloaded it.
  return since >= c.period ? 0 : static_cast<std::uint32_t>(c.period - since);
}

std::optional<Picos> OstmModel::next_interrupt(unsigned channel) const {
  const Channel& c = state_.ch.at(channel);
  if (!c.running || c.period == 0) return std::nullopt;
  // Measured from the start, not from the last expiry, so rounding does not add up: 1000 periods
  // of one count end at 30000301 ps, where adding 30001 ps each time would give 30001000.
  return c.start + counts_to_picos(c.reload_counts + c.period);
}

void OstmModel::start(unsigned channel) {
  Channel& c = state_.ch[channel];
  // The mode is looked at only here. A refused start leaves the channel's state as it was.
  if ((control(channel) & kCtlMode) != 0) {
    board_.guest_error("ostm: channel " + std::to_string(channel) +
                       " started in counting mode 1, which this board does not model");
    return;
  }
  // A channel already running is not refused: it begins again from now with the present compare
  // value, and its finished periods are forgotten.
  c.running = true;
  c.start = board_.now();
  c.reload_counts = 0;
  c.period = compare(channel);
  schedule_next(channel);
}

void OstmModel::stop(unsigned channel) {
  Channel& c = state_.ch[channel];
  if (!c.running) return;
  // Must come before running is cleared, since count() returns the old held value for a stopped
  // channel.
  c.held = count(channel);
  c.running = false;
  board_.cancel(*this, static_cast<int>(channel));
}

// With a compare value of zero there is no next interrupt: the channel still reads as enabled, but
// its count stays 0 and no event comes until it is started again.
void OstmModel::schedule_next(unsigned channel) {
  if (const auto when = next_interrupt(channel))
    board_.schedule(*this, static_cast<int>(channel), *when);
  else
    board_.cancel(*this, static_cast<int>(channel));
}

// The tag is the channel number given to schedule().
void OstmModel::on_event(int tag) {
  if (tag < 0 || tag >= static_cast<int>(kChannels)) return;
  const auto channel = static_cast<unsigned>(tag);
  Channel& c = state_.ch[channel];
  if (!c.running || c.period == 0) return;
  // The finished period is added before the new one replaces it. If compare goes from 100 to 50
  // during the first period, reload_counts becomes 100 and the next expiry falls 150 counts after
  // the start.
  c.reload_counts += c.period;
  c.period = compare(channel);
  ++c.raised;
  // A pulse: the interrupt controller latches the rising edge.
  board_.set_interrupt_line(kInterrupt[channel], true);
  // The line has to fall again, or the next expiry would bring no rising edge.
  board_.set_interrupt_line(kInterrupt[channel], false);
  schedule_next(channel);
}

void OstmModel::reset(ResetKind) {
  // The events are held by the board, so replacing state_ alone would not remove them.
  for (unsigned c = 0; c < kChannels; ++c)
    if (board_.scheduled(*this, static_cast<int>(c))) board_.cancel(*this, static_cast<int>(c));
  state_ = State{};
  reset_registers();
}

}  // namespace vxc5l
