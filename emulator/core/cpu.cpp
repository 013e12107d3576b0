#include "core/cpu.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#include "core/io_direct.h"
#include "core/ram_stores.h"

namespace vxc5l {
namespace {

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

bool condition_passed(std::uint32_t cond, std::uint32_t cpsr) {
  const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  bool result = true;
  switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = !z && n == v; break;
    default: return true;
  }
  return (cond & 1) ? !result : result;
}

constexpr bool is_thumb32(std::uint16_t first) { return (first >> 11) >= 0x1D; }

}  // namespace

Cpu::Cpu() {
  executable_before_ = CodeBuffer::executable_mappings();
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  // The model has to be chosen before the first mapping creates the CPU.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_A9), "cpu model");
}

Cpu::~Cpu() {
  if (reset_ctx_) uc_context_free(reset_ctx_);
  if (uc_) {
    forget_engine(uc_);
    uc_close(uc_);
  }
}

void Cpu::finish_setup() {
  if (ram_stores_) {
    io_pc_finder_ = probe_engine(uc_, *ram_stores_);
    // What the probe left in the core is not the reset state.
    const std::uint32_t zero = 0;
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
      uc_reg_write(uc_, static_cast<uc_arm_reg>(r), &zero);
    }
    uc_reg_write(uc_, UC_ARM_REG_SP, &zero);
    uc_reg_write(uc_, UC_ARM_REG_LR, &zero);
  }
  // The engine has translated code by now (the probe ran some, and so did
  // mapping the memory), so its code buffer exists.
  code_buffer_.find(executable_before_);
  executable_before_.clear();
  uc_hook h;
  if (io_pc_finder_.available()) {
    blocks_.assign(kBlockCacheSize, Block{});
    block_cache_ = blocks_.data();
    check(uc_hook_add(uc_, &block_hook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::on_block),
                      this, 1, 0),
          "block hook");
  } else {
    per_instruction_ = true;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_code), this, 1, 0),
          "code hook");
  }
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::on_interrupt), this, 1,
                    0),
        "interrupt hook");
  // No exit addresses: slices end only through our hooks.
  check(uc_ctl_exits_enable(uc_), "exits");
  // The engine runs the core in the Non-secure state (its Secure translation
  // regime does not work), as if a secure monitor had handed over. Such a
  // monitor also leaves CPSR.F and CPSR.A writable (SCR.FW, SCR.AW) and grants
  // the floating-point unit to the Non-secure side, so that CPACR takes the
  // firmware's writes: the core then behaves as the Secure one would.
  set_cp15(kScr, 0x31);  // NS, FW, AW
  set_cp15(kNsacr, 0x00000C00);
  set_cpsr(kCpsrPowerOn);
  branch(0);
  flush_tlb();
  check(uc_context_alloc(uc_, &reset_ctx_), "context");
  check(uc_context_save(uc_, reset_ctx_), "context save");
}

// --- running: per instruction -------------------------------------------------

void Cpu::on_code(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  const auto addr = static_cast<std::uint32_t>(address);
  // The hook does not see an instruction that an IT block skips; the count
  // has it all the same, as counting per block does.
  if (cpu->block_ && cpu->block_->has_it && addr > cpu->block_->addr &&
      addr < cpu->block_->addr + cpu->block_->size) {
    cpu->executed_ = cpu->block_base_ + cpu->position(*cpu->block_, addr);
  }
  if (cpu->executed_ >= cpu->code_check_at_.load(std::memory_order_relaxed) ||
      addr == cpu->last_ ||
      addr == cpu->watch_[0] ||
      (cpu->breaking_ && cpu->break_filter_[(addr >> 1) & (kBreakFilter - 1)])) {
    cpu->slow_path(addr);
    return;
  }
  cpu->recent_[cpu->executed_ & 3] = addr;
  cpu->last_ = addr;
  ++cpu->executed_;
}

void Cpu::slow_path(std::uint32_t addr) {
  if (stopping_) return;
  // Instructions of an IT block run as one unit in the engine: a stop asked
  // for inside the block only takes effect after it, so we wait for its end.
  if (executed_ >= budget_ || async_stop_) {
    if (!inside_it_block(addr)) return stop(SliceEnd::kBudget);
  } else if (addr == watch_[0]) {
    return stop(SliceEnd::kBreakpoint);
  } else if (breaking_ && is_breakpoint(addr)) {
    breakpoint_hit_ = true;
    return stop(SliceEnd::kBreakpoint);
  } else if (addr == last_ && is_self_branch(addr)) {
    return stop(SliceEnd::kSelfBranch);
  } else if (wake_mask_ != 0 && (!block_ || addr == block_->addr) && !continuing(addr) &&
             (~cpsr() & wake_mask_) != 0) {
    // At a block's start, as counting per block sees it.
    if (!inside_it_block(addr)) return stop(SliceEnd::kBudget);
  }
  recent_[executed_ & 3] = addr;
  last_ = addr;
  ++executed_;
}

// --- running: per block -----------------------------------------------------------

inline void Cpu::enter(const Block& b) {
  block_ = &b;
  executed_ += b.count;
}

// The engine calls the block hook before the block's own check for a stop:
// a stop asked for here leaves before the block, and a block reached after a
// stop asked for in the previous one is not counted.
void Cpu::on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self) {
  if (!static_cast<Cpu*>(self)->enter_known(address, size)) [[unlikely]] {
    return on_block_slow(uc, address, size, self);  // the same arguments: a plain jump
  }
}

// The same, then the observer for a block that is entered. Both ways out are
// jumps, so that the common one needs no frame of its own.
void Cpu::on_block_observed(uc_engine* uc, std::uint64_t address, std::uint32_t size,
                            void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  if (!cpu->enter_known(address, size)) [[unlikely]] {
    return on_block_observed_slow(uc, address, size, self);
  }
  return cpu->observer_(cpu->observer_context_, static_cast<std::uint32_t>(address));
}

void Cpu::on_block_observed_slow(uc_engine* uc, std::uint64_t address, std::uint32_t size,
                                 void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  on_block_slow(uc, address, size, self);
  if (cpu->stopping_) return;
  cpu->observer_(cpu->observer_context_, static_cast<std::uint32_t>(address));
}

void Cpu::set_block_observer(BlockObserver observer, void* context, BlockHook inlined) {
  if (running_) throw std::logic_error("set_block_observer() while the core runs");
  if (!io_pc_finder_.available()) throw std::logic_error("an observer needs counting per block");
  observer_ = observer;
  observer_context_ = context;
  for (std::uint32_t& at : observer_watch_) {
    forget_keys_at(at);
    at = 1;
  }
  uc_hook_del(uc_, block_hook_);
  const BlockHook hook = !observer ? &Cpu::on_block : inlined ? inlined : &Cpu::on_block_observed;
  check(uc_hook_add(uc_, &block_hook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook), this, 1, 0),
        "block hook");
  drop_all_code();
}

void Cpu::on_block_slow(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  const auto addr = static_cast<std::uint32_t>(address);
  cpu->block_slow_path(cpu->block_cache_[(addr >> 1) & (kBlockCacheSize - 1)], addr, size);
}

void Cpu::set_observer_watch(std::size_t slot, std::uint32_t addr) {
  if (slot >= kObserverWatches) throw std::out_of_range("no such observer watch slot");
  forget_keys_at(observer_watch_[slot]);
  observer_watch_[slot] = addr & ~1u;
  forget_keys_at(observer_watch_[slot]);
}

void Cpu::set_key(Block& b) const {
  const bool look = b.self_branch || b.addr == watch_[0] || b.addr == observer_watch_[0] ||
                    b.addr == observer_watch_[1] ||
                    (breaking_ && break_filter_[(b.addr >> 1) & (kBreakFilter - 1)]);
  b.key_addr = look ? 1 : b.addr;
}

// The entry of a block starting at `addr` (if it is in the cache) needs the
// slow path's look again; what it knows of the block stays.
void Cpu::forget_keys_at(std::uint32_t addr) {
  if (block_cache_ == nullptr) return;
  Block& b = block_cache_[(addr >> 1) & (kBlockCacheSize - 1)];
  if (b.addr == addr) b.key_addr = 1;
}

void Cpu::block_slow_path(Block& b, std::uint32_t addr, std::uint32_t size) {
  if (per_instruction_) {
    // The code hook counts; this tells it where the block's instructions are.
    // The block before ran to its end, the instructions an IT block skipped
    // at its end as well.
    if (block_ && block_->has_it && !stopping_) executed_ = block_base_ + block_->count;
    if (b.addr != addr || b.size != size) learn(b, addr, size);
    block_ = &b;
    block_base_ = executed_;
    return;
  }
  // The block that ran before this one (its entry may be this one's).
  const std::uint32_t before = block_ ? block_->addr : last_block_;
  const std::uint32_t before_last = block_ ? block_->last : last_insn_;
  if (b.addr != addr || b.size != size) learn(b, addr, size);
  const auto leave = [&](SliceEnd why) {
    io_pc_finder_.leave_at(addr);
    if (!stopping_) stop(why);
  };
  if (stopping_) return leave(end_);
  if (executed_ >= budget_ || async_stop_) {
    // A block that starts inside the one before (a loop back into its middle)
    // counts as a stop inside that block, whose rest runs first: the run
    // loop's business, as without the handler.
    const bool inside_before =
        block_ != nullptr && addr > block_->addr && addr < block_->addr + block_->size;
    const bool ask = wait_asked_ && !async_stop_ && !counting_ && !inside_before;
    wait_asked_ = false;
    const WaitGo go = ask ? wait_handler_(wait_context_, executed_) : WaitGo{};
    if (go.total <= executed_) return leave(SliceEnd::kBudget);
    budget_ = go.total;
    exact_ = go.exact;
    refresh_check();
  }
  if (addr == watch_[0]) return leave(SliceEnd::kBreakpoint);
  if (breaking_ && is_breakpoint(addr)) {
    breakpoint_hit_ = true;
    return leave(SliceEnd::kBreakpoint);
  }
  // The branch ran once already: as the block before, or at the end of it.
  if (b.self_branch && (addr == before || addr == before_last)) {
    return leave(SliceEnd::kSelfBranch);
  }
  // The instruction run alone after leaving before its access, and the rest
  // of a block the last slice stopped inside, are in a block already entered:
  // an interrupt that became due in it waits for that block's end.
  const bool redoing = counting_ && redoing_access_ && addr == tail_;
  if (wake_mask_ != 0 && !redoing && !continuing(addr) && (~cpsr() & wake_mask_) != 0) {
    return leave(SliceEnd::kBudget);
  }
  if (counting_) {
    if (addr == tail_) {
      // The tail's block, now hooked per instruction: on_step counts it.
      block_ = &b;
      block_base_ = executed_;
      return;
    }
    counting_ = false;  // the tail ends with its block
  }
  if (exact_ && executed_ + b.count > budget_) {
    tail_ = addr;
    tail_size_ = size;
    return leave(SliceEnd::kBudget);
  }
  enter(b);
  set_key(b);
}

void Cpu::on_step(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  const auto addr = static_cast<std::uint32_t>(address);
  if (!cpu->counting_) {
    if (!cpu->exact_) ++cpu->kept_hook_steps_;  // the hook of a kept tail, for nothing
    return;
  }
  if (cpu->stopping_ || addr < cpu->tail_ || addr >= cpu->tail_ + cpu->tail_size_) return;
  // Counted as the block is, whichever of its instructions the hook sees.
  cpu->executed_ = cpu->block_base_ + cpu->position(*cpu->block_, addr);
  if ((cpu->executed_ >= cpu->budget_ || cpu->async_stop_) && !cpu->inside_it_block(addr)) {
    return cpu->stop(SliceEnd::kBudget);
  }
  if (cpu->executed_ > cpu->block_base_) {
    if (addr == cpu->watch_[0]) return cpu->stop(SliceEnd::kBreakpoint);
    if (cpu->breaking_ && cpu->is_breakpoint(addr)) {
      cpu->breakpoint_hit_ = true;
      return cpu->stop(SliceEnd::kBreakpoint);
    }
  }
  cpu->recent_[cpu->executed_ & 3] = addr;
  ++cpu->executed_;
}

void Cpu::on_break(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  const auto addr = static_cast<std::uint32_t>(address);
  if (cpu->per_instruction_ || cpu->counting_ || cpu->stopping_ || addr != cpu->watch_[0] ||
      !cpu->block_ ||
      addr == cpu->block_->addr || addr < cpu->block_->addr ||
      addr >= cpu->block_->addr + cpu->block_->size) {
    return;  // a break at a block's start is the block hook's
  }
  cpu->executed_ = cpu->block_start() + cpu->position(*cpu->block_, addr);
  cpu->stop(SliceEnd::kBreakpoint);
}

void Cpu::on_breakpoint(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  const auto addr = static_cast<std::uint32_t>(address);
  if (cpu->per_instruction_ || cpu->counting_ || cpu->stopping_ || !cpu->breaking_ ||
      !cpu->block_ || addr <= cpu->block_->addr ||
      addr >= cpu->block_->addr + cpu->block_->size || !cpu->is_breakpoint(addr)) {
    return;  // one at a block's start is the block hook's
  }
  cpu->executed_ = cpu->block_start() + cpu->position(*cpu->block_, addr);
  cpu->breakpoint_hit_ = true;
  cpu->stop(SliceEnd::kBreakpoint);
}

void Cpu::learn(Block& b, std::uint32_t addr, std::uint32_t size) {
  b.key_addr = 1;  // until the slow path has looked at it
  b.addr = addr;
  b.size = size;
  b.thumb = (cpsr() & kCpsrT) != 0;
  b.last = addr;
  b.count = position(b, addr + size, &b.last, &b.has_it);
  b.self_branch = b.count == 1 && is_self_branch(addr);
}

// The instructions of `b` before `pc`; `last` gets the address of the last
// of them.
std::uint32_t Cpu::position(const Block& b, std::uint32_t pc, std::uint32_t* last,
                           bool* has_it) const {
  if (pc <= b.addr) return 0;
  const std::uint32_t span = std::min(pc, b.addr + b.size) - b.addr;
  if (!b.thumb) {
    if (last) *last = b.addr + (span / 4 - (span >= 4 ? 1 : 0)) * 4;
    return span / 4;
  }
  std::array<std::uint8_t, 4096> code{};
  const std::uint32_t length = std::min<std::uint32_t>(span, code.size());
  if (!read_code_ || !read_code_(b.addr, code.data(), length)) return span / 4;
  // Every instruction counts, an IT instruction as well (the
  // per-instruction hook sees it too).
  std::uint32_t n = 0;
  for (std::uint32_t at = 0; at + 1 < length;) {
    const std::uint16_t first = static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
    ++n;
    if (last) *last = b.addr + at;
    if (has_it && (first & 0xFF00) == 0xBF00 && (first & 0xF) != 0) *has_it = true;
    at += is_thumb32(first) ? 4 : 2;
  }
  return n;
}

void Cpu::resolve_io() const {
  io_pending_ = false;
  const std::uint32_t at = io_pc_finder_.access_pc();
  if (at & 1) return;  // not from translated code: the block's count stands
  io_pc_ = at;
  io_executed_ = block_start() + position(*block_, at) + 1;
  io_valid_ = true;
}

void Cpu::sync_fault_pc() {
  if (!running_ || per_instruction_ || counting_ || !block_) return;
  std::uint32_t at = 0;
  if (!io_pc_finder_.find_fault_pc(block_->addr, block_->addr + block_->size, at)) return;
  io_pc_ = at;
  io_executed_ = block_start() + position(*block_, at) + 1;
  io_valid_ = true;
}

// Puts the count where the engine stopped inside the running block: the
// instructions before `pc`, and the one at it when it was under way.
void Cpu::settle_at(std::uint32_t pc, bool include_current) {
  end_access();
  if (per_instruction_ || counting_ || !block_) return;
  if (pc < block_->addr || pc > block_->addr + block_->size) return;  // left the block
  executed_ = block_start() + position(*block_, pc);
  if (include_current && pc < block_->addr + block_->size) ++executed_;
}

// Whether the core can leave before the access at `host_pc`: `at` gets the
// PC of its instruction.
bool Cpu::leaves_before(std::uintptr_t host_pc, std::uint32_t& at) const {
  if (!running_ || per_instruction_ || counting_ || stopping_ || !block_ ||
      !io_pc_finder_.can_leave_before()) {
    return false;
  }
  at = io_pc_finder_.pc_of(host_pc);
  return (at & 1) == 0 && at >= block_->addr && at < block_->addr + block_->size;
}

bool Cpu::is_load_pair(std::uint32_t at) const {
  if (cpsr() & kCpsrT) {
    // LDRD (immediate, literal): 1110 100P U1W1 Rn, P or W set.
    std::uint16_t hw = 0;
    return read16(at, hw) && (hw & 0xFE50) == 0xE850 && (hw & 0x0120) != 0;
  }
  // LDRD (immediate, literal, register): cond 000x xxx0 ... 1101 ....
  std::uint32_t insn = 0;
  return read_code_ && read_code_(at, &insn, 4) && (insn & 0x0E1000F0) == 0x000000D0 &&
         (insn >> 28) != 0xF;
}

// The last instructions of `b` before `at`, as counting each instruction
// records them: whether `at` is inside an IT block is told from them.
void Cpu::recall_before(const Block& b, std::uint32_t at) {
  std::uint64_t n = block_base_;
  for (std::uint32_t p = b.addr; p < at && p < b.addr + b.size; ++n) {
    recent_[n & 3] = p;
    std::uint16_t first = 0;
    if (!read16(p, first)) return;
    p += is_thumb32(first) ? 4 : 2;
  }
}

void Cpu::stop_before_load_pair(std::uintptr_t host_pc) {
  std::uint32_t at = 0;
  if (leaves_before(host_pc, at) && is_load_pair(at)) stop_before_access(host_pc);
}

void Cpu::stop_before_access(std::uintptr_t host_pc) {
  std::uint32_t at = 0;
  if (!leaves_before(host_pc, at)) return;
  // What ran of the block: the instructions before this one (from here on
  // the block's start is kept, as for a tail).
  block_base_ = block_start();
  executed_ = block_base_ + position(*block_, at);
  if (block_->thumb) recall_before(*block_, at);
  access_pending_ = true;
  access_block_ = *block_;
  access_at_ = at;
  stop(SliceEnd::kBudget);
  io_pc_finder_.leave_before(host_pc);
}

void Cpu::stop(SliceEnd why) {
  stopping_ = true;
  end_ = why;
  check_at_.store(0);  // the hooks' slow path sees it
  code_check_at_.store(0);
  uc_emu_stop(uc_);
}

void Cpu::on_interrupt(uc_engine*, std::uint32_t intno, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  cpu->intno_ = intno;
  cpu->int_pc_ = cpu->reg(UC_ARM_REG_PC);
  // The faulting instruction counts as executed; an SVC leaves the PC after it.
  cpu->settle_at(cpu->int_pc_, intno != 2);
  cpu->stop(SliceEnd::kInterrupt);
}

void Cpu::limit(std::uint64_t total, bool exact) {
  // Counting each instruction, a stop asked for inside a block still waits
  // for the block's end, as counting per block does: the run is the same
  // either way.
  if (!exact && per_instruction_ && running_ && block_ && !counting_) {
    total = std::max<std::uint64_t>(total, block_base_ + block_->count);
  }
  if (total < budget_) budget_ = total;
  const std::uint64_t at = check_for(total);
  if (at < check_at_.load(std::memory_order_relaxed)) check_at_.store(at);
  if (total < code_check_at_.load(std::memory_order_relaxed)) code_check_at_.store(total);
  if (async_stop_) request_stop_async();  // asked for from another thread meanwhile
}

// Where the block hook must look: at the budget, or when exact, early
// enough to find the block that would pass it; at every block while each
// instruction is counted.
std::uint64_t Cpu::check_for(std::uint64_t total) const {
  if (per_instruction_) return 0;
  if (!exact_) return total;
  return total > kMaxBlockInstructions ? total - kMaxBlockInstructions : 0;
}

void Cpu::request_stop_async() {
  async_stop_ = true;
  check_at_.store(0);
  code_check_at_.store(0);
}

void Cpu::set_wake_mask(std::uint32_t bits) {
  wake_mask_ = bits;
  if (bits != 0) {
    check_at_.store(0);
    code_check_at_.store(0);
  }
}

void Cpu::set_break(std::optional<std::uint32_t> addr) {
  forget_keys_at(watch_[0]);
  watch_[0] = addr ? (*addr & ~1u) : 1u;
  forget_keys_at(watch_[0]);
  if (!addr || !io_pc_finder_.available()) return;
  const std::uint32_t at = watch_[0];
  for (const auto& [hooked, h] : break_hooks_) {
    if (hooked == at) return;
  }
  // Only an address the core can fetch from (asking the engine about one
  // that faults would abort it).
  std::uint16_t probe = 0;
  if (!read16(at, probe)) return;
  if (break_hooks_.size() >= 16) {
    uc_hook_del(uc_, break_hooks_.front().second);
    remove_cache(break_hooks_.front().first, 4);
    break_hooks_.erase(break_hooks_.begin());
  }
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_break), this, at, at),
        "break hook");
  break_hooks_.emplace_back(at, h);
  remove_cache(at, 4);
}

void Cpu::set_breakpoints(const std::vector<std::uint32_t>& addrs) {
  breakpoints_.clear();
  break_filter_.fill(0);
  for (std::uint32_t a : addrs) {
    breakpoints_.push_back(a & ~1u);
    break_filter_[(a >> 1) & (kBreakFilter - 1)] = 1;
    // Only a block that starts at a breakpoint must lose its key, and it
    // can only be in that address's entry.
    forget_keys_at(a & ~1u);
  }
  breaking_ = !breakpoints_.empty();
  sync_point_hooks(true);
}

// Counting per block, a breakpoint inside a block is seen only by a hook on
// its own instruction. Counting each instruction, the code hook sees them
// all, and every further engine code hook would slow each instruction.
void Cpu::sync_point_hooks(bool drop_code) {
  const bool wanted = io_pc_finder_.available() && !per_instruction_;
  for (auto it = point_hooks_.begin(); it != point_hooks_.end();) {
    if (wanted &&
        std::find(breakpoints_.begin(), breakpoints_.end(), it->first) != breakpoints_.end()) {
      ++it;
      continue;
    }
    uc_hook_del(uc_, it->second);
    if (drop_code) remove_cache(it->first, 4);
    it = point_hooks_.erase(it);
  }
  if (!wanted) return;
  for (std::uint32_t at : breakpoints_) {
    const bool hooked = std::any_of(point_hooks_.begin(), point_hooks_.end(),
                                    [at](const auto& p) { return p.first == at; });
    std::uint16_t probe = 0;
    if (hooked || !read16(at, probe)) continue;  // only where the core can fetch
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_breakpoint), this,
                      at, at),
          "breakpoint hook");
    point_hooks_.emplace_back(at, h);
    if (drop_code) remove_cache(at, 4);
  }
}

void Cpu::count_each_instruction(CountReason why, bool on) {
  count_each_ = on ? (count_each_ | why) : (count_each_ & ~static_cast<unsigned>(why));
  on = count_each_ != 0;
  if (!io_pc_finder_.available() || on == per_instruction_) return;
  // The code hook counts from the running block's start.
  if (on && running_ && block_ && !counting_) block_base_ = block_start();
  per_instruction_ = on;
  // Every block start goes to the slow path now (or, per block again, until
  // the next slice sets the limit).
  check_at_.store(0);
  if (on) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_code), this, 1, 0),
          "code hook");
    code_hook_ = h;
  } else if (code_hook_) {
    uc_hook_del(uc_, *code_hook_);
    code_hook_.reset();
  }
  sync_point_hooks(false);
  // Code translated before keeps the hooks it was translated with.
  drop_all_code();
}

// By ranges: the engine's flush of its whole cache first writes zeros over
// all of its code buffer (1 GiB), which then stays resident.
void Cpu::drop_all_code() {
  for (const auto& [base, size] : code_regions_) invalidate_code(base, size);
}

bool Cpu::is_breakpoint(std::uint32_t addr) const {
  for (std::uint32_t a : breakpoints_) {
    if (a == addr) return true;
  }
  return false;
}

void Cpu::refresh_check() {
  const bool every = wake_mask_ != 0 || async_stop_;
  check_at_.store(every || counting_ ? 0 : check_for(budget_));
  code_check_at_.store(every ? 0 : budget_);
}

void Cpu::remove_cache(std::uint32_t vaddr, std::uint32_t size) {
  uc_ctl_remove_cache(uc_, vaddr, std::uint64_t{vaddr} + size);
  dropped_code_ += size;
}

void Cpu::mind_code_buffer() {
  if (dropped_code_ < kLookAfterDropped) return;
  dropped_code_ = 0;
  if (!code_buffer_.written_past(code_buffer_limit_)) return;
  code_buffer_.empty(uc_, kCodeBufferKept);
  ++code_flushes_;
}

SliceResult Cpu::run_engine(std::uint32_t begin) {
  stopping_ = false;
  wait_asked_ = false;
  breakpoint_hit_ = false;
  end_ = SliceEnd::kBudget;
  end_access();
  block_ = nullptr;
  running_ = true;
  uc_err err = UC_ERR_OK;
  {
    const RamStores::Running serving(ram_stores_);
    err = uc_emu_start(uc_, begin, 0, 0, 0);
  }
  running_ = false;
  // An error ends the slice at the instruction that caused it.
  if (err != UC_ERR_OK && end_ != SliceEnd::kInterrupt) settle_at(reg(UC_ARM_REG_PC), true);
  end_access();
  const std::uint32_t at = reg(UC_ARM_REG_PC);
  ended_inside_ = err == UC_ERR_OK && end_ != SliceEnd::kInterrupt && block_ &&
                  at > block_->addr && at < block_->addr + block_->size;
  ended_at_ = at;
  rest_of_block_ = ended_inside_ ? block_->count - position(*block_, at) : 0;
  if (block_ && !per_instruction_) {
    last_block_ = block_->addr;
    last_insn_ = block_->last;
  }
  block_ = nullptr;
  return {end_, executed_, err, intno_, int_pc_};
}

// The first instructions of a block that would pass the budget run with a
// hook on that block alone. The hooks of the last few such blocks stay until
// the next long slice (while events end slices often, the same few blocks
// end most of them, a polling loop's say), so that their code is not
// translated again for each slice; elsewhere the hook does nothing.
SliceResult Cpu::run_tail() {
  const std::uint32_t at = tail_;
  const std::uint32_t size = std::max<std::uint32_t>(tail_size_, 2);
  tail_size_ = size;
  const auto kept = std::find_if(tail_hooks_.begin(), tail_hooks_.end(), [&](const TailHook& t) {
    return t.addr == at && t.size == size;
  });
  if (kept == tail_hooks_.end()) {
    if (tail_hooks_.size() >= kKeptTailHooks) {
      uc_hook_del(uc_, tail_hooks_.front().hook);
      remove_cache(tail_hooks_.front().addr, tail_hooks_.front().size);
      tail_hooks_.erase(tail_hooks_.begin());
    }
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_step), this, at,
                      at + size - 1),
          "tail hook");
    tail_hooks_.push_back({at, size, h});
    remove_cache(at, size);
  }
  counting_ = true;
  refresh_check();
  const SliceResult result = run_engine(pc() | ((cpsr() & kCpsrT) ? 1u : 0u));
  counting_ = false;
  tail_ = 1;
  tail_size_ = 0;
  // A block with an IT block is translated again without the hook: kept
  // hooked, such blocks came out miscounted when events stop them often.
  const Block& b = block_cache_[(at >> 1) & (kBlockCacheSize - 1)];
  if (b.addr == at && b.has_it) {
    const auto it = std::find_if(tail_hooks_.begin(), tail_hooks_.end(),
                                 [&](const TailHook& t) { return t.addr == at && t.size == size; });
    if (it != tail_hooks_.end()) {
      uc_hook_del(uc_, it->hook);
      remove_cache(at, size);
      tail_hooks_.erase(it);
    }
  }
  return result;
}

// After leaving a block before an access: its instruction alone, counted as
// a tail is. The engine starts a new block there; the hook covers the rest
// of the old one, so that an IT block the instruction is in is counted to
// its end as well.
SliceResult Cpu::run_access() {
  access_pending_ = false;
  const Block b = access_block_;
  budget_ = executed_ + 1;
  exact_ = true;
  tail_ = access_at_;
  tail_size_ = std::max<std::uint32_t>(b.addr + b.size - access_at_, 8);
  redoing_access_ = true;
  const SliceResult result = run_tail();
  redoing_access_ = false;
  // Where the slice ended is told by the block the access was in.
  const std::uint32_t at = reg(UC_ARM_REG_PC);
  ended_inside_ = result.error == UC_ERR_OK && result.end != SliceEnd::kInterrupt &&
                  at > b.addr && at < b.addr + b.size;
  rest_of_block_ = ended_inside_ ? b.count - position(b, at) : 0;
  ended_at_ = at;
  return result;
}

SliceResult Cpu::run(std::uint64_t budget, bool exact) {
  mind_code_buffer();
  if (stale_end_ > stale_begin_) {
    for (Block& b : blocks_) {
      if (b.addr < stale_end_ && std::uint64_t{b.addr} + b.size > stale_begin_) b = Block{};
    }
    stale_begin_ = stale_end_ = 0;
  }
  if (drop_kept_hooks_ && !tail_hooks_.empty()) {
    // The last slice was a long one that ran its whole budget, much of it in
    // the kept hooks' blocks: the core is not ending slices at events often
    // now, and the hooks only slow those blocks. Not at every long slice:
    // each hook dropped or put back has its block translated again, and the
    // engine never reuses the room of code it drops (dropping them at every
    // long slice grew the process by kilobytes with each console command
    // and each restart).
    for (const TailHook& t : tail_hooks_) {
      uc_hook_del(uc_, t.hook);
      remove_cache(t.addr, t.size);
    }
    tail_hooks_.clear();
  }
  drop_kept_hooks_ = false;
  kept_hook_steps_ = 0;
  executed_ = 0;
  budget_ = budget;
  exact_ = exact;
  counting_ = false;
  tail_ = 1;
  tail_size_ = 0;
  refresh_check();
  const std::uint32_t begin = pc() | ((cpsr() & kCpsrT) ? 1u : 0u);
  resume_at_ = ended_inside_ && pc() == ended_at_ ? ended_at_ : 1;
  access_pending_ = false;
  SliceResult result = run_engine(begin);
  if (access_pending_) {
    if (result.error == UC_ERR_OK) {
      result = run_access();
    } else {
      access_pending_ = false;
    }
  } else if (result.error == UC_ERR_OK && result.end == SliceEnd::kBudget && tail_ != 1 &&
             executed_ < budget_) {
    result = run_tail();
  }
  drop_kept_hooks_ = !exact && result.error == UC_ERR_OK && result.executed >= budget &&
                     kept_hook_steps_ * kKeptHookShare >= result.executed;
  if (result.error != UC_ERR_OK && result.end != SliceEnd::kInterrupt) {
    result.end = SliceEnd::kError;
  } else if (!stopping_) {
    // The engine returns by itself only after WFI.
    result.end = is_wfi_before(pc()) ? SliceEnd::kWfi : SliceEnd::kUnexpected;
  }
  return result;
}

bool Cpu::is_wfi_before(std::uint32_t pc) const {
  if (cpsr() & kCpsrT) {
    std::uint16_t hw[2] = {};
    if (read16(pc - 2, hw[1]) && hw[1] == 0xBF30) return true;
    return read16(pc - 4, hw[0]) && hw[0] == 0xF3AF && hw[1] == 0x8003;
  }
  std::uint32_t insn = 0;
  return read_code_ && read_code_(pc - 4, &insn, 4) && (insn & 0x0FFFFFFF) == 0x0320F003;
}

bool Cpu::read16(std::uint32_t addr, std::uint16_t& out) const {
  return read_code_ && read_code_(addr, &out, 2);
}

bool Cpu::is_self_branch(std::uint32_t addr) const {
  if (cpsr() & kCpsrT) {
    std::uint16_t hw = 0, hw2 = 0;
    if (!read16(addr, hw)) return false;
    if (hw == 0xE7FE) return true;                                        // b .
    if ((hw & 0xF0FF) == 0xD0FE && (hw & 0x0F00) < 0x0E00) return true;  // b<cond> .
    return hw == 0xF7FF && read16(addr + 2, hw2) && hw2 == 0xBFFE;        // b.w .
  }
  std::uint32_t insn = 0;
  if (!read_code_ || !read_code_(addr, &insn, 4)) return false;
  return (insn & 0x0FFFFFFF) == 0x0AFFFFFE && (insn >> 28) != 0xF;
}

bool Cpu::inside_it_block(std::uint32_t addr) const {
  if (!(cpsr() & kCpsrT)) return false;
  for (std::uint64_t k = 1; k <= 4 && k <= executed_; ++k) {
    const std::uint32_t at = recent_[(executed_ - k) & 3];
    std::uint16_t hw = 0;
    if (!read16(at, hw)) return false;
    if ((hw & 0xFF00) != 0xBF00 || (hw & 0xF) == 0) continue;
    // IT covers 4 - (trailing zeros of its mask) instructions.
    const int count = 4 - std::countr_zero(static_cast<unsigned>(hw & 0xF));
    std::uint32_t p = at + 2;
    for (int i = 0; i < count; ++i) {
      if (p == addr) return true;
      std::uint16_t first = 0;
      if (!read16(p, first)) return false;
      p += is_thumb32(first) ? 4 : 2;
    }
    return false;
  }
  return false;
}

// --- state --------------------------------------------------------------------

void Cpu::reset() {
  check(uc_context_restore(uc_, reset_ctx_), "context restore");
  actlr_ = 0;
  last_ = 1;
  last_block_ = last_insn_ = 1;
  wake_mask_ = 0;
  flush_tlb();
}

std::uint32_t Cpu::reg(uc_arm_reg r) const {
  std::uint32_t value = 0;
  uc_reg_read(uc_, r, &value);
  return value;
}

std::pair<std::uint32_t, std::uint32_t> Cpu::regs(uc_arm_reg a, uc_arm_reg b) const {
  std::uint32_t values[2] = {0, 0};
  int ids[2] = {a, b};
  void* out[2] = {&values[0], &values[1]};
  uc_reg_read_batch(uc_, ids, out, 2);
  return {values[0], values[1]};
}

void Cpu::set_reg(uc_arm_reg r, std::uint32_t value) {
  check(uc_reg_write(uc_, r, &value), "register write");
}

void Cpu::branch(std::uint32_t addr) {
  const std::uint32_t cpsr_now = cpsr();
  const std::uint32_t t = (addr & 1) ? kCpsrT : 0;
  if ((cpsr_now & kCpsrT) != t) set_cpsr((cpsr_now & ~kCpsrT) | t);
  set_reg(UC_ARM_REG_PC, addr);
}

std::uint32_t Cpu::banked(std::uint32_t mode, uc_arm_reg r) {
  const std::uint32_t saved = cpsr();
  if ((saved & kCpsrModeMask) == mode) return reg(r);
  set_cpsr((saved & ~kCpsrModeMask) | mode);
  const std::uint32_t value = reg(r);
  set_cpsr(saved);
  return value;
}

void Cpu::set_banked(std::uint32_t mode, uc_arm_reg r, std::uint32_t value) {
  const std::uint32_t saved = cpsr();
  if ((saved & kCpsrModeMask) == mode) return set_reg(r, value);
  set_cpsr((saved & ~kCpsrModeMask) | mode);
  set_reg(r, value);
  set_cpsr(saved);
}

bool Cpu::secure() const {
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.crn = kScr.crn;
  r.crm = kScr.crm;
  uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
  return (r.val & 1) == 0;
}

std::uint32_t Cpu::cp15(Cp15 reg) const {
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.sec = secure() ? 1 : 0;
  r.crn = reg.crn;
  r.crm = reg.crm;
  r.opc1 = reg.opc1;
  r.opc2 = reg.opc2;
  check(uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r), "cp15 read");
  return static_cast<std::uint32_t>(r.val);
}

void Cpu::set_cp15(Cp15 reg, std::uint32_t value) {
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.sec = secure() ? 1 : 0;
  r.crn = reg.crn;
  r.crm = reg.crm;
  r.opc1 = reg.opc1;
  r.opc2 = reg.opc2;
  r.val = value;
  check(uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r), "cp15 write");
}

void Cpu::record_actlr(std::uint32_t addr) {
  unsigned rt = 0;
  if (!(cpsr() & kCpsrT)) {
    std::uint32_t insn = 0;
    if (!read_code_ || !read_code_(addr, &insn, 4)) return;
    if ((insn & 0x0FFF0FFF) != 0x0E010F30 || !condition_passed(insn >> 28, cpsr())) return;
    rt = insn >> 12 & 0xF;
  } else {
    std::uint16_t hw1 = 0, hw2 = 0;
    if (!read16(addr, hw1) || !read16(addr + 2, hw2)) return;
    if (hw1 != 0xEE01 || (hw2 & 0x0FFF) != 0x0F30) return;
    rt = hw2 >> 12 & 0xF;
  }
  if (rt < 13) actlr_ = reg(static_cast<uc_arm_reg>(UC_ARM_REG_R0 + rt));
}

void Cpu::on_actlr_write(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  auto* cpu = static_cast<Cpu*>(self);
  if (cpu->stopping_) return;
  // A tail stop before this instruction leaves it for the next slice.
  if (cpu->counting_ && cpu->executed_ >= cpu->budget_) return;
  cpu->record_actlr(static_cast<std::uint32_t>(address));
}

void Cpu::watch_actlr_writes(const std::vector<std::uint32_t>& sites) {
  for (uc_hook h : actlr_hooks_) uc_hook_del(uc_, h);
  actlr_hooks_.clear();
  for (std::size_t i = 0; i < sites.size(); ++i) {
    // A hook on each site's instruction alone: the rest of the code runs
    // without one.
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_actlr_write), this,
                      sites[i], sites[i]),
          "actlr hook");
    actlr_hooks_.push_back(h);
  }
}

void Cpu::invalidate_code(std::uint32_t vaddr, std::uint32_t size) {
  remove_cache(vaddr, size);
  // The counts of those blocks may be stale too; they are dropped before
  // the next slice.
  const std::uint64_t end = std::uint64_t{vaddr} + size;
  if (stale_end_ <= stale_begin_) {
    stale_begin_ = vaddr;
    stale_end_ = end;
  } else {
    stale_begin_ = std::min<std::uint64_t>(stale_begin_, vaddr);
    stale_end_ = std::max(stale_end_, end);
  }
}

// TLBIALL is one of the few system registers whose engine write has its
// architectural effect (SCTLR, for one, is written raw).
void Cpu::flush_tlb() { set_cp15(kTlbiall, 0); }

uc_context* Cpu::save_context() const {
  uc_context* ctx = nullptr;
  check(uc_context_alloc(uc_, &ctx), "context");
  check(uc_context_save(uc_, ctx), "context save");
  return ctx;
}

void Cpu::restore_context(const uc_context* ctx, bool keep_tlb) {
  check(uc_context_restore(uc_, const_cast<uc_context*>(ctx)), "context restore");
  if (!keep_tlb) flush_tlb();
}

}  // namespace vxc5l
