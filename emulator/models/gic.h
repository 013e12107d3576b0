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
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include "core/device.h"

namespace vxc5l {

class GicModel final : public Device, public InterruptSink {
 public:
  static constexpr unsigned kIdCount = 587;
  static constexpr std::uint32_t kDistributorBase = 0xE8201000;
  static constexpr std::uint32_t kCpuInterfaceBase = 0xE8202000;
  static constexpr std::uint32_t kSpurious = 1023;
  static constexpr std::uint8_t kIdle = 0xFF;  // running priority with nothing active

  explicit GicModel(Board& board);

  std::string_view name() const override { return "gic"; }
  std::vector<Window> windows() const override;
  bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) override;
  bool write(std::uint32_t addr, unsigned width, std::uint32_t value) override;
  void reset(ResetKind kind) override;
  std::any save() const override { return state_; }
  void restore(const std::any& state) override { state_ = std::any_cast<const State&>(state); }

  // A peripheral's interrupt line (through Board::set_interrupt_line).
  void set_line(unsigned id, bool level) override;

  // --- inspection and test hooks (no side effects on the firmware's view
  // beyond what the hook says) ---
  // Register content as the firmware would read it, without acknowledging.
  std::optional<std::uint32_t> peek(std::uint32_t addr) const;
  bool pending(unsigned id) const;
  bool active(unsigned id) const;
  bool enabled(unsigned id) const;
  bool edge_triggered(unsigned id) const;
  std::uint8_t priority(unsigned id) const;
  std::uint8_t priority_mask() const { return state_.pmr; }
  std::uint8_t running_priority() const;
  bool irq_output() const { return state_.irq_out; }
  bool fiq_output() const { return state_.fiq_out; }
  // Latch `id` pending, as a write to its ICDISPR bit does.
  void raise(unsigned id);
  // A software interrupt `id` (0..15) requested by processor `source_cpu`
  // (0..7): its acknowledge carries the processor number in bits 12..10.
  void raise_sgi(unsigned id, unsigned source_cpu);
  // The next ICCIAR read returns `value` as it stands and changes nothing;
  // the IRQ line is raised until then. Stands in for acknowledges the model
  // would not produce by itself (a spurious ID 0, an ID out of range).
  void inject_acknowledge(std::uint32_t value);

 private:
  struct State {
    std::uint32_t dcr = 0;                 // ICDDCR
    std::uint32_t cicr = 0;                // ICCICR
    std::uint8_t pmr = 0;                  // ICCPMR
    std::uint32_t bpr = 0;                 // ICCBPR
    std::array<std::uint32_t, 19> isr{};   // ICDISR storage
    std::array<std::uint32_t, 37> icfr{};  // ICDICFR
    std::array<std::uint8_t, kIdCount> prio{};
    std::array<std::uint8_t, kIdCount> target{};
    std::bitset<kIdCount> enable;
    std::bitset<kIdCount> latch;                     // edge seen or set by software
    std::bitset<kIdCount> line;                      // input level from the peripheral
    std::bitset<kIdCount> act;                       // active
    std::array<std::uint8_t, kIdCount> act_group{};  // group priority when acknowledged
    std::array<std::uint8_t, 16> sgi_source{};       // requesting processor per SGI
    std::optional<std::uint32_t> injected_ack;
    bool irq_out = false;
    bool fiq_out = false;
  };

  bool access(std::uint32_t addr, unsigned width, std::uint32_t* read_value,
              std::optional<std::uint32_t> write_value);
  std::uint32_t read_distributor(std::uint32_t off, bool& ok) const;
  bool write_distributor(std::uint32_t off, unsigned width, std::uint32_t value);
  std::uint32_t acknowledge();
  void end_of_interrupt(std::uint32_t value);

  bool is_pending(unsigned id) const;
  std::uint8_t group_mask() const;
  // The ID that would be signalled now, if any.
  std::optional<unsigned> candidate() const;
  std::optional<unsigned> highest_pending() const;
  std::uint32_t with_source(unsigned id) const;
  // Recomputes the processor's IRQ and FIQ lines; called after every change.
  void update();

  State state_;
};

}  // namespace vxc5l
