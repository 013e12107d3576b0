#include "models/gic.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "board/installers.h"
#include "core/board.h"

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

constexpr unsigned kBitWords = (GicModel::kIdCount + 31) / 32;  // 19
constexpr unsigned kByteWords = (GicModel::kIdCount + 3) / 4;   // 147
constexpr unsigned kCfgWords = (GicModel::kIdCount + 15) / 16;  // 37
constexpr unsigned kFirstSpi = 32;
constexpr std::uint8_t kLevelMask = 0xF8;  // implemented priority bits
constexpr std::uint32_t kIdMask = 0x3FF;
constexpr std::uint32_t kCicrEnable = 1U << 0;
constexpr std::uint32_t kCicrFiqEn = 1U << 3;
constexpr std::uint32_t kCicrBits = 0x1F;
constexpr std::uint32_t kSgiConfig = 0xAAAAAAAA;  // IDs 0..15 edge-triggered

// Index of `off` in an array of `words` words at `base`, if it lies there.
std::optional<unsigned> word_in(std::uint32_t off, std::uint32_t base, unsigned words) {
  if (off < base || off >= base + 4 * words) return std::nullopt;
  return (off - base) / 4;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

GicModel::GicModel(Board& board) : Device(board) {
  reset(ResetKind::kPowerOn);
  board.set_interrupt_controller(this);
}

std::vector<Window> GicModel::windows() const {
  return {{kDistributorBase, 0x1000}, {kCpuInterfaceBase, 0x1000}};
}

void GicModel::reset(ResetKind) {
  const bool irq_was = state_.irq_out;
  const bool fiq_was = state_.fiq_out;
  state_ = State{};
  state_.icfr[0] = kSgiConfig;
  if (irq_was) board_.set_cpu_irq(false);
  if (fiq_was) board_.set_cpu_fiq(false);
}

// --- register access --------------------------------------------------------

bool GicModel::read(std::uint32_t addr, unsigned width, std::uint32_t& value) {
  return access(addr, width, &value, std::nullopt);
}

bool GicModel::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  return access(addr, width, nullptr, value);
}

std::optional<std::uint32_t> GicModel::peek(std::uint32_t addr) const {
  if ((addr & 3U) != 0) return std::nullopt;
  if (addr >= kDistributorBase && addr < kDistributorBase + 0x1000) {
    bool ok = false;
    const std::uint32_t v = read_distributor(addr - kDistributorBase, ok);
    if (!ok) return std::nullopt;
    return v;
  }
  switch (addr) {
    case kCpuInterfaceBase + kIccicr:
      return state_.cicr;
    case kCpuInterfaceBase + kIccpmr:
      return state_.pmr;
    case kCpuInterfaceBase + kIccbpr:
      return state_.bpr;
    case kCpuInterfaceBase + kIcciar: {
      if (state_.injected_ack) return *state_.injected_ack;
      const auto id = candidate();
      return id ? with_source(*id) : kSpurious;
    }
    case kCpuInterfaceBase + kIccrpr:
      return running_priority();
    case kCpuInterfaceBase + kIcchpir: {
      const auto id = highest_pending();
      return id ? with_source(*id) : kSpurious;
    }
    default:
      return std::nullopt;
  }
}

bool GicModel::access(std::uint32_t addr, unsigned width, std::uint32_t* read_value,
                      std::optional<std::uint32_t> write_value) {
  if (width != 1 && width != 4) return false;
  if ((addr & (width - 1)) != 0) return false;

  if (addr >= kDistributorBase && addr < kDistributorBase + 0x1000) {
    const std::uint32_t off = addr - kDistributorBase;
    const bool byte_ok = word_in(off, kIcdipr, kByteWords) || word_in(off, kIcdiptr, kByteWords);
    if (width == 1 && !byte_ok) return false;
    if (write_value) return write_distributor(off, width, *write_value);
    bool ok = false;
    const std::uint32_t word = read_distributor(off & ~3U, ok);
    if (!ok) return false;
    *read_value = width == 4 ? word : (word >> (8 * (off & 3U))) & 0xFFU;
    return true;
  }

  if (addr < kCpuInterfaceBase || addr >= kCpuInterfaceBase + 0x1000 || width != 4) return false;
  const std::uint32_t off = addr - kCpuInterfaceBase;
  if (write_value) {
    const std::uint32_t v = *write_value;
    switch (off) {
      case kIccicr:
        state_.cicr = v & kCicrBits;
        break;
      case kIccpmr:
        state_.pmr = static_cast<std::uint8_t>(v & kLevelMask);
        break;
      case kIccbpr:
        state_.bpr = v & 7U;
        break;
      case kIcceoir:
        end_of_interrupt(v);
        break;
      default:
        return false;  // read-only or absent
    }
    update();
    return true;
  }
  switch (off) {
    case kIccicr:
      *read_value = state_.cicr;
      return true;
    case kIccpmr:
      *read_value = state_.pmr;
      return true;
    case kIccbpr:
      *read_value = state_.bpr;
      return true;
    case kIcciar:
      *read_value = acknowledge();
      return true;
    case kIccrpr:
      *read_value = running_priority();
      return true;
    case kIcchpir: {
      const auto id = highest_pending();
      *read_value = id ? with_source(*id) : kSpurious;
      return true;
    }
    default:
      return false;  // ICCEOIR is write-only
  }
}

namespace {

enum class Dist { kDcr, kIsr, kIser, kIcer, kIspr, kIcpr, kAbr, kIpr, kIptr, kIcfr };

struct DistReg {
  Dist reg;
  unsigned word;  // index in its array
};

std::optional<DistReg> decode(std::uint32_t off) {
  if (off == kIcddcr) return DistReg{Dist::kDcr, 0};
  struct Array {
    Dist reg;
    std::uint32_t base;
    unsigned words;
  };
  constexpr Array kArrays[] = {
      {Dist::kIsr, kIcdisr, kBitWords},   {Dist::kIser, kIcdiser, kBitWords},
      {Dist::kIcer, kIcdicer, kBitWords}, {Dist::kIspr, kIcdispr, kBitWords},
      {Dist::kIcpr, kIcdicpr, kBitWords}, {Dist::kAbr, kIcdabr, kBitWords},
      {Dist::kIpr, kIcdipr, kByteWords},  {Dist::kIptr, kIcdiptr, kByteWords},
      {Dist::kIcfr, kIcdicfr, kCfgWords},
  };
  for (const Array& a : kArrays)
    if (const auto n = word_in(off, a.base, a.words)) return DistReg{a.reg, *n};
  return std::nullopt;
}

}  // namespace

std::uint32_t GicModel::read_distributor(std::uint32_t off, bool& ok) const {
  const auto r = decode(off);
  ok = r.has_value();
  if (!r) return 0;
  const unsigned n = r->word;
  const auto bits = [&](const auto& set) {
    std::uint32_t v = 0;
    for (unsigned b = 0; b < 32; ++b) {
      const unsigned id = 32 * n + b;
      if (id < kIdCount && set(id)) v |= 1U << b;
    }
    return v;
  };
  const auto bytes = [&](const auto& get) {
    std::uint32_t v = 0;
    for (unsigned b = 0; b < 4; ++b) {
      const unsigned id = 4 * n + b;
      if (id < kIdCount) v |= static_cast<std::uint32_t>(get(id)) << (8 * b);
    }
    return v;
  };
  switch (r->reg) {
    case Dist::kDcr:
      return state_.dcr;
    case Dist::kIsr:
      return state_.isr[n];
    case Dist::kIser:
    case Dist::kIcer:
      return bits([&](unsigned id) { return state_.enable[id]; });
    case Dist::kIspr:
    case Dist::kIcpr:
      return bits([&](unsigned id) { return is_pending(id); });
    case Dist::kAbr:
      return bits([&](unsigned id) { return state_.act[id]; });
    case Dist::kIpr:
      return bytes([&](unsigned id) { return state_.prio[id]; });
    case Dist::kIptr:
      // One processor: IDs 0..31 always target it.
      return bytes(
          [&](unsigned id) { return id < kFirstSpi ? std::uint8_t{1} : state_.target[id]; });
    case Dist::kIcfr:
      return state_.icfr[n];
  }
  return 0;
}

bool GicModel::write_distributor(std::uint32_t off, unsigned width, std::uint32_t value) {
  const auto r = decode(off & ~3U);
  if (!r || r->reg == Dist::kAbr) return false;  // ICDABR is read-only
  const unsigned n = r->word;
  const auto for_bits = [&](const auto& apply) {
    for (unsigned b = 0; b < 32; ++b) {
      const unsigned id = 32 * n + b;
      if (id < kIdCount && ((value >> b) & 1U) != 0) apply(id);
    }
  };
  // The byte lanes this access writes, each with the ID it belongs to.
  const auto for_bytes = [&](const auto& apply) {
    for (unsigned b = 0; b < 4; ++b) {
      if (width == 1 && b != (off & 3U)) continue;
      const unsigned id = 4 * n + b;
      const std::uint32_t lane = width == 1 ? value : value >> (8 * b);
      if (id < kIdCount) apply(id, static_cast<std::uint8_t>(lane & 0xFFU));
    }
  };
  // Bits of IDs beyond the last one read as zero.
  const auto implemented = [&](unsigned ids_per_word, unsigned bits_per_id) {
    const unsigned valid = kIdCount - ids_per_word * n;
    return valid >= ids_per_word ? 0xFFFFFFFFU : (1U << (bits_per_id * valid)) - 1U;
  };

  switch (r->reg) {
    case Dist::kDcr:
      state_.dcr = value & 1U;
      break;
    case Dist::kIsr:
      state_.isr[n] = value & implemented(32, 1);
      break;
    case Dist::kIser:
      for_bits([&](unsigned id) { state_.enable.set(id); });
      break;
    case Dist::kIcer:
      for_bits([&](unsigned id) { state_.enable.reset(id); });
      break;
    case Dist::kIspr:
      for_bits([&](unsigned id) { state_.latch.set(id); });
      break;
    case Dist::kIcpr:
      for_bits([&](unsigned id) { state_.latch.reset(id); });
      break;
    case Dist::kIpr:
      for_bytes([&](unsigned id, std::uint8_t v) { state_.prio[id] = v & kLevelMask; });
      break;
    case Dist::kIptr:
      for_bytes([&](unsigned id, std::uint8_t v) {
        if (id >= kFirstSpi) state_.target[id] = v & 1U;
      });
      break;
    case Dist::kIcfr:
      state_.icfr[n] = value & implemented(16, 2);
      break;
    case Dist::kAbr:
      return false;
  }
  update();
  return true;
}

// --- interrupt state --------------------------------------------------------

void GicModel::set_line(unsigned id, bool level) {
  if (id >= kIdCount)
    throw std::out_of_range("gic: interrupt line " + std::to_string(id) + " does not exist");
  if (level && !state_.line[id] && edge_triggered(id)) state_.latch.set(id);
  state_.line[id] = level;
  update();
}

bool GicModel::edge_triggered(unsigned id) const {
  return ((state_.icfr[id / 16] >> (2 * (id % 16) + 1)) & 1U) != 0;
}

bool GicModel::is_pending(unsigned id) const {
  return state_.latch[id] || (state_.line[id] && !edge_triggered(id));
}

bool GicModel::pending(unsigned id) const {
  return is_pending(id);
}
bool GicModel::active(unsigned id) const {
  return state_.act[id];
}
bool GicModel::enabled(unsigned id) const {
  return state_.enable[id];
}
std::uint8_t GicModel::priority(unsigned id) const {
  return state_.prio[id];
}

std::uint8_t GicModel::group_mask() const {
  return static_cast<std::uint8_t>(0xFFU << (state_.bpr + 1));
}

std::uint8_t GicModel::running_priority() const {
  std::uint8_t running = kIdle;
  for (unsigned id = 0; id < kIdCount; ++id)
    if (state_.act[id] && state_.act_group[id] < running) running = state_.act_group[id];
  return running;
}

std::optional<unsigned> GicModel::highest_pending() const {
  if ((state_.dcr & 1U) == 0) return std::nullopt;
  std::optional<unsigned> best;
  for (unsigned id = 0; id < kIdCount; ++id) {
    if (!is_pending(id) || state_.act[id] || !state_.enable[id]) continue;
    if (id >= kFirstSpi && (state_.target[id] & 1U) == 0) continue;
    if (!best || state_.prio[id] < state_.prio[*best]) best = id;
  }
  return best;
}

std::optional<unsigned> GicModel::candidate() const {
  if ((state_.cicr & kCicrEnable) == 0) return std::nullopt;
  const auto best = highest_pending();
  if (!best) return std::nullopt;
  const std::uint8_t p = state_.prio[*best];
  if (p >= state_.pmr) return std::nullopt;
  if ((p & group_mask()) >= running_priority()) return std::nullopt;
  return best;
}

std::uint32_t GicModel::with_source(unsigned id) const {
  if (id < 16) return id | (static_cast<std::uint32_t>(state_.sgi_source[id]) << 10);
  return id;
}

std::uint32_t GicModel::acknowledge() {
  if (state_.injected_ack) {
    const std::uint32_t v = *state_.injected_ack;
    state_.injected_ack.reset();
    update();
    return v;
  }
  const auto id = candidate();
  if (!id) return kSpurious;
  state_.act.set(*id);
  state_.act_group[*id] = static_cast<std::uint8_t>(state_.prio[*id] & group_mask());
  state_.latch.reset(*id);
  const std::uint32_t v = with_source(*id);
  update();
  return v;
}

void GicModel::end_of_interrupt(std::uint32_t value) {
  const std::uint32_t id = value & kIdMask;
  if (id >= kIdCount || !state_.act[id]) {
    board_.guest_error("gic: end of interrupt " + hex(value) + " for an interrupt not active");
    return;
  }
  state_.act.reset(id);
}

void GicModel::raise(unsigned id) {
  if (id >= kIdCount) throw std::out_of_range("gic: no interrupt " + std::to_string(id));
  state_.latch.set(id);
  update();
}

void GicModel::raise_sgi(unsigned id, unsigned source_cpu) {
  if (id >= 16 || source_cpu >= 8)
    throw std::out_of_range("gic: no software interrupt " + std::to_string(id) + " from " +
                            std::to_string(source_cpu));
  state_.sgi_source[id] = static_cast<std::uint8_t>(source_cpu);
  raise(id);
}

void GicModel::inject_acknowledge(std::uint32_t value) {
  state_.injected_ack = value;
  update();
}

void GicModel::update() {
  const bool signal = state_.injected_ack.has_value() || candidate().has_value();
  const bool fiq = signal && !state_.injected_ack && (state_.cicr & kCicrFiqEn) != 0;
  const bool irq = signal && !fiq;
  if (irq != state_.irq_out) {
    state_.irq_out = irq;
    board_.set_cpu_irq(irq);
  }
  if (fiq != state_.fiq_out) {
    state_.fiq_out = fiq;
    board_.set_cpu_fiq(fiq);
  }
}

void install_gic(Board& board) {
  board.add_device(std::make_unique<GicModel>(board));
}

}  // namespace vxc5l
