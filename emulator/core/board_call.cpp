// Calling one firmware function by its symbol (AAPCS), for function tests.
#include <array>
#include <limits>
#include <stdexcept>

#include "core/board.h"
#include "core/board_impl.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kSystemMode = static_cast<std::uint32_t>(CpuMode::kSystem);

}  // namespace

Board::CallResult Board::call(std::string_view function, std::span<const std::uint32_t> args,
                              Picos timeout) {
  return call_on_stack(function, args, impl_->cpu.banked(kSystemMode, UC_ARM_REG_SP), timeout);
}

Board::CallResult Board::call(std::string_view function,
                              std::initializer_list<std::uint32_t> args, Picos timeout) {
  return call(function, std::span<const std::uint32_t>(args.begin(), args.size()), timeout);
}

Board::CallResult Board::call_on_stack(std::string_view function,
                                       std::span<const std::uint32_t> args, std::uint32_t sp,
                                       Picos timeout) {
  if (args.size() > 4) throw std::invalid_argument("call() passes at most four arguments");
  const std::uint32_t entry = symbol_or_throw(function);
  Cpu& cpu = impl_->cpu;

  // The caller's registers come back once the function has returned, so the
  // firmware can go on where it was.
  const std::uint32_t saved_cpsr = cpu.cpsr();
  std::array<std::uint32_t, 16> saved{};
  for (unsigned n = 0; n < 16; ++n) saved[n] = reg(n);

  // System mode with the masks as they are.
  cpu.set_cpsr((saved_cpsr & ~(kCpsrModeMask | kCpsrT)) | kSystemMode);
  for (unsigned n = 0; n < args.size(); ++n) set_reg(n, args[n]);
  set_reg(13, sp & ~7u);
  const std::uint32_t trap = impl_->memory.map().return_trap;
  set_reg(14, trap);
  cpu.branch(entry);  // bit 0 selects Thumb
  impl_->wfi_waiting = impl_->spinning = false;
  impl_->halt.reset();

  CallResult result;
  result.run = impl_->run(deadline_after(impl_->now, timeout), nullptr, false, trap);
  result.r0 = reg(0);
  result.r1 = reg(1);
  if (result.returned()) {
    cpu.set_cpsr(saved_cpsr);
    for (unsigned n = 0; n < 15; ++n) set_reg(n, saved[n]);
    cpu.branch(saved[15] | ((saved_cpsr & kCpsrT) ? 1u : 0u));
  }
  return result;
}

}  // namespace vxc5l
