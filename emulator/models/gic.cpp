/*
 * Models the interrupt controller: a distributor that holds the state of each interrupt, and a CPU
 * interface that offers the best one to the core. A register write or a device call changes the
 * masks in state_, refresh() recomputes the ready bit of each ID touched, and update() then picks
 * the best ready ID and drives the IRQ and FIQ outputs. Reading ICCIAR makes that interrupt active
 * and raises the running priority; writing ICCEOIR ends it. Code that changes an input of
 * refresh() must call it before update(), or the choice rests on stale ready bits.
 */
#include "models/gic.h"

#include <bit>
#include <stdexcept>
#include <string>

namespace vxc5l {

namespace {

// Distributor register arrays (offsets from the distributor's base).
constexpr std::uint32_t kIcddcr = 0x000;
constexpr std::uint32_t kIcdisr = 0x080;
constexpr std::uint32_t kIcdiser = 0x100;
constexpr std::uint32_t kIcdicer = 0x180;
constexpr std::uint32_t kIcdispr = 0x200;
constexpr std::uint32_t kIcdicpr = 0x280;
constexpr std::uint32_t kIcdabr = 0x300;
constexpr std::uint32_t kIcdipr = 0x400;
constexpr std::uint32_t kIcdiptr = 0x800;
constexpr std::uint32_t kIcdicfr = 0xC00;

// CPU interface registers (offsets from its base).
constexpr std::uint32_t kIccicr = 0x00;
constexpr std::uint32_t kIccpmr = 0x04;
constexpr std::uint32_t kIccbpr = 0x08;
constexpr std::uint32_t kIcciar = 0x0C;
constexpr std::uint32_t kIcceoir = 0x10;
constexpr std::uint32_t kIccrpr = 0x14;
constexpr std::uint32_t kIcchpir = 0x18;

// Word counts are rounded up, so the last word of an array may be only partly used; implemented()
// gives its valid bits.
constexpr std::uint16_t kBitWords = (GicModel::kIdCount + 31) / 32;  // 19
constexpr std::uint16_t kByteWords = (GicModel::kIdCount + 3) / 4;   // 147
constexpr std::uint16_t kCfgWords = (GicModel::kIdCount + 15) / 16;  // 37
constexpr unsigned kFirstSpi = 32;
// Priorities keep their top five bits, so they go in steps of 8: a written 0xA7 is held as 0xA0.
constexpr std::uint8_t kLevelMask = 0xF8;  // implemented priority bits
constexpr std::uint32_t kIdMask = 0x3FF;
constexpr std::uint32_t kCicrEnable = 1U << 0;
constexpr std::uint32_t kCicrFiqEn = 1U << 3;
constexpr std::uint32_t kCicrBits = 0x1F;
constexpr std::uint32_t kSgiConfig = 0xAAAAAAAA;  // IDs 0..15 edge-triggered

// Bits of word `n` of an array with `per_word` IDs of `bits` bits each that
// belong to existing IDs.
constexpr std::uint32_t implemented(unsigned n, unsigned per_word, unsigned bits) {
  // If 11 one-bit IDs are left for the last word, the mask is 0x7FF. Word `n` must hold at least
  // one existing ID, or the unsigned subtraction wraps and the mask comes out full. The test for a
  // full word also avoids a shift by 32, which is undefined.
  const unsigned valid = GicModel::kIdCount - per_word * n;
  return valid >= per_word ? 0xFFFFFFFFU : (1U << (bits * valid)) - 1U;
}

}  // namespace

// Set and clear registers of a pair share one getter and differ only in the setter. ICCIAR splits
// its read in two: get_iar() computes the value without side effects, and acknowledged() changes
// the state after the read.
const RegisterTable<GicModel>& GicModel::table() {
  using G = GicModel;
  constexpr std::uint32_t kD = kDistributorBase;
  constexpr std::uint32_t kC = kCpuInterfaceBase;
  constexpr auto kRo = RegAccess::kReadOnly;
  static const RegisterTable<GicModel> t(
      "gic",
      {
          {.name = "ICDDCR",
           .addr = kD + kIcddcr,
           .width = 4,
           .get = &G::get_dcr,
           .set = &G::set_dcr},
          {.name = "ICDISR%u",
           .addr = kD + kIcdisr,
           .width = 4,
           .get = &G::get_isr,
           .set = &G::set_isr,
           .count = kBitWords,
           .stride = 4},
          {.name = "ICDISER%u",
           .addr = kD + kIcdiser,
           .width = 4,
           .get = &G::get_enable,
           .set = &G::set_enable,
           .count = kBitWords,
           .stride = 4},
          {.name = "ICDICER%u",
           .addr = kD + kIcdicer,
           .width = 4,
           .get = &G::get_enable,
           .set = &G::clear_enable,
           .count = kBitWords,
           .stride = 4},
          {.name = "ICDISPR%u",
           .addr = kD + kIcdispr,
           .width = 4,
           .get = &G::get_pending,
           .set = &G::set_pending,
           .count = kBitWords,
           .stride = 4},
          {.name = "ICDICPR%u",
           .addr = kD + kIcdicpr,
           .width = 4,
           .get = &G::get_pending,
           .set = &G::clear_pending,
           .count = kBitWords,
           .stride = 4},
          {.name = "ICDABR%u",
           .addr = kD + kIcdabr,
           .width = 4,
           .access = kRo,
           .get = &G::get_active,
           .count = kBitWords,
           .stride = 4},
          {.name = "ICDIPR%u",
           .addr = kD + kIcdipr,
           .width = 4,
           .get = &G::get_priority,
           .set = &G::set_priority,
           .count = kByteWords,
           .stride = 4,
           .byte_lanes = true},
          {.name = "ICDIPTR%u",
           .addr = kD + kIcdiptr,
           .width = 4,
           .get = &G::get_target,
           .set = &G::set_target,
           .count = kByteWords,
           .stride = 4,
           .byte_lanes = true},
          {.name = "ICDICFR%u",
           .addr = kD + kIcdicfr,
           .width = 4,
           .get = &G::get_config,
           .set = &G::set_config,
           .count = kCfgWords,
           .stride = 4},
          {.name = "ICCICR",
           .addr = kC + kIccicr,
           .width = 4,
           .get = &G::get_cicr,
           .set = &G::set_cicr},
          {.name = "ICCPMR",
           .addr = kC + kIccpmr,
           .width = 4,
           .get = &G::get_pmr,
           .set = &G::set_pmr},
          {.name = "ICCBPR",
           .addr = kC + kIccbpr,
           .width = 4,
           .get = &G::get_bpr,
           .set = &G::set_bpr},
          {.name = "ICCIAR",
           .addr = kC + kIcciar,
           .width = 4,
           .access = kRo,
           .get = &G::get_iar,
           .after_read = &G::acknowledged},
          {.name = "ICCEOIR",
           .addr = kC + kIcceoir,
           .width = 4,
           .access = RegAccess::kWriteOnly,
           .set = &G::set_eoir},
          {.name = "ICCRPR", .addr = kC + kIccrpr, .width = 4, .access = kRo, .get = &G::get_rpr},
          {.name = "ICCHPIR",
           .addr = kC + kIcchpir,
           .width = 4,
           .access = kRo,
           .get = &G::get_hpir},
      });
  return t;
}

GicModel::GicModel(DeviceContext& context) : Base(context) {
  // The reset state is not all default values: IDs 0..15 start edge-triggered, which reset() sets
  // up.
  reset(ResetKind::kPowerOn);
}

std::vector<Window> GicModel::windows() const {
  return {{kDistributorBase, 0x1000}, {kCpuInterfaceBase, 0x1000}};
}

void GicModel::reset(ResetKind) {
  // The output levels are saved before state_ is wiped, because they tell whether the core still
  // sees a raised line that has to be lowered.
  const bool irq_was = state_.irq_out;
  const bool fiq_was = state_.fiq_out;
  state_ = State{};
  reset_registers();
  injected_ack_.reset();
  state_.icfr[0] = kSgiConfig;
  // The edge mask repeats the configuration bits in a form that is_pending() can test, so it must
  // be set together with icfr[0].
  for (unsigned id = 0; id < 16; ++id) put(state_.edge, id, true);
  if (irq_was) board_.set_cpu_irq(false);
  if (fiq_was) board_.set_cpu_fiq(false);
}

void GicModel::restored() {
  // The injected value is held outside state_, so a restore would otherwise leave one from before
  // it in place.
  injected_ack_.reset();
}

// --- bit masks --------------------------------------------------------------

std::uint32_t GicModel::word(const GicState::Mask& m, unsigned n) {
  // Each 64-bit element holds two register words, the even one in the low half: word 3 is bits
  // 63..32 of m[1].
  return static_cast<std::uint32_t>(m[n / 2] >> (32 * (n % 2)));
}

bool GicModel::bit(const GicState::Mask& m, unsigned id) {
  return ((m[id / 64] >> (id % 64)) & 1U) != 0;
}

void GicModel::put(GicState::Mask& m, unsigned id, bool on) {
  const std::uint64_t b = std::uint64_t{1} << (id % 64);
  m[id / 64] = on ? (m[id / 64] | b) : (m[id / 64] & ~b);
}

bool GicModel::is_pending(unsigned id) const {
  // The latch counts for both trigger types, so software can make a level-sensitive ID pending
  // too. The line itself counts only for level-sensitive IDs; an edge-triggered one needs the
  // latch that set_line() sets on a rise.
  return bit(state_.latch, id) || (bit(state_.line, id) && !bit(state_.edge, id));
}

// Caches whether an ID may be offered at all: pending, enabled, not already active and routed to
// this processor. Call it after a change to any of these. Priority is left out, as update() and
// candidate() compare it afresh.
void GicModel::refresh(unsigned id) {
  const bool routed = id < kFirstSpi || (state_.target[id] & 1U) != 0;
  put(state_.ready, id, is_pending(id) && bit(state_.enable, id) && !bit(state_.act, id) && routed);
}

namespace {

// Calls `apply(id)` for every existing ID whose bit is set in word `n` of `value`.
template <class F>
void for_bits(unsigned n, std::uint32_t value, const F& apply) {
  // Bits beyond the last ID are dropped here, so callers may pass the raw register value. For n =
  // 2 and value 0x5, apply gets 64 and then 66.
  value &= implemented(n, 32, 1);
  while (value != 0) {
    const unsigned b = static_cast<unsigned>(std::countr_zero(value));
    value &= value - 1;
    apply(32 * n + b);
  }
}

// Calls `apply(id, byte)` for every existing ID whose byte lane `lanes` covers.
template <class F>
void for_bytes(unsigned n, std::uint32_t value, std::uint32_t lanes, const F& apply) {
  for (unsigned b = 0; b < 4; ++b) {
    // Lanes not written are skipped, so a byte write does not zero its neighbours. With lanes
    // 0x0000FF00 only ID 4n + 1 is changed.
    if (((lanes >> (8 * b)) & 0xFFU) == 0) continue;
    const unsigned id = 4 * n + b;
    if (id < GicModel::kIdCount) apply(id, static_cast<std::uint8_t>(value >> (8 * b)));
  }
}

}  // namespace

// --- distributor --------------------------------------------------------------

void GicModel::set_dcr(const Ref&, std::uint32_t v) {
  state_.dcr = v & 1U;
  update();
}

void GicModel::set_isr(const Ref& r, std::uint32_t v) {
  // Neither refresh() nor candidate() looks at these bits, so no update follows.
  state_.isr[r.index] = v & implemented(r.index, 32, 1);
}

// Shared by the set and clear registers: a 1 bit selects an ID and `on` says what happens to it,
// while 0 bits leave their IDs alone. update() runs once after the whole word, so the core's lines
// do not follow half-applied writes.
void GicModel::put_bits(GicState::Mask& mask, unsigned n, std::uint32_t value, bool on) {
  for_bits(n, value, [&](unsigned id) {
    put(mask, id, on);
    refresh(id);
  });
  update();
}

void GicModel::set_enable(const Ref& r, std::uint32_t v) {
  put_bits(state_.enable, r.index, v, true);
}

void GicModel::clear_enable(const Ref& r, std::uint32_t v) {
  put_bits(state_.enable, r.index, v, false);
}

std::uint32_t GicModel::get_pending(const Ref& r) const {
  // The same rule as is_pending(), applied to 32 IDs at once; the two must agree.
  const std::uint32_t level = word(state_.line, r.index) & ~word(state_.edge, r.index);
  return (word(state_.latch, r.index) | level) & implemented(r.index, 32, 1);
}

void GicModel::set_pending(const Ref& r, std::uint32_t v) {
  put_bits(state_.latch, r.index, v, true);
}

void GicModel::clear_pending(const Ref& r, std::uint32_t v) {
  // Only the latch is cleared. A level-sensitive ID whose line is still high stays pending.
  put_bits(state_.latch, r.index, v, false);
}

std::uint32_t GicModel::get_priority(const Ref& r) const {
  std::uint32_t v = 0;
  for (unsigned b = 0; b < 4; ++b) {
    const unsigned id = 4 * r.index + b;
    if (id < kIdCount) v |= static_cast<std::uint32_t>(state_.prio[id]) << (8 * b);
  }
  return v;
}

void GicModel::set_priority(const Ref& r, std::uint32_t v) {
  // No refresh() is needed, as ready bits do not depend on priority, but the order among them may
  // change. An interrupt already active keeps the group priority recorded at its acknowledge.
  for_bytes(r.index, v, r.lanes,
            [&](unsigned id, std::uint8_t p) { state_.prio[id] = p & kLevelMask; });
  update();
}

std::uint32_t GicModel::get_target(const Ref& r) const {
  std::uint32_t v = 0;
  for (unsigned b = 0; b < 4; ++b) {
    const unsigned id = 4 * r.index + b;
    // One processor: IDs 0..31 always target it.
    const std::uint8_t t = id < kFirstSpi ? 1 : id < kIdCount ? state_.target[id] : 0;
    v |= static_cast<std::uint32_t>(t) << (8 * b);
  }
  return v;
}

void GicModel::set_target(const Ref& r, std::uint32_t v) {
  for_bytes(r.index, v, r.lanes, [&](unsigned id, std::uint8_t t) {
    // The first 32 IDs have a fixed target, so writes to their bytes are ignored; get_target()
    // reports 1 for them.
    if (id < kFirstSpi) return;
    state_.target[id] = t & 1U;
    refresh(id);
  });
  update();
}

void GicModel::set_config(const Ref& r, std::uint32_t v) {
  state_.icfr[r.index] = v & implemented(r.index, 16, 2);
  for (unsigned f = 0; f < 16; ++f) {
    const unsigned id = 16 * r.index + f;
    if (id >= kIdCount) break;
    // Each ID has a two-bit field whose upper bit selects edge triggering. In word 2, value 0x8
    // sets bit 3, the upper bit of field 1, so ID 33 becomes edge-triggered.
    put(state_.edge, id, ((state_.icfr[r.index] >> (2 * f + 1)) & 1U) != 0);
    refresh(id);
  }
  update();
}

// --- CPU interface --------------------------------------------------------------

void GicModel::set_cicr(const Ref&, std::uint32_t v) {
  state_.cicr = v & kCicrBits;
  update();
}

void GicModel::set_pmr(const Ref&, std::uint32_t v) {
  // The mask is compared strictly in candidate(): 0xA0 lets priority 0x98 through but not 0xA0,
  // and 0 blocks everything.
  state_.pmr = static_cast<std::uint8_t>(v & kLevelMask);
  update();
}

void GicModel::set_bpr(const Ref&, std::uint32_t v) {
  state_.bpr = v & 7U;
  update();
}

std::uint32_t GicModel::get_iar(const Ref&) const {
  // An injected value is returned as it is, ahead of any real interrupt.
  if (injected_ack_) return *injected_ack_;
  const auto id = candidate();
  return id ? with_source(*id) : kSpurious;
}

void GicModel::acknowledged(const Ref&) {
  // An injected acknowledge is used up by one read and makes no interrupt active, so a real
  // candidate stays pending for the next read.
  if (injected_ack_) {
    injected_ack_.reset();
    update();
    return;
  }
  // Gives the ID that get_iar() has just returned, provided that nothing changes the state between
  // the two calls.
  const auto id = candidate();
  if (!id) return;
  put(state_.act, *id, true);
  // The group priority is recorded now, so that later writes to the priority or to ICCBPR do not
  // alter the running priority of an interrupt in service.
  state_.act_group[*id] = static_cast<std::uint8_t>(state_.prio[*id] & group_mask());
  // A level-sensitive ID may stay pending through its line, but its active bit keeps it from being
  // ready until the end of interrupt.
  put(state_.latch, *id, false);
  refresh(*id);
  state_.running = std::min(state_.running, state_.act_group[*id]);
  update();
}

void GicModel::set_eoir(const Ref&, std::uint32_t value) {
  // The source processor bits above bit 9 are ignored. An ID that does not exist, such as 0x3FF,
  // or is not active only causes the guest error.
  const std::uint32_t id = value & kIdMask;
  if (id >= kIdCount || !bit(state_.act, id)) {
    board_.guest_error("gic: end of interrupt " + regtable::hex(value) +
                       " for an interrupt not active");
  } else {
    put(state_.act, id, false);
    refresh(id);
    // Interrupts may end in any order, so the running priority is found again from those still
    // active.
    recompute_running();
  }
  update();
}

std::uint32_t GicModel::get_hpir(const Ref&) const {
  // Unlike ICCIAR, this ignores the CPU interface enable, the priority mask and the running
  // priority.
  const auto id = highest_pending();
  return id ? with_source(*id) : kSpurious;
}

// --- interrupt state --------------------------------------------------------------

void GicModel::set_line(unsigned id, bool level) {
  if (id >= kIdCount)
    throw std::out_of_range("gic: interrupt line " + std::to_string(id) + " does not exist");
  // The old level is still in state_.line here, so this must come before the next line: only a
  // rise from low to high latches an edge. A later fall leaves the latch set.
  if (level && !bit(state_.line, id) && edge_triggered(id)) put(state_.latch, id, true);
  put(state_.line, id, level);
  refresh(id);
  update();
}

bool GicModel::edge_triggered(unsigned id) const {
  // This query and the ones below do not check their argument; `id` must be below kIdCount.
  return bit(state_.edge, id);
}
bool GicModel::pending(unsigned id) const {
  return is_pending(id);
}
bool GicModel::active(unsigned id) const {
  return bit(state_.act, id);
}
bool GicModel::enabled(unsigned id) const {
  return bit(state_.enable, id);
}
std::uint8_t GicModel::priority(unsigned id) const {
  return state_.prio[id];
}

std::uint8_t GicModel::group_mask() const {
  // The binary point sets how many low priority bits are ignored for preemption. At 4 the mask is
  // 0xE0, which puts 0xA0 and 0xB8 in one group; at 7 the cast leaves 0, so all priorities share a
  // group and none preempts another.
  return static_cast<std::uint8_t>(0xFFU << (state_.bpr + 1));
}

void GicModel::recompute_running() {
  // kIdle stands when nothing is active. Otherwise the lowest recorded group value wins, since
  // lower means more urgent.
  std::uint8_t running = kIdle;
  for (unsigned w = 0; w < GicState::kMaskWords; ++w) {
    for (std::uint64_t m = state_.act[w]; m != 0; m &= m - 1) {
      const unsigned id = 64 * w + static_cast<unsigned>(std::countr_zero(m));
      running = std::min(running, state_.act_group[id]);
    }
  }
  state_.running = running;
}

std::optional<unsigned> GicModel::highest_pending() const {
  if ((state_.dcr & 1U) == 0) return std::nullopt;
  // update() has cached this choice, so it is only as fresh as the last call of it.
  return state_.best;
}

std::optional<unsigned> GicModel::candidate() const {
  if ((state_.cicr & kCicrEnable) == 0) return std::nullopt;
  const auto best = highest_pending();
  if (!best) return std::nullopt;
  const std::uint8_t p = state_.prio[*best];
  // The mask is checked against the full priority, preemption only against the group. With group
  // mask 0xE0 and running priority 0xA0, a pending 0x88 (group 0x80) gets through, while 0xA8
  // (group 0xA0) has to wait.
  if (p >= state_.pmr) return std::nullopt;
  if ((p & group_mask()) >= state_.running) return std::nullopt;
  return best;
}

std::uint32_t GicModel::with_source(unsigned id) const {
  // Software interrupts carry the number of the sending processor from bit 10 up: ID 3 from
  // processor 2 reads as 0x803.
  if (id < 16) return id | (static_cast<std::uint32_t>(state_.sgi_source[id]) << 10);
  return id;
}

void GicModel::raise(unsigned id) {
  if (id >= kIdCount) throw std::out_of_range("gic: no interrupt " + std::to_string(id));
  // Sets the latch directly, so the interrupt becomes pending whatever its trigger type and line
  // level.
  put(state_.latch, id, true);
  refresh(id);
  update();
}

void GicModel::raise_sgi(unsigned id, unsigned source_cpu) {
  if (id >= 16 || source_cpu >= 8)
    throw std::out_of_range("gic: no software interrupt " + std::to_string(id) + " from " +
                            std::to_string(source_cpu));
  // The source is stored before raise(), so that ICCIAR shows the right sender as soon as the
  // interrupt is pending.
  state_.sgi_source[id] = static_cast<std::uint8_t>(source_cpu);
  raise(id);
}

void GicModel::inject_acknowledge(std::uint32_t value) {
  // update() raises the IRQ output for this value even with nothing ready, and it stays up until
  // ICCIAR is read.
  injected_ack_ = value;
  update();
}

void GicModel::update() {
  // The highest ready interrupt: the lowest priority value, then the lowest ID.
  std::optional<unsigned> best;
  for (unsigned w = 0; w < GicState::kMaskWords; ++w) {
    for (std::uint64_t m = state_.ready[w]; m != 0; m &= m - 1) {
      const unsigned id = 64 * w + static_cast<unsigned>(std::countr_zero(m));
      // IDs are visited in rising order and only a strictly lower value replaces the best, so the
      // lowest ID wins a tie.
      if (!best || state_.prio[id] < state_.prio[*best]) best = id;
    }
  }
  // Must be stored before candidate() is called below, which reads it through highest_pending().
  state_.best = best;

  const bool signal = injected_ack_.has_value() || candidate().has_value();
  // With the FIQ enable bit set, real interrupts go out as FIQ instead of IRQ; an injected
  // acknowledge uses IRQ regardless. The two outputs are never both high.
  const bool fiq = signal && !injected_ack_ && (state_.cicr & kCicrFiqEn) != 0;
  const bool irq = signal && !fiq;
  // The core is told only when an output changes, so update() can be called freely after any
  // write.
  if (irq != state_.irq_out) {
    state_.irq_out = irq;
    board_.set_cpu_irq(irq);
  }
  if (fiq != state_.fiq_out) {
    state_.fiq_out = fiq;
    board_.set_cpu_fiq(fiq);
  }
}

}  // namespace vxc5l
