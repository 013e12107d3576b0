#include "core/debug.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/board_impl.h"
#include "core/exceptions.h"
#include "core/io_direct.h"
#include "core/ram_stores.h"

namespace vxc5l {
namespace {


constexpr std::uint32_t kSmallestPage = 1024;

// The widest access a single engine memory callback reports (VFP doubles).
constexpr std::uint32_t kWidestAccess = 8;

std::uint32_t bank_of(CpuMode mode) {
  return mode == CpuMode::kUser ? static_cast<std::uint32_t>(CpuMode::kSystem)
                                : static_cast<std::uint32_t>(mode);
}

bool overlaps(std::uint64_t a, std::uint64_t a_len, std::uint64_t b, std::uint64_t b_len) {
  return a < b + b_len && b < a + a_len;
}

}  // namespace

BoardDebug& Board::debug() {
  if (!impl_->debug) impl_->debug = std::make_unique<BoardDebug>(*this);
  return *impl_->debug;
}

std::optional<RunResult> Board::Impl::after_slice(const SliceResult& slice,
                                                  std::optional<RunResult> result) {
  if (!debug) return result;
  return debug->after_slice(slice, std::move(result));
}

BoardDebug::BoardDebug(Board& board) : board_(board), s_(*board.impl_) {}

BoardDebug::~BoardDebug() {
  clear();
}

// --- breakpoints and watchpoints --------------------------------------------

bool BoardDebug::add_breakpoint(std::uint32_t addr) {
  addr &= ~1u;
  if (at_breakpoint(addr)) return false;
  breaks_.push_back(addr);
  s_.cpu.set_breakpoints(breaks_);
  return true;
}

bool BoardDebug::remove_breakpoint(std::uint32_t addr) {
  addr &= ~1u;
  auto it = std::find(breaks_.begin(), breaks_.end(), addr);
  if (it == breaks_.end()) return false;
  breaks_.erase(it);
  s_.cpu.set_breakpoints(breaks_);
  return true;
}

bool BoardDebug::add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
  if (len == 0 || std::uint64_t{addr} + len > (std::uint64_t{1} << 32)) return false;
  for (const auto& w : watches_) {
    if (w->addr == addr && w->len == len && w->kind == kind) return false;
  }
  auto w = std::make_unique<Watch>(Watch{this, addr, len, kind, 0, false, false});
  w->counted_each = s_.cpu.counts_per_block() && !stops_before_access(kind);
  if (kind == WatchKind::kWrite && store_helpers_served()) {
    // Its pages' stores leave the generated code; the rest stay fast.
    RamStores* stores = s_.memory.ram_stores();
    // By the smallest page the engine may use: its own may be smaller than 4 KiB.
    for (std::uint64_t at = addr & ~std::uint64_t{kSmallestPage - 1}; at < std::uint64_t{addr} + len;
         at += kSmallestPage) {
      const auto va = static_cast<std::uint32_t>(at);
      std::uint32_t pa = 0;
      if (stores && s_.memory.translate(va, pa)) stores->keep_on_slow_path(pa);
      if (stores) stores->keep_on_slow_path(va);  // where the MMU is off
    }
    w->on_stores = true;
    watches_.push_back(std::move(w));
    sync_count();
    return true;
  }
  int types = 0;
  if (kind != WatchKind::kRead) types |= UC_HOOK_MEM_WRITE;
  if (kind != WatchKind::kWrite) types |= UC_HOOK_MEM_READ;
  // The engine matches a hook by the access's first byte: an access that
  // starts below the range and reaches into it must be seen as well.
  const std::uint64_t begin = addr >= kWidestAccess - 1 ? addr - (kWidestAccess - 1) : 0;
  const std::uint64_t end = std::uint64_t{addr} + len - 1;
  if (add_memory_hook(s_.cpu.uc(), &w->hook, types, reinterpret_cast<void*>(&on_access), w.get(),
                      begin, end) != UC_ERR_OK) {
    return false;
  }
  watches_.push_back(std::move(w));
  // Translated code decides at translation whether its accesses are hooked
  // (switching the count drops it all as well).
  if (!sync_count()) s_.cpu.drop_all_code();
  return true;
}

bool BoardDebug::stops_before_access(WatchKind kind) const {
  if (!s_.cpu.can_stop_before_access()) return false;
  // A write watchpoint's stores, or a hooked range's loads and stores, leave
  // the generated code through the helpers that ask first.
  if (kind == WatchKind::kWrite && store_helpers_served()) return true;
  return store_helpers_served() && load_helpers_served();
}

// Each instruction is counted while any watchpoint needs it; true when that
// changed (which drops all translated code).
bool BoardDebug::sync_count() {
  const bool each =
      std::any_of(watches_.begin(), watches_.end(), [](const auto& w) { return w->counted_each; });
  if (each == counting_each_) return false;
  counting_each_ = each;
  s_.cpu.count_each_instruction(Cpu::kForWatchpoints, each);
  return true;
}

bool BoardDebug::remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind) {
  auto it = std::find_if(watches_.begin(), watches_.end(), [&](const auto& w) {
    return w->addr == addr && w->len == len && w->kind == kind;
  });
  if (it == watches_.end()) return false;
  const bool hooked = !(*it)->on_stores;
  if (hooked) remove_memory_hook(s_.cpu.uc(), (*it)->hook);
  watches_.erase(it);
  if (!sync_count() && hooked) s_.cpu.drop_all_code();
  return true;
}

void BoardDebug::clear() {
  breaks_.clear();
  s_.cpu.set_breakpoints(breaks_);
  while (!watches_.empty()) {
    const Watch& w = *watches_.back();
    remove_watchpoint(w.addr, w.len, w.kind);
  }
}

bool BoardDebug::at_breakpoint(std::uint32_t pc) const {
  return std::find(breaks_.begin(), breaks_.end(), pc & ~1u) != breaks_.end();
}

void BoardDebug::on_access(uc_engine*, uc_mem_type type, std::uint64_t addr, int size, std::int64_t,
                           void* user) {
  auto* w = static_cast<Watch*>(user);
  BoardDebug* self = w->self;
  if (self->hit_ || !self->s_.cpu.running()) return;
  if (!overlaps(addr, static_cast<std::uint64_t>(size), w->addr, w->len)) return;
  const bool write = type == UC_MEM_WRITE;
  if (write && w->kind == WatchKind::kRead) return;
  if (!write && w->kind == WatchKind::kWrite) return;
  self->hit_watch(*w, addr);
}

void BoardDebug::on_store(std::uint32_t vaddr, unsigned size) {
  if (hit_ || !s_.cpu.running()) return;
  for (const auto& w : watches_) {
    if (w->on_stores && overlaps(vaddr, size, w->addr, w->len)) return hit_watch(*w, vaddr);
  }
}

void BoardDebug::before_access(std::uint32_t vaddr, unsigned size, bool write,
                               std::uintptr_t host_pc) {
  if (hit_ || !s_.cpu.running()) return;
  for (const auto& w : watches_) {
    if (w->kind == (write ? WatchKind::kRead : WatchKind::kWrite)) continue;
    if (overlaps(vaddr, size, w->addr, w->len)) {
      // It hits: the core leaves before the instruction, or, where it counts
      // each instruction here, the access goes on and is seen after.
      s_.cpu.stop_before_access(host_pc);
      return;
    }
    // The first word of a load pair whose second word hits.
    if (!write && size == 4 && overlaps(std::uint64_t{vaddr} + 4, 4, w->addr, w->len)) {
      s_.cpu.stop_before_load_pair(host_pc);
    }
  }
}

void BoardDebug::hit_watch(const Watch& w, std::uint64_t addr) {
  hit_ = true;
  stop_ = DebugStop{DebugStop::Kind::kWatchpoint,
                    static_cast<std::uint32_t>(std::max<std::uint64_t>(addr, w.addr)), w.kind,
                    CpuException::kUndefined};
  // The access completes with its instruction; the slice ends after it.
  s_.cpu.stop_right_after_current();
}

// --- running ------------------------------------------------------------------

std::optional<RunResult> BoardDebug::after_slice(const SliceResult& slice,
                                                 std::optional<RunResult> result) {
  if (!hit_ && slice.end == SliceEnd::kBreakpoint && s_.cpu.breakpoint_hit()) {
    hit_ = true;
    stop_ = DebugStop{DebugStop::Kind::kBreakpoint, s_.cpu.pc() & ~1u, WatchKind::kWrite,
                      CpuException::kUndefined};
  }
  if (hit_) {
    hit_ = false;
    // A fault in the same slice still wins: it is why the board cannot go on.
    if (result && result->reason != StopReason::kCondition) return result;
    return RunResult{StopReason::kDebug, s_.now, {}};
  }
  if (result || !catch_exceptions_) return result;
  // The run loop has entered the exception the engine raised.
  std::optional<CpuException> caught;
  if (slice.end == SliceEnd::kInterrupt) {
    switch (slice.intno) {
      case 1:
        caught = CpuException::kUndefined;
        break;
      case 3:
      case 7:
        caught = CpuException::kPrefetchAbort;
        break;
      case 4:
        caught = CpuException::kDataAbort;
        break;
      default:
        break;
    }
  } else if (slice.end == SliceEnd::kError && slice.error == UC_ERR_INSN_INVALID) {
    caught = CpuException::kUndefined;
  } else if (slice.end == SliceEnd::kError && !s_.options.strict &&
             (slice.error == UC_ERR_FETCH_UNMAPPED || slice.error == UC_ERR_FETCH_PROT)) {
    caught = CpuException::kPrefetchAbort;
  }
  if (!caught) return result;
  stop_ = DebugStop{DebugStop::Kind::kException, s_.cpu.pc(), WatchKind::kWrite, *caught};
  return RunResult{StopReason::kDebug, s_.now, {}};
}

RunResult BoardDebug::resume(Picos duration, bool from_stop) {
  const StoreListening listening(this);
  if (from_stop && at_breakpoint(s_.cpu.pc())) {
    // That breakpoint is where the debugger stopped: its instruction runs.
    RunResult r = step();
    if (r.reason != StopReason::kDebug || stop_.kind != DebugStop::Kind::kStep) return r;
    if (duration <= kPicosPerInstruction) return {StopReason::kDeadline, s_.now, {}};
    duration -= kPicosPerInstruction;
  }
  return board_.run_for(duration);
}

RunResult BoardDebug::step() {
  Board::Impl& s = s_;
  if (!s.powered) throw std::logic_error("power_on() the board before stepping it");
  if (s.cpu.running()) throw std::logic_error("the board is already running");
  const StoreListening listening(this);
  s.bus.finalize();
  s.host_anchor = std::chrono::steady_clock::now();
  s.virtual_anchor = s.now;
  const DebugStop stepped{DebugStop::Kind::kStep, 0, WatchKind::kWrite, CpuException::kUndefined};
  // One turn of the run loop, with a budget of one instruction.
  for (;;) {
    if (s.stop_requested.exchange(false)) {
      s.cpu.clear_async_stop();
      return {StopReason::kStopped, s.now, {}};
    }
    if (s.now >= kClockEnd) return {StopReason::kDeadline, s.now, {}};
    if (s.pending_reset) s.apply_reset(*s.pending_reset);
    s.deliver_events();
    if (s.pending_reset) continue;
    if (s.violation_stop) {
      s.violation_stop = false;
      return {StopReason::kViolation, s.now, s.violation_message};
    }
    if (s.core_down) {
      if (!s.may_wait_forever()) {
        return {StopReason::kHalted, s.now, "the core is powered down and nothing will wake it"};
      }
      s.wait_for_event(kClockEnd);
      continue;
    }
    const bool thumb = (s.cpu.cpsr() & kCpsrT) != 0;
    if (s.pending_exception) {
      enter_exception(s.cpu, *s.pending_exception,
                      exception_link(*s.pending_exception, s.cpu.pc(), thumb));
      s.pending_exception.reset();
      s.wfi_waiting = s.spinning = false;
      s.halt.reset();
      stop_ = stepped;
      return {StopReason::kDebug, s.now, {}};
    }
    if (s.take_interrupt()) {
      s.wfi_waiting = s.spinning = false;
      s.halt.reset();
      stop_ = stepped;
      return {StopReason::kDebug, s.now, {}};
    }
    if (s.wfi_waiting) {
      if (s.irq || s.fiq) {
        s.wfi_waiting = false;
      } else {
        if (!s.may_wait_forever()) {
          return s.halt_here("WFI with nothing to raise an interrupt",
                             (s.cpu.cpsr() & kCpsrI) != 0);
        }
        s.wait_for_event(kClockEnd);
        continue;
      }
    }
    s.idle = s.stalled = s.spinning = false;
    // The one instruction runs, breakpoint or not: that is what a step is.
    s.cpu.set_breakpoints({});
    const SliceResult slice = s.cpu.run(1);
    s.cpu.set_breakpoints(breaks_);
    std::optional<RunResult> result = s.after_slice(slice, s.finish_slice(slice));
    if (result) return *result;
    if (s.pending_reset) continue;  // the instruction reset the board: show the reset state
    if (s.violation_stop) continue;
    stop_ = stepped;
    return {StopReason::kDebug, s.now, {}};
  }
}

// --- memory ---------------------------------------------------------------------

bool BoardDebug::read_memory(std::uint32_t vaddr, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint32_t va = vaddr + static_cast<std::uint32_t>(done);
    std::uint32_t pa = 0;
    if (!s_.memory.translate(va, pa)) return false;
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, 0x1000 - (va & 0xFFF));
    if (const std::uint8_t* p = s_.memory.host(pa, chunk)) {
      std::memcpy(out.data() + done, p, chunk);
      done += chunk;
      continue;
    }
    // A device: the widest register that starts here, as its model holds it.
    bool got = false;
    for (unsigned width : {4u, 2u, 1u}) {
      if (width > out.size() - done || (pa & (width - 1)) != 0) continue;
      std::uint32_t value = 0;
      if (!board_.peek_physical(pa, width, value)) continue;
      for (unsigned i = 0; i < width; ++i)
        out[done + i] = static_cast<std::uint8_t>(value >> (8 * i));
      done += width;
      got = true;
      break;
    }
    if (!got) return false;
  }
  return true;
}

bool BoardDebug::write_memory(std::uint32_t vaddr, std::span<const std::uint8_t> bytes) {
  // Every byte must be RAM before any is written.
  for (std::size_t done = 0; done < bytes.size();) {
    const std::uint32_t va = vaddr + static_cast<std::uint32_t>(done);
    std::uint32_t pa = 0;
    if (!s_.memory.translate(va, pa) || s_.memory.is_flash(pa)) return false;
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 0x1000 - (va & 0xFFF));
    if (!s_.memory.host(pa, chunk)) return false;
    done += chunk;
  }
  board_.write_virtual(vaddr, bytes);
  return true;
}

// --- registers ------------------------------------------------------------------

std::uint32_t BoardDebug::banked(CpuMode mode, uc_arm_reg reg) const {
  return s_.cpu.banked(bank_of(mode), reg);
}

void BoardDebug::set_banked(CpuMode mode, uc_arm_reg reg, std::uint32_t value) {
  s_.cpu.set_banked(bank_of(mode), reg, value);
}

std::uint64_t BoardDebug::vfp_d(unsigned n) const {
  std::uint64_t value = 0;
  uc_reg_read(s_.cpu.uc(), static_cast<uc_arm_reg>(UC_ARM_REG_D0 + n), &value);
  return value;
}

void BoardDebug::set_vfp_d(unsigned n, std::uint64_t value) {
  uc_reg_write(s_.cpu.uc(), static_cast<uc_arm_reg>(UC_ARM_REG_D0 + n), &value);
}

std::uint32_t BoardDebug::fpscr() const {
  return s_.cpu.reg(UC_ARM_REG_FPSCR);
}
void BoardDebug::set_fpscr(std::uint32_t value) {
  s_.cpu.set_reg(UC_ARM_REG_FPSCR, value);
}

}  // namespace vxc5l
