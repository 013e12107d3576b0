// The interrupt controller: GIC architecture version 1, distributor at
// 0xE8201000 and CPU interface at 0xE8202000, one processor.
//
// Modelled as the firmware relies on it:
// - IDs 0 .. kIdCount-1; register words for IDs above that read as zero and
//   ignore writes, words past the last implemented one do not exist.
// - Priorities and the mask keep bits 7..3 (32 levels). An interrupt is
//   signalled when it is pending, not active, enabled, targeted at processor 0
//   (IDs 32 and up), its priority is numerically below the mask (ICCPMR) and
//   its group priority below the running priority, and both ICDDCR bit 0 and
//   ICCICR bit 0 are set. The highest priority wins, then the lowest ID.
// - ICCBPR splits priority into group and subpriority: only the group part
//   (bits 7..ICCBPR+1) pre-empts.
// - ICCIAR acknowledges: the interrupt becomes active, the running priority
//   drops to its group priority, bits 12..10 give the requesting processor of
//   a software interrupt. 1023 when nothing qualifies. ICCEOIR ends the
//   active interrupt it names.
// - ICDICFR: the upper bit of an ID's field marks it edge-triggered: a rising
//   line latches pending until acknowledged or cleared. A level-sensitive ID
//   is pending while its line is high (or while set pending by software).
// - ICCICR bit 3 (FIQ enable) signals on the FIQ line instead of IRQ. Security
//   groups are not modelled (the firmware puts every ID in group 0); ICDISR
//   and ICCBPR's other uses are plain storage.
// - Word access throughout; byte access also to ICDIPR and ICDIPTR.
//
// The state is kept so that nothing scans every ID: pending, enabled, active
// and "ready" (pending, enabled, not active, routed to processor 0) are bit
// masks, and the highest ready interrupt and the running priority are kept
// as they change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "models/register_table.h"

namespace vxc5l {

inline constexpr unsigned kGicIdCount = 587;

struct GicState {
  static constexpr unsigned kMaskWords = (kGicIdCount + 63) / 64;
  using Mask = std::array<std::uint64_t, kMaskWords>;

  RegisterValues regs;                   // none: every register is computed
  std::uint32_t dcr = 0;                 // ICDDCR
  std::uint32_t cicr = 0;                // ICCICR
  std::uint8_t pmr = 0;                  // ICCPMR
  std::uint32_t bpr = 0;                 // ICCBPR
  std::array<std::uint32_t, 19> isr{};   // ICDISR storage
  std::array<std::uint32_t, 37> icfr{};  // ICDICFR
  std::array<std::uint8_t, kGicIdCount> prio{};
  std::array<std::uint8_t, kGicIdCount> target{};
  Mask enable{};
  Mask latch{};  // edge seen or set by software
  Mask line{};   // input level from the peripheral
  Mask edge{};   // edge-triggered, from ICDICFR
  Mask act{};    // active
  Mask ready{};  // pending, enabled, not active, routed to processor 0
  std::array<std::uint8_t, kGicIdCount> act_group{};  // group priority when acknowledged
  std::array<std::uint8_t, 16> sgi_source{};          // requesting processor per SGI
  std::optional<unsigned> best;                       // the highest ready interrupt
  std::uint8_t running = 0xFF;                        // running priority
  bool irq_out = false;
  bool fiq_out = false;
};

class GicModel final : public RegisterModel<GicModel, GicState>, public InterruptSink {
 public:
  static constexpr unsigned kIdCount = kGicIdCount;
  static constexpr std::uint32_t kDistributorBase = 0xE8201000;
  static constexpr std::uint32_t kCpuInterfaceBase = 0xE8202000;
  static constexpr std::uint32_t kSpurious = 1023;
  static constexpr std::uint8_t kIdle = 0xFF;  // running priority with nothing active

  explicit GicModel(DeviceContext& context);

  static const RegisterTable<GicModel>& table();
  std::vector<Window> windows() const override;
  void reset(ResetKind kind) override;

  // A peripheral's interrupt line (through the board's set_interrupt_line).
  void set_line(unsigned id, bool level) override;

  // --- inspection and test hooks (no side effects on the firmware's view
  // beyond what the hook says); peek(addr) gives a register's content as the
  // firmware would read it, without acknowledging ---
  bool pending(unsigned id) const;
  bool active(unsigned id) const;
  bool enabled(unsigned id) const;
  bool edge_triggered(unsigned id) const;
  std::uint8_t priority(unsigned id) const;
  std::uint8_t priority_mask() const { return state_.pmr; }
  std::uint8_t running_priority() const { return state_.running; }
  bool irq_output() const { return state_.irq_out; }
  bool fiq_output() const { return state_.fiq_out; }
  // Latch `id` pending, as a write to its ICDISPR bit does.
  void raise(unsigned id);
  // A software interrupt `id` (0..15) requested by processor `source_cpu`
  // (0..7): its acknowledge carries the processor number in bits 12..10.
  void raise_sgi(unsigned id, unsigned source_cpu);
  // The next ICCIAR read returns `value` as it stands and changes nothing;
  // the IRQ line is raised until then. Stands in for acknowledges the model
  // would not produce by itself (a spurious ID 0, an ID out of range). A
  // test's hook, not chip state: a reset or a snapshot restore drops it.
  void inject_acknowledge(std::uint32_t value);

 private:
  using Base = RegisterModel<GicModel, GicState>;
  friend Base;
  using Ref = RegisterRef;

  void restored();

  // Register views.
  std::uint32_t get_dcr(const Ref&) const { return state_.dcr; }
  void set_dcr(const Ref&, std::uint32_t v);
  std::uint32_t get_isr(const Ref& r) const { return state_.isr[r.index]; }
  void set_isr(const Ref& r, std::uint32_t v);
  std::uint32_t get_enable(const Ref& r) const { return word(state_.enable, r.index); }
  void set_enable(const Ref& r, std::uint32_t v);
  void clear_enable(const Ref& r, std::uint32_t v);
  std::uint32_t get_pending(const Ref& r) const;
  void set_pending(const Ref& r, std::uint32_t v);
  void clear_pending(const Ref& r, std::uint32_t v);
  std::uint32_t get_active(const Ref& r) const { return word(state_.act, r.index); }
  std::uint32_t get_priority(const Ref& r) const;
  void set_priority(const Ref& r, std::uint32_t v);
  std::uint32_t get_target(const Ref& r) const;
  void set_target(const Ref& r, std::uint32_t v);
  std::uint32_t get_config(const Ref& r) const { return state_.icfr[r.index]; }
  void set_config(const Ref& r, std::uint32_t v);
  std::uint32_t get_cicr(const Ref&) const { return state_.cicr; }
  void set_cicr(const Ref&, std::uint32_t v);
  std::uint32_t get_pmr(const Ref&) const { return state_.pmr; }
  void set_pmr(const Ref&, std::uint32_t v);
  std::uint32_t get_bpr(const Ref&) const { return state_.bpr; }
  void set_bpr(const Ref&, std::uint32_t v);
  std::uint32_t get_iar(const Ref&) const;
  void acknowledged(const Ref&);
  void set_eoir(const Ref&, std::uint32_t v);
  std::uint32_t get_rpr(const Ref&) const { return state_.running; }
  std::uint32_t get_hpir(const Ref&) const;

  static std::uint32_t word(const GicState::Mask& m, unsigned n);
  static bool bit(const GicState::Mask& m, unsigned id);
  static void put(GicState::Mask& m, unsigned id, bool on);
  // Sets or clears the IDs of word `n` whose bits are 1 in `value`.
  void put_bits(GicState::Mask& mask, unsigned n, std::uint32_t value, bool on);

  bool is_pending(unsigned id) const;
  // Recomputes whether `id` is ready after a change of anything it depends on.
  void refresh(unsigned id);
  std::uint8_t group_mask() const;
  // The ID that would be signalled now, if any.
  std::optional<unsigned> candidate() const;
  std::optional<unsigned> highest_pending() const;
  std::uint32_t with_source(unsigned id) const;
  void recompute_running();
  // Recomputes the processor's IRQ and FIQ lines; called after every change.
  void update();

  std::optional<std::uint32_t> injected_ack_;  // a test's hook, not state
};

}  // namespace vxc5l
