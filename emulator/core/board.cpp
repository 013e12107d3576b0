// The Board facade: construction, the CPU, memory and symbol accessors, the
// devices and the services the models call.
#include "core/board.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/board_impl.h"
#include "core/elf_image.h"
#include "core/exceptions.h"

namespace vxc5l {

Board::Impl::Impl(Board& b, BoardOptions opts)
    : board(b),
      options(opts),
      cpu(),
      memory(cpu, opts.memory),
      bus(cpu, opts.memory, *this),
      clock(opts.clock) {
  trace_on = opts.trace;
  // The callbacks set here keep this Impl's address, so it must not move; Board holds it through a
  // unique_ptr for its whole life.
  cpu.set_code_reader([this](std::uint32_t vaddr, void* out, std::size_t size) {
    return memory.read_virtual(vaddr, out, size);
  });
  {
    // Where code can be: flash and both RAM views.
    const MemoryMap& map = memory.map();
    cpu.set_code_regions({{map.flash_base, map.flash_size},
                          {map.ram_base, map.ram_size},
                          {map.ram_mirror_base, map.ram_size}});
  }
  cpu.finish_setup();
  cpu.set_wait_handler(
      [](void* self, std::uint64_t executed) {
        return static_cast<Impl*>(self)->wait_in_slice(executed);
      },
      this);
  coverage = CoverageRecorder::from_environment(cpu.uc());
}

std::string Board::Impl::where(std::uint32_t pc) const {
  char text[32];
  std::snprintf(text, sizeof text, "PC 0x%08x (", pc);
  return text + symbols.function_at(pc) + ")";
}

// Each violation is recorded, but only the first one in strict mode sets the stop and its message;
// later ones do not replace it. With the CPU not running, the flag alone is left for the caller to
// see.
void Board::Impl::violation(std::string message) {
  violations.push_back(message);
  if (options.strict && !violation_stop) {
    violation_stop = true;
    violation_message = std::move(message);
    if (cpu.running()) cpu.stop_after_current();
  }
}

void Board::Impl::on_access(const TraceEntry& e, BusFault fault, const Device* device) {
  // Recorded before the fault is looked at, so refused accesses appear in the trace as well.
  if (trace_on) trace.push_back(e);
  if (trace_sink && sink_wants(e.addr)) trace_sink(e);
  if (fault == BusFault::kNone) return;
  char text[96];
  if (e.kind == AccessKind::kRead) {
    std::snprintf(text, sizeof text, "%u-bit read at 0x%08x", 8u * e.width, e.addr);
  } else {
    std::snprintf(text, sizeof text, "%u-bit write of 0x%x to 0x%08x", 8u * e.width, e.value,
                  e.addr);
  }
  std::string message;
  switch (fault) {
    case BusFault::kFlashWrite: message = std::string("flash write: ") + text; break;
    case BusFault::kRejected: {
      // The model names the register and the rule broken, where it can.
      const std::string why = device ? device->refusal(e.kind, e.addr, e.width) : std::string();
      message = std::string("bus error: ") + text + ": " +
                (why.empty() ? std::string(device ? device->name() : "the device") +
                                   " has no such register"
                             : why);
      break;
    }
    default: message = std::string("bus error: ") + text + ": no device there"; break;
  }
  violation(message + ", " + where(e.pc));
}

// The position in device_ptrs is the scheduler's key for a device. It stays valid, as does the
// cached one, because add_device() only appends. A device of another board throws.
std::size_t Board::Impl::index_of(const Device& device) const {
  // Nearly always the device asked for last (the serial line's events).
  if (&device == last_indexed) return last_index;
  // A handful of devices: a scan of the list is cheaper than hashing.
  for (std::size_t i = 0; i < device_ptrs.size(); ++i) {
    if (device_ptrs[i] == &device) {
      last_indexed = &device;
      last_index = i;
      return i;
    }
  }
  throw std::logic_error("device is not on this board");
}

void Board::Impl::invalidate_physical(std::uint32_t paddr, std::size_t size) {
  // The engine drops translated code by virtual address; both RAM views are
  // tried, and each page only through an address that really maps to it
  // (asking the engine about an address that faults would abort it).
  const std::uint64_t end = std::uint64_t{paddr} + size;
  // Starts at the page holding paddr and counts in 64 bits, so a range up to the top of the
  // address space does not wrap. For 0x20000F00 with size 0x200 the end is 0x20001100, and the
  // pages at 0x20000000 and 0x20001000 are dropped.
  for (std::uint64_t at = paddr & ~0xFFFull; at < end; at += 0x1000) {
    const auto page = static_cast<std::uint32_t>(at);
    for (std::uint32_t va : {page, memory.alias(page)}) {
      std::uint32_t pa = 0;
      // A virtual address counts when it translates to either view of the page, since both views
      // show the same RAM.
      if (memory.translate(va, pa, true) && (pa == page || pa == memory.alias(page))) {
        cpu.invalidate_code(va, 0x1000);
      }
      if (va == memory.alias(va)) break;  // not RAM: one view only
    }
  }
}

// Must follow each change of irq or fiq, so that the CPU's wake mask matches the lines.
void Board::Impl::update_wake_mask() {
  cpu.set_wake_mask((irq ? kCpsrI : 0) | (fiq ? kCpsrF : 0));
}

// --- Board ----------------------------------------------------------------------

Board::Board(BoardOptions options) : impl_(std::make_unique<Impl>(*this, options)) {}
Board::~Board() = default;

const BoardOptions& Board::options() const { return impl_->options; }

void Board::load_elf(const std::filesystem::path& path) {
  ElfImage image = read_elf(path);
  // All segments are checked before the flash is cleared, so a refused file leaves the old
  // contents in place. The size is compared with the room left from paddr, which cannot wrap once
  // in_flash() holds: with 64 MiB at 0, a segment at 0x03FFFFF0 may have 16 bytes.
  for (const auto& seg : image.segments) {
    const MemoryMap& map = impl_->memory.map();
    if (!map.in_flash(seg.paddr) ||
        seg.bytes.size() > map.flash_size - (seg.paddr - map.flash_base)) {
      char text[96];
      std::snprintf(text, sizeof text, " has a segment at 0x%08x outside the flash", seg.paddr);
      throw LoadError(path.string() + text);
    }
  }
  impl_->memory.clear_flash();
  for (const auto& seg : image.segments) impl_->memory.load_flash(seg.paddr, seg.bytes);
  // The engine treats ACTLR as a constant; find the firmware's writes to it
  // (MCR p15, 0, Rt, c1, c0, 1 in ARM or Thumb code).
  std::vector<std::uint32_t> sites;
  for (const auto& code : image.code) {
    const auto& b = code.bytes;
    // Steps by 2 because Thumb code is aligned to halfwords; ARM matches are taken only at
    // multiples of 4.
    for (std::size_t i = 0; i + 4 <= b.size(); i += 2) {
      std::uint32_t word = 0;
      std::memcpy(&word, &b[i], 4);
      const std::uint32_t at = code.addr + static_cast<std::uint32_t>(i);
      const char kind = mapping_at(image, at);
      // The mask leaves the condition and Rt free, so 0xEE010F30 (always, r0) matches. A mapping
      // of Thumb or data rules the site out; an unknown mapping does not.
      const bool arm = (i % 4 == 0) && (word & 0x0FFF0FFF) == 0x0E010F30 && kind != 't' &&
                       kind != 'd';
      // A Thumb instruction stores its first halfword first, so 0xEE01 is in the low half of the
      // word and Rt in the top four bits.
      const bool thumb =
          (word & 0xFFFF) == 0xEE01 && ((word >> 16) & 0x0FFF) == 0x0F30 && kind != 'a' &&
          kind != 'd';
      if (arm || thumb) sites.push_back(at);
    }
  }
  impl_->cpu.watch_actlr_writes(sites);
  // Code translated from the previous flash contents must go, or the CPU could run the old
  // program. The symbols are moved out of the image last, after its code and segments have been
  // used.
  for (const auto& code : image.code) {
    impl_->invalidate_physical(code.addr, code.bytes.size());
  }
  for (const auto& seg : image.segments) impl_->invalidate_physical(seg.paddr, seg.bytes.size());
  impl_->symbols.assign(std::move(image.symbols));
}

// Time, the instruction count and both logs start from zero before the reset is applied, so
// whatever the reset itself records belongs to the new session.
void Board::power_on() {
  Impl& s = *impl_;
  s.now = 0;
  s.instructions = 0;
  s.violations.clear();
  s.trace.clear();
  s.apply_reset(ResetKind::kPowerOn);
  s.powered = true;
}

// While the CPU runs, the reset is only noted and the slice ended, since the registers cannot be
// replaced under a running instruction. A second request before it is applied replaces the first
// kind.
void Board::reset(ResetKind kind) {
  if (impl_->cpu.running()) {
    impl_->pending_reset = kind;
    impl_->cpu.stop_after_current();
  } else {
    impl_->apply_reset(kind);
  }
}

// Called from the stop signal's handler, so it does no more than set a flag and make the
// asynchronous stop request. Keep allocation and locks out of it.
void Board::request_stop() {
  impl_->stop_requested = true;
  impl_->cpu.request_stop_async();
}

void Board::set_clock_mode(ClockMode mode) {
  impl_->clock = mode;
  // Both anchors are taken together so that host and virtual time are matched from this moment;
  // time passed in the earlier mode is not made up for.
  impl_->host_anchor = std::chrono::steady_clock::now();
  impl_->virtual_anchor = impl_->current_time();
}

ClockMode Board::clock_mode() const { return impl_->clock; }

void Board::set_host_poll(std::function<void(std::chrono::nanoseconds)> poll) {
  impl_->host_poll = std::move(poll);
}

Picos Board::now() const { return impl_->current_time(); }
std::uint64_t Board::instructions() const { return impl_->current_instructions(); }

// --- CPU --------------------------------------------------------------------------

namespace {

uc_arm_reg core_reg(unsigned n) {
  // R0 to R12 are consecutive in the engine's enumeration; SP, LR and PC are not, so they are
  // mapped by name.
  if (n < 13) return static_cast<uc_arm_reg>(UC_ARM_REG_R0 + n);
  if (n == 13) return UC_ARM_REG_SP;
  if (n == 14) return UC_ARM_REG_LR;
  if (n == 15) return UC_ARM_REG_PC;
  throw std::out_of_range("no register r" + std::to_string(n));
}

std::uint32_t bank_of(CpuMode mode) {
  // User and System share one bank; reading it through System keeps us privileged.
  return mode == CpuMode::kUser ? static_cast<std::uint32_t>(CpuMode::kSystem)
                                : static_cast<std::uint32_t>(mode);
}

}  // namespace

std::uint32_t Board::reg(unsigned n) const { return impl_->cpu.reg(core_reg(n)); }

void Board::set_reg(unsigned n, std::uint32_t value) {
  // A write to the PC is a jump and goes through branch() instead of a plain register write.
  if (n == 15) {
    impl_->cpu.branch(value);
  } else {
    impl_->cpu.set_reg(core_reg(n), value);
  }
}

std::uint32_t Board::cpsr() const { return impl_->cpu.cpsr(); }
void Board::set_cpsr(std::uint32_t value) { impl_->cpu.set_cpsr(value); }
CpuMode Board::mode() const { return static_cast<CpuMode>(cpsr() & kCpsrModeMask); }

Board::CpsrAndSp Board::cpsr_and_sp() const {
  const auto [cpsr, sp] = impl_->cpu.regs(UC_ARM_REG_CPSR, UC_ARM_REG_SP);
  return {cpsr, sp};
}

std::uint32_t Board::banked_sp(CpuMode mode) const {
  return impl_->cpu.banked(bank_of(mode), UC_ARM_REG_SP);
}
std::uint32_t Board::banked_lr(CpuMode mode) const {
  return impl_->cpu.banked(bank_of(mode), UC_ARM_REG_LR);
}
std::uint32_t Board::banked_spsr(CpuMode mode) const {
  // Checked before bank_of(), which would turn User into System and hide the mistake.
  if (mode == CpuMode::kUser || mode == CpuMode::kSystem) {
    throw std::invalid_argument("User and System mode have no SPSR");
  }
  return impl_->cpu.banked(bank_of(mode), UC_ARM_REG_SPSR);
}
void Board::set_banked_sp(CpuMode mode, std::uint32_t value) {
  impl_->cpu.set_banked(bank_of(mode), UC_ARM_REG_SP, value);
}

std::uint32_t Board::sctlr() const { return impl_->cpu.cp15(kSctlr); }
std::uint32_t Board::actlr() const { return impl_->cpu.actlr(); }
std::uint32_t Board::vbar() const { return impl_->cpu.cp15(kVbar); }
std::uint32_t Board::ttbr0() const { return impl_->cpu.cp15(kTtbr0); }
std::uint32_t Board::ttbcr() const { return impl_->cpu.cp15(kTtbcr); }
std::uint32_t Board::dacr() const { return impl_->cpu.cp15(kDacr); }
std::uint32_t Board::cpacr() const { return impl_->cpu.cp15(kCpacr); }
std::uint32_t Board::fpexc() const { return impl_->cpu.reg(UC_ARM_REG_FPEXC); }

// One exception can be pending: raising another before it is taken replaces it. A running slice is
// cut short so that it can be taken soon.
void Board::raise_exception(CpuException kind) {
  impl_->pending_exception = kind;
  if (impl_->cpu.running()) impl_->cpu.stop_after_current();
}

bool Board::cpu_irq() const { return impl_->irq; }
bool Board::cpu_fiq() const { return impl_->fiq; }

// --- trace and state ------------------------------------------------------------

void Board::set_trace(bool on) { impl_->trace_on = on; }
const std::vector<TraceEntry>& Board::trace() const { return impl_->trace; }
void Board::clear_trace() { impl_->trace.clear(); }
void Board::set_trace_sink(std::function<void(const TraceEntry&)> sink,
                           std::optional<Window> only) {
  impl_->trace_sink = std::move(sink);
  impl_->sink_on = impl_->trace_sink != nullptr;
  impl_->sink_window = only.value_or(Window{0, 0});
}

std::optional<Halt> Board::halted() const { return impl_->halt; }
const std::vector<std::string>& Board::violations() const { return impl_->violations; }

// --- devices and services -------------------------------------------------------

Device& Board::add_device(std::unique_ptr<Device> device) {
  Impl& s = *impl_;
  Device& d = *device;
  s.devices.push_back(std::move(device));
  s.device_ptrs.push_back(&d);
  for (const Window& w : d.windows()) s.device_windows.push_back({w, &d});
  s.bus.attach(d);
  return d;
}

const std::vector<Device*>& Board::device_list() const { return impl_->device_ptrs; }

const Device* Board::Impl::device_at(std::uint32_t addr) const {
  for (const auto& [w, d] : device_windows)
    if (addr >= w.base && addr - w.base < w.size) return d;
  return nullptr;
}

bool Board::peek_physical(std::uint32_t addr, unsigned width, std::uint32_t& value) const {
  const Device* d = impl_->device_at(addr);
  return d != nullptr && d->peek(addr, width, value);
}

std::string Board::register_name(std::uint32_t phys_addr) const {
  const Device* d = impl_->device_at(phys_addr);
  return d ? std::string(d->register_name(phys_addr)) : std::string();
}

void Board::schedule(Device& device, int tag, Picos when) {
  Impl& s = *impl_;
  s.scheduler.schedule(s.index_of(device), tag, when);
  if (s.cpu.running()) {
    // The slice must end when the event is due.
    const std::uint64_t total = instructions_until(s.now, when);
    // Counted from the start of the slice, like executed(). An event already due gives a total
    // below what has run, so the limit is raised to executed() and the slice ends at once.
    s.cpu.limit(std::max(total, s.cpu.executed()));
  }
}

// Leaves a running slice at its length: the event may be delivered late, and the model calls
// catch_up() before its state is looked at.
void Board::schedule_quiet(Device& device, int tag, Picos when) {
  Impl& s = *impl_;
  if (s.quiet_stops) return schedule(device, tag, when);  // a run's condition may turn on it
  s.scheduler.schedule(s.index_of(device), tag, when, true);
}

void Board::catch_up(Device& device) {
  Impl& s = *impl_;
  // Nothing to do while an event is being delivered, or with no quiet event waiting.
  if (s.event_time || !s.scheduler.has_quiet()) return;
  // Most accesses come long before the next quiet event: that is told from
  // a bound on the time, without finding the accessing instruction.
  if (s.cpu.running() &&
      !s.scheduler.quiet_due(s.now + s.cpu.executed_at_most() * kPicosPerInstruction)) {
    return;
  }
  s.catch_up_now(device);
}

// Apart, so that the look above (at every access of a model with quiet
// events) needs no frame.
void Board::Impl::catch_up_now(Device& device) {
  // The bound in catch_up() may lie past the real time, so the exact time is tested again before
  // anything is delivered.
  const Picos by = current_time();
  if (!scheduler.quiet_due(by)) return;
  deliver_quiet(by, index_of(device), now);
}

void Board::cancel(Device& device, int tag) {
  impl_->scheduler.cancel(impl_->index_of(device), tag);
}

bool Board::scheduled(const Device& device, int tag) const {
  return impl_->scheduler.scheduled(impl_->index_of(device), tag);
}

void Board::set_interrupt_controller(InterruptSink* sink) { impl_->intc = sink; }

void Board::set_interrupt_line(unsigned id, bool level) {
  // Without a controller the level is dropped, not kept for later, so the controller has to be
  // installed before devices drive their lines.
  if (impl_->intc) impl_->intc->set_line(id, level);
}

void Board::set_cpu_irq(bool level) {
  impl_->irq = level;
  // Only a rise during a running slice is marked; lowering the line does not clear the mark.
  if (level && impl_->cpu.running()) impl_->irq_raised_in_block = true;
  impl_->update_wake_mask();
}

void Board::set_cpu_fiq(bool level) {
  impl_->fiq = level;
  impl_->update_wake_mask();
}

void Board::idle_hint() {
  Impl& s = *impl_;
  // The watch gets the PC and the instruction count and decides whether this hint counts; until it
  // fires, the hint has no effect.
  if (s.input_watch.fire(s.cpu.pc(), s.current_instructions())) {
    s.idle = true;
    if (s.cpu.running()) s.cpu.stop_after_current();
  }
}

void Board::busy_wait_hint() {
  Impl& s = *impl_;
  if (s.busy_watch.fire(s.cpu.pc(), s.current_instructions())) {
    s.stalled = true;
    if (s.cpu.running()) s.cpu.stop_for_wait();
  }
}

// Adds the current PC and function and goes through violation(), so in strict mode it can end the
// run.
void Board::guest_error(std::string message) {
  impl_->violation(std::move(message) + ", " + impl_->where(impl_->cpu.pc()));
}

void Board::set_wfi_hook(std::function<bool()> hook) { impl_->wfi_hook = std::move(hook); }

// Sets the flag first and then ends the slice, so that whoever regains control finds the core
// down.
void Board::power_down_core() {
  impl_->core_down = true;
  if (impl_->cpu.running()) impl_->cpu.stop_after_current();
}

bool Board::core_powered_down() const { return impl_->core_down; }

}  // namespace vxc5l
