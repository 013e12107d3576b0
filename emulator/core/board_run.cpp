// The run loop: events, interrupts, instruction slices that end exactly at
// the next event, WFI and idle time skipped to that event, halts, and the
// pacing of the realtime clock.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <thread>

#include "core/board.h"
#include "core/board_impl.h"
#include "core/exceptions.h"
#include "core/fault_status.h"
#include "core/fetch_pages.h"

namespace vxc5l {
namespace {

constexpr Picos kForever = std::numeric_limits<Picos>::max();
constexpr std::uint64_t kPollEverySlices = 16;
// In realtime mode a host that falls this far behind re-anchors rather than
// racing to catch up.
constexpr Picos kMaxLag = 100 * kMillisecond;
// The longest single wait on the host while nothing at all is scheduled.
constexpr auto kIdleWait = std::chrono::milliseconds(100);

// A stretch of virtual time as a host duration, at most the longest the host
// counts (a wait for "never" is still a number there).
std::chrono::nanoseconds host_span(Picos span) {
  constexpr auto kLongest = static_cast<Picos>(std::chrono::nanoseconds::max().count());
  return std::chrono::nanoseconds(
      static_cast<std::chrono::nanoseconds::rep>(std::min(span / kNanosecond, kLongest)));
}

bool is_thumb(std::uint32_t cpsr) { return (cpsr & kCpsrT) != 0; }

}  // namespace

void Board::Impl::apply_reset(ResetKind kind) {
  cpu.reset();
  memory.fill_ram();
  // With the MMU off after reset both views map to themselves.
  memory.drop_ram_code();
  irq = fiq = irq_raised_in_block = false;
  update_wake_mask();
  wfi_waiting = core_down = spinning = idle = stalled = wait_cut = false;
  halt.reset();
  pending_reset.reset();
  pending_exception.reset();
  scheduler.clear();
  for (auto& d : devices) d->reset(kind);
}

void Board::Impl::deliver_events() {
  while (auto e = scheduler.pop_due(now)) deliver(*e, now);
}

void Board::Impl::deliver_quiet(Picos by, std::size_t device, Picos start) {
  while (auto e = scheduler.pop_quiet_due(by, device)) deliver(*e, start);
}

// Any event is handled at the time it is taken, which for one that stopped
// the core is the first instruction boundary at or after its time (or a
// block's end past it). A quiet one handled late is handled at the time at
// which it would have stopped the slice it fell due in, begun at `start`:
// the models then go on from the same times as if it had.
void Board::Impl::deliver(const Event& e, Picos start) {
  const Picos taken = start + instructions_until(start, e.when) * kPicosPerInstruction;
  if (!e.quiet || taken >= current_time()) {
    devices[e.device]->on_event(e.tag);
    return;
  }
  event_time = taken;
  struct Clear {
    std::optional<Picos>& t;
    ~Clear() { t.reset(); }
  } clear{event_time};
  devices[e.device]->on_event(e.tag);
}

bool Board::Impl::take_interrupt() {
  if (irq_raised_in_block) {
    if (cpu.ended_inside_block()) return false;
    irq_raised_in_block = false;
  }
  const std::uint32_t cpsr = cpu.cpsr();
  CpuException kind;
  if (fiq && !(cpsr & kCpsrF)) {
    kind = CpuException::kFiq;
  } else if (irq && !(cpsr & kCpsrI)) {
    kind = CpuException::kIrq;
  } else {
    return false;
  }
  enter_exception(cpu, kind, exception_link(kind, cpu.pc(), is_thumb(cpsr)));
  return true;
}

void Board::Impl::host_poll_now(std::chrono::nanoseconds max_block) {
  if (host_poll) {
    host_poll(max_block);
  } else if (max_block.count() > 0) {
    std::this_thread::sleep_for(max_block);
  }
}

void Board::Impl::pace() {
  ++slices;
  if (clock != ClockMode::kRealtime) {
    if (host_poll && slices % kPollEverySlices == 0) host_poll(std::chrono::nanoseconds(0));
    return;
  }
  const Picos host_now = host_time();
  if (now > host_now) {
    host_poll_now(host_span(now - host_now));
  } else if (host_now - now > kMaxLag) {
    host_anchor = std::chrono::steady_clock::now();
    virtual_anchor = now;
  } else if (slices % kPollEverySlices == 0) {
    host_poll_now(std::chrono::nanoseconds(0));
  }
}

Picos Board::Impl::host_time() const {
  const auto elapsed = std::chrono::steady_clock::now() - host_anchor;
  return virtual_anchor +
         static_cast<Picos>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) *
             kNanosecond;
}

// What the run loop would do after a slice that a busy wait ended, done
// inside the slice: time jumps to the next event and the slice goes on. Only
// where that loop would do nothing else: the virtual clock with no host to
// poll, no condition of the caller's, no debugger, no stop, reset, exception,
// violation or interrupt to take, and the next event a quiet one before the
// deadline with none that stops the core at its time. The firmware, its
// trace and its count are as if the slice had ended there.
Cpu::WaitGo Board::Impl::wait_in_slice(std::uint64_t executed) {
  if (!stalled || idle || spinning || wait_cut || clock != ClockMode::kVirtual || host_poll ||
      quiet_stops || debug || stop_requested || pending_reset || pending_exception ||
      violation_stop || core_down || wfi_waiting || irq_raised_in_block ||
      bus.has_flash_writes() || instructions + executed >= instruction_limit) {
    return {};
  }
  if (irq || fiq) {  // the engine is asked for the masks only when a line is up
    const std::uint32_t cpsr = cpu.cpsr();
    if ((irq && !(cpsr & kCpsrI)) || (fiq && !(cpsr & kCpsrF))) return {};
  }
  const Picos at = now + executed * kPicosPerInstruction;
  const auto next = scheduler.next_time();
  const auto stop = scheduler.next_stop_time();
  if (!next || *next >= run_deadline || (stop && *stop <= *next)) return {};
  if (scheduler.quiet_due(at)) {
    deliver_quiet(at, SIZE_MAX, now);
    if (scheduler.next_time() != next) return {};  // something came up: the loop's
  }
  stalled = false;
  const Picos target = std::max(*next, at);
  now += target - at;
  deliver_quiet(target, SIZE_MAX, target);
  const auto next_stop = scheduler.next_stop_time();
  const Picos limit = std::min(run_deadline, next_stop.value_or(kForever));
  const std::uint64_t due =
      std::min(instructions_until(target, limit), instruction_limit - instructions - executed);
  if (due == 0) return {};
  return {executed + std::min<std::uint64_t>(kMaxSlice, due), due <= kMaxSlice};
}

bool Board::Impl::wait_for_event(Picos deadline) {
  if (clock != ClockMode::kRealtime) {
    if (host_poll) host_poll(std::chrono::nanoseconds(0));  // the host may bring input
    const auto next = scheduler.next_time();
    now = std::max(now, std::min(next.value_or(kForever), deadline));
    return next.has_value();
  }
  // Realtime: sleep on the host until its clock reaches the next event; input
  // arriving meanwhile schedules an earlier one.
  const auto first = scheduler.next_time();
  for (;;) {
    const auto next = scheduler.next_time();
    const Picos target = std::min(next.value_or(kForever), deadline);
    const Picos host_now = host_time();
    if (host_now >= target || next != first || stop_requested) {
      now = std::max(now, std::min(target, host_now));
      return next.has_value();
    }
    const auto block = host_span(target - host_now);
    host_poll_now(std::min<std::chrono::nanoseconds>(block, kIdleWait));
  }
}

bool Board::Impl::may_wait_forever() const {
  // In realtime mode the host may still bring input that wakes the firmware.
  return scheduler.next_time().has_value() || (clock == ClockMode::kRealtime && host_poll);
}

RunResult Board::Impl::halt_here(std::string why, bool irq_masked) {
  const std::uint32_t pc = cpu.pc();
  halt = Halt{pc, symbols.function_name_at(pc), irq_masked};
  return {StopReason::kHalted, now, why + ", " + where(pc)};
}

std::optional<RunResult> Board::Impl::finish_slice(const SliceResult& r) {
  now += r.executed * kPicosPerInstruction;
  instructions += r.executed;
  const auto written = bus.take_flash_writes();
  if (!written.empty()) {
    for (auto [addr, size] : written) {
      memory.restore_flash(addr, size);
      invalidate_physical(addr, size);
    }
  }
  if (r.executed > 0) {  // the core moved on
    spinning = wait_cut = false;
    halt.reset();
  }
  const std::uint32_t cpsr = cpu.cpsr();
  const std::uint32_t pc = cpu.pc();
  switch (r.end) {
    case SliceEnd::kBudget:
      return std::nullopt;
    case SliceEnd::kBreakpoint:
      return RunResult{StopReason::kCondition, now, {}};
    case SliceEnd::kSelfBranch:
      if (cpsr & kCpsrI) return halt_here("halted in a branch to itself with IRQ masked", true);
      spinning = true;
      halt = Halt{pc, symbols.function_name_at(pc), false};
      return std::nullopt;
    case SliceEnd::kWfi:
      if (!(wfi_hook && wfi_hook())) wfi_waiting = true;
      return std::nullopt;
    case SliceEnd::kInterrupt: {
      const bool t = is_thumb(cpsr);
      switch (r.intno) {
        case 1:  // undefined instruction raised at run time (e.g. VFP disabled)
          enter_exception(cpu, CpuException::kUndefined,
                          exception_link(CpuException::kUndefined, r.pc, t));
          return std::nullopt;
        case 2:  // SVC: the engine leaves the PC after it
          enter_exception(cpu, CpuException::kSupervisorCall, r.pc);
          return std::nullopt;
        case 3:  // prefetch abort
        case 7:  // BKPT is a debug event taken as a prefetch abort
          note_prefetch_abort(cpu, memory, r.pc, t, r.intno == 7);
          enter_exception(cpu, CpuException::kPrefetchAbort,
                          exception_link(CpuException::kPrefetchAbort, r.pc, t));
          return std::nullopt;
        case 4:
          note_data_abort(cpu, memory, r.pc, t);
          enter_exception(cpu, CpuException::kDataAbort,
                          exception_link(CpuException::kDataAbort, r.pc, t));
          return std::nullopt;
        default: {
          char text[64];
          std::snprintf(text, sizeof text, "engine exception %u", r.intno);
          violation(std::string(text) + ", " + where(r.pc));
          return RunResult{StopReason::kViolation, now, violations.back()};
        }
      }
    }
    case SliceEnd::kError:
      if (r.error == UC_ERR_INSN_INVALID) {
        enter_exception(cpu, CpuException::kUndefined,
                        exception_link(CpuException::kUndefined, pc, is_thumb(cpsr)));
        return std::nullopt;
      }
      if (r.error == UC_ERR_FETCH_UNMAPPED || r.error == UC_ERR_FETCH_PROT) {
        if (open_page_for_fetch(cpu, memory, bus, pc)) return std::nullopt;
        char text[96];
        std::snprintf(text, sizeof text, "instruction fetch at 0x%08x: no memory there", pc);
        violation(std::string(text) + ", " + where(cpu.reg(UC_ARM_REG_LR)) + " is LR");
        if (options.strict) return std::nullopt;  // the loop reports the violation
        if (pc == exception_vector(cpu, CpuException::kPrefetchAbort)) {
          return halt_here("no code at the prefetch abort vector", true);
        }
        note_external_fetch_abort(cpu, pc);
        enter_exception(cpu, CpuException::kPrefetchAbort,
                        exception_link(CpuException::kPrefetchAbort, pc, is_thumb(cpsr)));
        return std::nullopt;
      }
      violation(std::string("engine error: ") + uc_strerror(r.error) + ", " + where(pc));
      return RunResult{StopReason::kViolation, now, violations.back()};
    case SliceEnd::kUnexpected:
      violation("the engine stopped for no known reason, " + where(pc));
      return RunResult{StopReason::kViolation, now, violations.back()};
  }
  return std::nullopt;
}

RunResult Board::Impl::run(Picos deadline, const std::function<bool()>* condition,
                           bool stop_on_input_wait, std::optional<std::uint32_t> break_at) {
  if (!powered) throw std::logic_error("power_on() the board before running it");
  if (cpu.running()) throw std::logic_error("the board is already running");
  bus.finalize();
  cpu.set_break(break_at);
  struct ClearBreak {
    Cpu& cpu;
    ~ClearBreak() { cpu.set_break(std::nullopt); }
  } clear_break{cpu};
  host_anchor = std::chrono::steady_clock::now();
  virtual_anchor = now;
  run_deadline = deadline;
  struct QuietStops {
    bool& flag;
    bool was;
    ~QuietStops() { flag = was; }
  } quiet_stops_scope{quiet_stops, quiet_stops};
  quiet_stops = condition != nullptr;
  // The caller moved the core meanwhile (a call, a register, an exception): no wait goes on.
  if (wait_cut && (cpu.pc() != cut_pc || pending_exception || pending_reset)) wait_cut = false;
  for (;;) {
    if (stop_requested.exchange(false)) {
      cpu.clear_async_stop();
      return {StopReason::kStopped, now, {}};
    }
    if (pending_reset) apply_reset(*pending_reset);
    deliver_events();
    if (pending_reset) continue;
    if (violation_stop) {
      violation_stop = false;
      return {StopReason::kViolation, now, violation_message};
    }
    if (condition && (*condition)()) return {StopReason::kCondition, now, {}};
    if (now >= deadline) return {StopReason::kDeadline, now, {}};
    if (instructions >= instruction_limit) return {StopReason::kCondition, now, {}};
    if (stop_on_input_wait && idle) {
      idle = false;
      return {StopReason::kWaitingForInput, now, {}};
    }
    if (core_down) {
      if (!may_wait_forever()) {
        return {StopReason::kHalted, now, "the core is powered down and nothing will wake it"};
      }
      wait_for_event(deadline);
      continue;
    }
    if (pending_exception) {
      const std::uint32_t cpsr = cpu.cpsr();
      enter_exception(cpu, *pending_exception,
                      exception_link(*pending_exception, cpu.pc(), is_thumb(cpsr)));
      pending_exception.reset();
      wfi_waiting = spinning = false;
      halt.reset();
    }
    if (take_interrupt()) {
      wfi_waiting = spinning = false;
      halt.reset();
    }
    if (wfi_waiting) {
      // A pending interrupt ends WFI even when it is masked.
      if (irq || fiq) {
        wfi_waiting = false;
      } else {
        if (!may_wait_forever()) {
          return halt_here("WFI with nothing to raise an interrupt", (cpu.cpsr() & kCpsrI) != 0);
        }
        wait_for_event(deadline);
        continue;
      }
    }
    // A wait that an access inside a block asked for begins at the block's
    // end, as a run sees it, also after a stop inside the block.
    const bool waiting = spinning || idle || stalled || wait_cut;
    if (waiting && !cpu.ended_inside_block()) {
      // Nothing changes until the next event: let time jump there.
      idle = stalled = false;
      wait_for_event(deadline);
      // A wait the caller cut short (its deadline, a stop) goes on in the
      // next run as it would have: the firmware's poll is not run again for it.
      wait_cut = scheduler.next_time().value_or(kForever) > now;
      cut_pc = cpu.pc();
      continue;
    }
    // Quiet events need no stop of their own, except where a condition the
    // caller gave may turn on one.
    const auto next_stop = quiet_stops ? scheduler.next_time() : scheduler.next_stop_time();
    const Picos limit = std::min(deadline, next_stop.value_or(kForever));
    if (limit <= now) continue;
    const std::uint64_t due = std::min(instructions_until(now, limit), instruction_limit - instructions);
    std::uint64_t budget = std::min<std::uint64_t>(kMaxSlice, due);
    bool exact = due <= kMaxSlice;
    if ((waiting || irq_raised_in_block) && cpu.ended_inside_block()) {
      budget = std::min<std::uint64_t>(budget, std::max<std::uint32_t>(cpu.rest_of_block(), 1));
      exact = true;
    }
    pace();
    // A slice that ends at an event, the deadline or the instruction limit
    // ends exactly there; one that only reaches the longest slice ends at the
    // block boundary after it. A stop asked for inside a block (an access
    // that raises an interrupt or asks to stop) takes effect at the block's
    // end. Either way the place depends on the code and its inputs only.
    const Picos start = now;
    const SliceResult slice = cpu.run(budget, exact);
    auto finished = finish_slice(slice);
    // The quiet events the slice ran past, before anything looks at the models.
    if (scheduler.quiet_due(now)) deliver_quiet(now, SIZE_MAX, start);
    if (auto result = after_slice(slice, std::move(finished))) return *result;
  }
}

RunResult Board::run_for(Picos duration) {
  return impl_->run(deadline_after(impl_->now, duration), nullptr, false, std::nullopt);
}

RunResult Board::run_until(const std::function<bool()>& condition, Picos timeout) {
  return impl_->run(deadline_after(impl_->now, timeout), &condition, false, std::nullopt);
}

RunResult Board::run_to_symbol(std::string_view symbol, Picos timeout) {
  const std::uint32_t addr = symbol_or_throw(symbol);
  return impl_->run(deadline_after(impl_->now, timeout), nullptr, false, addr & ~1u);
}

RunResult Board::run_until_input_wait(Picos timeout) {
  return impl_->run(deadline_after(impl_->now, timeout), nullptr, true, std::nullopt);
}

}  // namespace vxc5l
