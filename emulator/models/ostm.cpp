#include "models/ostm.h"

#include <memory>
#include <string>

#include "board/installers.h"
#include "core/board.h"
#include "models/cpg.h"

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

OstmModel::OstmModel(Board& board) : Device(board) {}

std::vector<Window> OstmModel::windows() const {
  return {{kBase[0], kWindow}, {kBase[1], kWindow}};
}

Picos OstmModel::counts_to_picos(std::uint64_t counts) {
  const std::uint64_t whole = counts / kCountsPerMillisecond;
  const std::uint64_t rest = counts % kCountsPerMillisecond;
  return whole * kPicosPerMs +
         (rest * kPicosPerMs + kCountsPerMillisecond - 1) / kCountsPerMillisecond;
}

std::uint64_t OstmModel::picos_to_counts(Picos time) {
  const std::uint64_t whole = time / kPicosPerMs;
  const std::uint64_t rest = time % kPicosPerMs;
  return whole * kCountsPerMillisecond + rest * kCountsPerMillisecond / kPicosPerMs;
}

std::optional<unsigned> OstmModel::channel_of(std::uint32_t addr) const {
  for (unsigned c = 0; c < kChannels; ++c)
    if (addr >= kBase[c] && addr < kBase[c] + kWindow) return c;
  return std::nullopt;
}

bool OstmModel::in_standby(unsigned channel) const {
  const CpgModel* cpg = board_.find_device<CpgModel>();
  return cpg != nullptr && cpg->module_stopped(kStandbyRegister, kStandbyBit[channel]);
}

std::uint32_t OstmModel::count(unsigned channel) const {
  const Channel& c = state_.ch.at(channel);
  if (!c.running) return c.held;
  if (c.period == 0) return 0;
  const std::uint64_t elapsed = picos_to_counts(board_.now() - c.start);
  const std::uint64_t since = elapsed > c.reload_counts ? elapsed - c.reload_counts : 0;
  return since >= c.period ? 0 : static_cast<std::uint32_t>(c.period - since);
}

std::optional<Picos> OstmModel::next_interrupt(unsigned channel) const {
  const Channel& c = state_.ch.at(channel);
  if (!c.running || c.period == 0) return std::nullopt;
  return c.start + counts_to_picos(c.reload_counts + c.period);
}

bool OstmModel::read(std::uint32_t addr, unsigned width, std::uint32_t& value) {
  const auto ch = channel_of(addr);
  if (!ch) return false;
  const std::uint32_t off = addr - kBase[*ch];
  const bool wide = off == kCmp || off == kCnt;
  const bool narrow = off == kTe || off == kTs || off == kTt || off == kCtl;
  if (!(wide && width == 4) && !(narrow && width == 1)) return false;
  if (in_standby(*ch)) {
    board_.guest_error("ostm: channel " + std::to_string(*ch) + " read in module standby");
    value = 0;
    return true;
  }
  const Channel& c = state_.ch[*ch];
  switch (off) {
    case kCmp:
      value = c.cmp;
      break;
    case kCnt:
      value = count(*ch);
      break;
    case kTe:
      value = c.running ? 1 : 0;
      break;
    case kCtl:
      value = c.ctl;
      break;
    default:
      value = 0;
      break;  // the triggers read as zero
  }
  return true;
}

bool OstmModel::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  const auto ch = channel_of(addr);
  if (!ch) return false;
  const std::uint32_t off = addr - kBase[*ch];
  const bool wide = off == kCmp;
  const bool narrow = off == kTs || off == kTt || off == kCtl;  // OSTMnTE is read-only
  if (!(wide && width == 4) && !(narrow && width == 1)) return false;
  if (in_standby(*ch)) {
    board_.guest_error("ostm: channel " + std::to_string(*ch) + " written in module standby");
    return true;
  }
  Channel& c = state_.ch[*ch];
  switch (off) {
    case kCmp:
      c.cmp = value;
      break;
    case kCtl:
      c.ctl = static_cast<std::uint8_t>(value);
      break;
    case kTs:
      if ((value & 1U) != 0) start(*ch);
      break;
    case kTt:
      if ((value & 1U) != 0) stop(*ch);
      break;
    default:
      break;
  }
  return true;
}

void OstmModel::start(unsigned channel) {
  Channel& c = state_.ch[channel];
  if ((c.ctl & kCtlMode) != 0) {
    board_.guest_error("ostm: channel " + std::to_string(channel) +
                       " started in counting mode 1, which this board does not model");
    return;
  }
  c.running = true;
  c.start = board_.now();
  c.reload_counts = 0;
  c.period = c.cmp;
  schedule_next(channel);
}

void OstmModel::stop(unsigned channel) {
  Channel& c = state_.ch[channel];
  if (!c.running) return;
  c.held = count(channel);
  c.running = false;
  board_.cancel(*this, static_cast<int>(channel));
}

void OstmModel::schedule_next(unsigned channel) {
  if (const auto when = next_interrupt(channel))
    board_.schedule(*this, static_cast<int>(channel), *when);
  else
    board_.cancel(*this, static_cast<int>(channel));
}

void OstmModel::on_event(int tag) {
  if (tag < 0 || tag >= static_cast<int>(kChannels)) return;
  const auto channel = static_cast<unsigned>(tag);
  Channel& c = state_.ch[channel];
  if (!c.running || c.period == 0) return;
  c.reload_counts += c.period;
  c.period = c.cmp;
  ++c.raised;
  // A pulse: the interrupt controller latches the rising edge.
  board_.set_interrupt_line(kInterrupt[channel], true);
  board_.set_interrupt_line(kInterrupt[channel], false);
  schedule_next(channel);
}

void OstmModel::reset(ResetKind) {
  for (unsigned c = 0; c < kChannels; ++c)
    if (board_.scheduled(*this, static_cast<int>(c))) board_.cancel(*this, static_cast<int>(c));
  state_ = State{};
}

void install_ostm(Board& board) {
  board.add_device(std::make_unique<OstmModel>(board));
}

}  // namespace vxc5l
