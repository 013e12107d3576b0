// The emulated VX/C5L board: one Cortex-A9 core on Unicorn, the image in
// chip-select area 0, the on-chip RAM seen at both of its views, the
// peripheral models on the bus, and a deterministic virtual clock.
//
// The same object serves the vxc5l-emu command and the tests: load an ELF,
// power on, run until a condition or a virtual deadline, look at everything.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "board/vxc5l_map.h"
#include "core/device.h"
#include "core/memory_map.h"

struct uc_struct;  // the engine (unicorn.h)

namespace vxc5l {

enum class ClockMode { kVirtual, kRealtime };

struct BoardOptions {
  ClockMode clock = ClockMode::kVirtual;
  // A violation stops the run as failed. Lenient: it is reported, reads give
  // 0, writes are dropped (flash keeps its content) and the run goes on; an
  // instruction fetch from where there is no memory enters the prefetch abort.
  bool strict = true;
  bool trace = false;   // record every peripheral access in trace()
  // Where flash and RAM sit; a board other than the VX/C5L gives its own.
  MemoryMap memory = vxc5l_memory_map();
};

enum class CpuMode : std::uint32_t {
  kUser = 0x10, kFiq = 0x11, kIrq = 0x12, kSupervisor = 0x13,
  kAbort = 0x17, kUndefined = 0x1B, kSystem = 0x1F,
};

// The processor exceptions the core enters (ARMv7-A rules: LR and SPSR of the
// target mode, its mode, the masks, the vector from VBAR or 0xFFFF0000).
enum class CpuException {
  kUndefined,       // vector 0x04, Undefined mode, LR = instruction + 4 (Thumb + 2)
  kSupervisorCall,  // vector 0x08, Supervisor mode, LR = the next instruction
  kPrefetchAbort,   // vector 0x0C, Abort mode, LR = instruction + 4
  kDataAbort,       // vector 0x10, Abort mode, LR = instruction + 8
  kIrq,             // vector 0x18, IRQ mode, LR = next instruction + 4
  kFiq,             // vector 0x1C, FIQ mode, LR = next instruction + 4
};

struct TraceEntry {
  Picos time;
  std::uint32_t pc;
  AccessKind kind;
  std::uint8_t width;  // bytes
  std::uint32_t addr;  // physical
  std::uint32_t value;
  bool claimed;        // false: no model had that register (a violation)
};

enum class StopReason {
  kCondition,        // the caller's condition became true / the symbol was reached
  kDeadline,         // the virtual deadline passed
  kWaitingForInput,  // the firmware polls the console with nothing to receive
  kHalted,           // a branch to itself with IRQ masked (or nothing left to run)
  kViolation,        // strict mode: an access no model accepts, a write to flash, ...
  kStopped,          // request_stop() from a callback or another thread
  kDebug,            // a debugger's breakpoint, watchpoint, step or caught exception
};

struct RunResult {
  StopReason reason;
  Picos time;
  std::string message;  // for kHalted / kViolation: what, where (PC and function)
};

struct Halt {
  std::uint32_t pc;
  std::string function;
  bool irq_masked;
};

class BoardDebug;

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The board is the models' DeviceContext.
class Board final : public DeviceContext {
 public:
  explicit Board(BoardOptions options = {});
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const BoardOptions& options() const;

  // --- image and resets ---------------------------------------------------
  void load_elf(const std::filesystem::path& path);  // throws LoadError (one line)
  void power_on();
  // Also callable from a model's callback: then it takes effect at the end of
  // the current instruction slice.
  void reset(ResetKind kind) override;

  // --- running ------------------------------------------------------------
  RunResult run_for(Picos duration);
  RunResult run_until(const std::function<bool()>& condition, Picos timeout);
  RunResult run_to_symbol(std::string_view symbol, Picos timeout);
  RunResult run_until_input_wait(Picos timeout);
  void request_stop();  // thread-safe
  void set_clock_mode(ClockMode mode);  // switching to realtime re-anchors to the host clock
  // The command's terminal: called whenever the board would sleep in realtime
  // mode (pacing, or the firmware idling) with the longest it may block, and
  // with zero now and then while the firmware runs, so input is never starved.
  void set_host_poll(std::function<void(std::chrono::nanoseconds max_block)> poll);
  // Takes the host poll off the board (to run it without the host for a while).
  std::function<void(std::chrono::nanoseconds max_block)> take_host_poll();

  Picos now() const override;
  std::uint64_t instructions() const;
  ClockMode clock_mode() const;
  // Realtime: the virtual time the host's clock shows now, ahead of now()
  // while the board waits; never behind now(). Virtual: now().
  Picos host_clock_time() const;
  // Input from the host reached a model: a wait the firmware was found in
  // (for input, or for a model's event) is looked at again, as when the
  // input comes in during that wait.
  void input_arrived();
  // Every run stops (kCondition) once this many instructions have run since
  // power-on, before anything else at that instant; nullopt: no such stop.
  void set_instruction_limit(std::optional<std::uint64_t> count);

  // --- CPU ----------------------------------------------------------------
  std::uint32_t reg(unsigned n) const;  // r0..r15 of the current mode
  // r15: bit 0 of the value selects the Thumb state, as BX does.
  void set_reg(unsigned n, std::uint32_t value);
  std::uint32_t cpsr() const override;
  void set_cpsr(std::uint32_t value);  // a mode change swaps the banked registers
  CpuMode mode() const;
  // CPSR and the current mode's SP in one look at the engine (for checks
  // made often while the board runs).
  struct CpsrAndSp {
    std::uint32_t cpsr, sp;
  };
  CpsrAndSp cpsr_and_sp() const;
  std::uint32_t banked_sp(CpuMode mode) const;  // kUser and kSystem share theirs
  std::uint32_t banked_lr(CpuMode mode) const;
  std::uint32_t banked_spsr(CpuMode mode) const;  // not for kUser / kSystem
  void set_banked_sp(CpuMode mode, std::uint32_t value);
  std::uint32_t sctlr() const;
  std::uint32_t actlr() const;  // as the firmware last wrote it (the core keeps the writes)
  std::uint32_t vbar() const;
  std::uint32_t ttbr0() const;
  std::uint32_t ttbcr() const;
  std::uint32_t dacr() const;
  std::uint32_t cpacr() const;
  std::uint32_t fpexc() const;
  // The exception is taken before the next instruction, as if that
  // instruction had caused it (aborts, undefined) or was interrupted (IRQ,
  // FIQ); an SVC returns to it.
  void raise_exception(CpuException kind);
  bool cpu_irq() const;  // the interrupt controller's lines into the core
  bool cpu_fiq() const;

  // --- memory -------------------------------------------------------------
  // Virtual addresses go through the MMU when it is on; physical ones do not.
  std::vector<std::uint8_t> read_virtual(std::uint32_t addr, std::size_t size) const;
  void write_virtual(std::uint32_t addr, std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> read_physical(std::uint32_t addr, std::size_t size) const;
  void write_physical(std::uint32_t addr, std::span<const std::uint8_t> bytes);
  // True when the start-up check found the RAM store fast path working.
  bool fast_ram_stores() const;
  // The engine's code buffer (see core/code_buffer.h): whether the core
  // found it, how far into it code may be written before the core empties
  // it between slices, and how often it did so.
  bool watches_code_buffer() const;
  void set_code_buffer_limit(std::size_t bytes);
  std::uint64_t code_buffer_flushes() const;
  std::uint32_t read32(std::uint32_t vaddr) const;
  std::uint16_t read16(std::uint32_t vaddr) const;
  std::uint8_t read8(std::uint32_t vaddr) const;
  void write32(std::uint32_t vaddr, std::uint32_t value);
  void write16(std::uint32_t vaddr, std::uint16_t value);
  void write8(std::uint32_t vaddr, std::uint8_t value);
  // A device register's value as a read would give it, without its side
  // effects (for a debugger); false where no device has a register of that
  // width.
  bool peek_physical(std::uint32_t addr, unsigned width, std::uint32_t& value) const;
  // The name of the device register at `phys_addr`; empty where there is none.
  std::string register_name(std::uint32_t phys_addr) const;

  // --- symbols ------------------------------------------------------------
  // Plain C names and C++ names (matched by their unqualified name) alike.
  // Thumb functions keep bit 0 set, as in the ELF file.
  std::optional<std::uint32_t> symbol(std::string_view name) const;
  std::uint32_t symbol_or_throw(std::string_view name) const;
  std::optional<std::uint32_t> symbol_size(std::string_view name) const;
  // "name" at a function's first instruction, "name+0x12" inside it,
  // "0x00001234" outside every known function.
  std::string function_at(std::uint32_t pc) const;
  std::string function_name_at(std::uint32_t pc) const;  // the bare name, or ""

  // --- calling firmware functions (AAPCS) ---------------------------------
  // r0..r3 from `args`, System mode, LR at a return trap; runs until the
  // function returns (result r0) or fails to within `timeout`.
  struct CallResult {
    RunResult run;
    std::uint32_t r0 = 0;
    std::uint32_t r1 = 0;
    bool returned() const { return run.reason == StopReason::kCondition; }
  };
  CallResult call(std::string_view function, std::span<const std::uint32_t> args = {},
                  Picos timeout = kSecond);
  CallResult call(std::string_view function, std::initializer_list<std::uint32_t> args,
                  Picos timeout = kSecond);
  // The same with the stack pointer given instead of the current System SP.
  CallResult call_on_stack(std::string_view function, std::span<const std::uint32_t> args,
                           std::uint32_t sp, Picos timeout = kSecond);
  // A RAM area no firmware region uses, for structures passed by pointer.
  std::uint32_t scratch_address() const;
  std::size_t scratch_size() const;
  const MemoryMap& memory_map() const;

  // --- snapshots ----------------------------------------------------------
  // The whole board: CPU with its system registers, RAM, time, events and
  // every model. restore() takes a snapshot of this board (same devices).
  class Snapshot;
  std::shared_ptr<const Snapshot> snapshot() const;
  void restore(const Snapshot& snap);
  // The host memory a snapshot holds: the RAM pages the board had written
  // (the rest read the power-on fill without a copy) and the rest of its
  // state.
  static std::size_t host_bytes(const Snapshot& snap);
  // A physical RAM range (either view).
  struct RamRange {
    std::uint32_t base;
    std::uint32_t size;
  };
  // restore() that compares and copies back only the RAM inside `ranges`, for
  // callers that know nothing else in RAM was written since the snapshot (the
  // fuzzer, whose write guard stops any store elsewhere). The ranges must
  // hold no translated code.
  void restore_partial(const Snapshot& snap, std::span<const RamRange> ranges);

  // --- peripheral trace ---------------------------------------------------
  void set_trace(bool on);
  const std::vector<TraceEntry>& trace() const;
  void clear_trace();
  // Streams every access as it happens (the --trace FILE of the command);
  // with `only`, the accesses inside that window alone, and the others cost
  // nothing.
  void set_trace_sink(std::function<void(const TraceEntry&)> sink,
                      std::optional<Window> only = std::nullopt);

  // --- state of the run ---------------------------------------------------
  std::optional<Halt> halted() const;
  const std::vector<std::string>& violations() const;

  // --- instrumentation ----------------------------------------------------
  // The engine under the core, for instrumentation that hooks it directly
  // (firmware coverage, the fuzzer's write guard).
  uc_struct* engine() const;
  // The host buffer behind both RAM views (offset 0 is the map's ram_base).
  std::span<const std::uint8_t> ram_buffer() const;
  // Drops every translated block, so that hooks added since apply to all code.
  void drop_translated_code();
  // `observer(context, address)` at the start of every block the core enters,
  // from the core's own block hook (a second engine block hook would cost
  // every block far more); null takes it off. False, and nothing set, where
  // the core counts each instruction: a hook of the caller's own is the way.
  // `inlined`, when given, is Cpu::on_block_observing<observer>: the core's
  // hook with the observer compiled into it.
  using BlockObserver = void (*)(void* context, std::uint32_t addr);
  using BlockHook = void (*)(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  bool set_block_observer(BlockObserver observer, void* context, BlockHook inlined = nullptr);
  // A block that starts at `addr` is shown through the observer's call, not
  // through `inlined` (which then need not look for it); slots 0 and 1, set
  // anew with each observer.
  void set_observer_watch(unsigned slot, std::uint32_t addr);

  // --- devices ------------------------------------------------------------
  Device& add_device(std::unique_ptr<Device> device);
  template <class T>
  T* find_device() const {
    for (Device* d : device_list())
      if (auto* t = dynamic_cast<T*>(d)) return t;
    return nullptr;
  }
  template <class T>
  T& device() const {
    if (T* t = find_device<T>()) return *t;
    throw std::logic_error(std::string("no device of type ") + typeid(T).name());
  }
  const std::vector<Device*>& device_list() const;

  // --- debugging (core/debug.h) -------------------------------------------
  BoardDebug& debug();  // created on first use

  // --- services for the models (DeviceContext) ----------------------------
  void schedule(Device& device, int tag, Picos when) override;
  void schedule_quiet(Device& device, int tag, Picos when) override;
  void catch_up(Device& device) override;
  void cancel(Device& device, int tag) override;
  bool scheduled(const Device& device, int tag) const override;
  void set_interrupt_controller(InterruptSink* sink);
  void set_interrupt_line(unsigned id, bool level) override;
  void set_cpu_irq(bool level) override;
  void set_cpu_fiq(bool level) override;
  void idle_hint() override;
  void busy_wait_hint() override;
  void guest_error(std::string message) override;
  // Called when the core executes WFI. Returns true when the hook takes the
  // core over (deep standby); otherwise the core waits for an interrupt.
  void set_wfi_hook(std::function<bool()> hook);
  void power_down_core() override;
  bool core_powered_down() const;

 private:
  friend class BoardDebug;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Builds every model of the VX/C5L onto the board (emulator/board/vxc5l.h).
void install_vxc5l_devices(Board& board);

}  // namespace vxc5l
