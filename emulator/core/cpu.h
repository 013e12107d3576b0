// The Cortex-A9 core on Unicorn: engine set-up, one instruction slice at a
// time with an exact instruction count, registers and the system control
// coprocessor.
//
// Instructions are counted per translated block: a block hook adds the
// block's instruction count, worked out once when the block is first seen
// (ARM and Thumb; an IT instruction and the ones its block skips count too)
// and kept in a cache indexed by address bits. The hook runs at every block,
// so for a known block with nothing to look at it only compares and counts.
// Counting each instruction gives the same count, and a stop asked for
// inside a block waits for its end there as well, so a run is the same
// whichever way it is counted. Where the count is observed it
// is exact all the same:
//  - at a peripheral access: the engine is asked for the PC of the accessing
//    instruction, and the count is that of the instructions before it in its
//    block (plus the instruction itself, as it is under way);
//  - at an exception or an engine error: likewise from the PC it reports;
//  - at the end of a slice: slices end between blocks, so the blocks counted
//    are the blocks run.
// An exact slice (the board's, when an event, the deadline or an
// instruction limit bounds it) ends at exactly its budget: the block that
// would pass it runs instruction by instruction under a hook on that block
// alone. Otherwise a slice ends at the first block boundary at or after its
// budget. A stop asked for while a block runs (a peripheral access that
// changes what the core must do next: an interrupt it raises, an event it
// schedules, a violation) takes effect at the end of that block. Both are a
// function of the code and its inputs alone, so the same inputs give the
// same trace.
// The engine ends a block after a write to CPSR, so an interrupt pending
// while masked is taken right after the unmasking instruction. A slice that
// goes on inside a block that a stop left (a debugger's) is that block's
// rest: an interrupt that became due earlier in it waits for its end, as it
// would have without the stop.
// Stops at an address (a run-to symbol, a debugger's breakpoint) are exact:
// at a block's start the block hook sees them, inside a block a hook on that
// one instruction does.
// A debugger's watchpoint must stop right after the accessing instruction.
// Where its accesses leave the generated code (core/store_watch.h), the
// core leaves the block before the accessing instruction instead, with its
// count and state exact there (stop_before_access()), and runs that one
// instruction alone as a tail: the access, seen again after it has
// completed, then stops the slice right after its instruction. The blocks
// elsewhere keep being counted per block. Otherwise, while there are
// watchpoints, count_each_instruction() counts each.
//
// An engine that cannot tell the PC of an access is counted per instruction
// throughout (exact everywhere, five times slower).
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/code_buffer.h"
#include "core/engine_probe.h"

#include "core/cpsr.h"

namespace vxc5l {

class RamStores;

// A cp15 register by its MRC/MCR coordinates.
struct Cp15 {
  std::uint8_t crn, crm, opc1, opc2;
};
inline constexpr Cp15 kSctlr{1, 0, 0, 0};
inline constexpr Cp15 kActlr{1, 0, 0, 1};
inline constexpr Cp15 kCpacr{1, 0, 0, 2};
inline constexpr Cp15 kScr{1, 1, 0, 0};
inline constexpr Cp15 kNsacr{1, 1, 0, 2};
inline constexpr Cp15 kTlbiall{8, 7, 0, 0};
inline constexpr Cp15 kTtbr0{2, 0, 0, 0};
inline constexpr Cp15 kTtbr1{2, 0, 0, 1};
inline constexpr Cp15 kTtbcr{2, 0, 0, 2};
inline constexpr Cp15 kDacr{3, 0, 0, 0};
inline constexpr Cp15 kVbar{12, 0, 0, 0};
inline constexpr Cp15 kContextidr{13, 0, 0, 1};
inline constexpr Cp15 kPrrr{10, 2, 0, 0};
inline constexpr Cp15 kNmrr{10, 2, 0, 1};

enum class SliceEnd {
  kBudget,      // the limit was reached or a stop was asked for
  kBreakpoint,  // the next instruction is at the break address
  kSelfBranch,  // the next instruction branches to itself
  kInterrupt,   // the engine raised an exception through its interrupt hook
  kError,       // the engine stopped with an error (invalid instruction, bad fetch)
  kWfi,         // WFI executed; the PC is after it
  kUnexpected,  // the engine returned for no reason we know
};

struct SliceResult {
  SliceEnd end;
  std::uint64_t executed;  // instructions that ran in the slice
  uc_err error = UC_ERR_OK;
  std::uint32_t intno = 0;  // kInterrupt: the engine's exception number
  std::uint32_t pc = 0;     // kInterrupt: the PC when it was raised
};

class Cpu {
 public:
  // Reads `size` bytes of code at a virtual address; false if nothing is there.
  using CodeReader = std::function<bool(std::uint32_t vaddr, void* out, std::size_t size)>;

  Cpu();
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  uc_engine* uc() const { return uc_; }
  void set_code_reader(CodeReader reader) { read_code_ = std::move(reader); }
  // The RAM whose stores the engine keeps on its fast path while a slice runs.
  void set_ram_stores(RamStores* stores) { ram_stores_ = stores; }
  // After the memory is mapped: checks the engine, completes it and records
  // the reset state.
  void finish_setup();
  // True when instructions are counted per block (the engine tells the PC of
  // an access); false: per instruction.
  bool counts_per_block() const { return io_pc_finder_.available(); }
  // Called at the start of every block the core enters (not one it leaves
  // before), from the core's own block hook: one hook costs the engine far
  // less than two. Counting per block only (counts_per_block()); null: none.
  // Translated code is dropped. Not while running.
  using BlockObserver = void (*)(void* context, std::uint32_t addr);
  // `hook`, when given, is on_block_observing<observer>: the same, with the
  // observer's code inside the core's own hook (one call a block less).
  using BlockHook = void (*)(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* self);
  void set_block_observer(BlockObserver observer, void* context, BlockHook hook = nullptr);
  // A block that starts at `addr` (bit 0 ignored) goes to the observer
  // through its call, never through `hook`; cleared with each observer.
  static constexpr std::size_t kObserverWatches = 2;
  void set_observer_watch(std::size_t slot, std::uint32_t addr);
  // The block hook for an observer known where this is instantiated (its
  // definition in sight, so that it is compiled into the hook).
  template <BlockObserver Observe>
  static void on_block_observing(uc_engine* uc, std::uint64_t address, std::uint32_t size,
                                 void* self) {
    auto* cpu = static_cast<Cpu*>(self);
    if (!cpu->enter_known(address, size)) [[unlikely]] {
      return on_block_observed_slow(uc, address, size, self);
    }
    Observe(cpu->observer_context_, static_cast<std::uint32_t>(address));
  }

  // --- running --------------------------------------------------------------
  // Runs exactly `budget` instructions unless something ends the slice
  // earlier (Thumb: a stop inside an IT block waits for its end). With
  // `exact` false the slice ends at the first block boundary at or after
  // the budget, and a stop asked for inside a block at its end.
  SliceResult run(std::uint64_t budget, bool exact = true);
  bool running() const { return running_; }
  // After a slice: it ended inside a translated block, not at a boundary
  // (an exact budget, a step, a breakpoint or watchpoint inside the block).
  bool ended_inside_block() const { return ended_inside_; }
  // Then: the instructions from the PC to that block's end.
  std::uint32_t rest_of_block() const { return rest_of_block_; }
  // Inside a slice: the instructions executed so far; during a peripheral
  // access they include the accessing instruction.
  std::uint64_t executed() const {
    if (io_pending_) resolve_io();
    return io_valid_ ? io_executed_ : executed_;
  }
  // No fewer than executed(), found without working out where in its block
  // the core is (counting per block, the whole running block is counted).
  std::uint64_t executed_at_most() const { return io_valid_ ? io_executed_ : executed_; }
  // Called by the bus around each peripheral access while the engine runs:
  // pc() and executed() are exact for it in between (worked out when first
  // asked for).
  void sync_pc() { io_pending_ = running_ && !per_instruction_ && !counting_ && block_ != nullptr; }
  void end_access() { io_pending_ = io_valid_ = false; }
  // Likewise at a write to read-only memory (end_access() after).
  void sync_fault_pc();
  // Inside a slice: end it after the current instruction (per block: at the
  // end of the current block).
  void stop_after_current() { limit(executed()); }
  // The same, because the firmware waits for a model's event: at the next
  // block's start the wait handler may let virtual time jump there and go on
  // in the same slice (it returns the slice's new budget, and whether that is
  // exact), or end the slice (a total of 0), as stop_after_current() does.
  struct WaitGo {
    std::uint64_t total = 0;
    bool exact = false;
  };
  using WaitHandler = WaitGo (*)(void* context, std::uint64_t executed);
  void set_wait_handler(WaitHandler handler, void* context) {
    wait_handler_ = handler;
    wait_context_ = context;
  }
  void stop_for_wait() {
    wait_asked_ = wait_handler_ != nullptr && running_ && !per_instruction_ && !counting_;
    limit(executed());
  }
  // Right after the current instruction even inside a block (a debugger's
  // watchpoint; counting each instruction).
  void stop_right_after_current() { limit(executed(), true); }
  // True when stop_before_access() can leave a block counted per block.
  bool can_stop_before_access() const {
    return !per_instruction_ && io_pc_finder_.can_leave_before();
  }
  // From inside an access by translated code, before it takes place
  // (`host_pc`: the return address of its out-of-line call): leaves the
  // block before the accessing instruction, never returning, and the slice
  // goes on with that instruction alone. Returns (doing nothing) where the
  // count is exact at each instruction already (a tail, counting each
  // instruction) or the access is not from the running block: then the
  // access goes on and stop_right_after_current() after it is exact.
  void stop_before_access(std::uintptr_t host_pc);
  // Likewise, only when the accessing instruction loads a register pair
  // (LDRD): its first load writes a register that the second's address may
  // come from, so a hit on its second word must leave before its first.
  void stop_before_load_pair(std::uintptr_t host_pc);
  // Inside a slice: run at most `total` instructions in it.
  void limit(std::uint64_t total, bool exact = false);
  void request_stop_async();  // any thread; the next slice ends at once as well
  void clear_async_stop() { async_stop_ = false; }
  bool async_stop() const { return async_stop_; }
  // The CPSR mask bits whose clearing ends the slice (a pending but masked
  // interrupt). Only lowered limits take effect inside a running slice.
  void set_wake_mask(std::uint32_t bits);
  std::uint32_t wake_mask() const { return wake_mask_; }
  void set_break(std::optional<std::uint32_t> addr);
  // A debugger's breakpoints: the slice ends with kBreakpoint before the
  // instruction at any of them, and breakpoint_hit() tells it from the break
  // above. They are looked for in our own per-instruction hook: beside it,
  // every further engine code hook slows all code translated while it exists.
  // (Without a per-instruction hook, engine code hooks limited to each
  // address are the cheap way to the same.)
  void set_breakpoints(const std::vector<std::uint32_t>& addrs);
  // Counts each instruction while any reason asks for it, per block again
  // when none does; switching drops all translated code. A debugger's
  // watchpoint stops right after the accessing instruction, which counting
  // per block cannot do.
  enum CountReason : unsigned { kForWatchpoints = 1 };
  void count_each_instruction(CountReason why, bool on);
  bool breakpoint_hit() const { return breakpoint_hit_; }
  std::optional<std::uint32_t> break_address() const {
    return (watch_[0] & 1) ? std::nullopt : std::optional<std::uint32_t>(watch_[0]);
  }

  // --- state ----------------------------------------------------------------
  void reset();  // the state the core leaves reset in
  std::uint32_t reg(uc_arm_reg r) const;
  // Two registers in one call of the engine.
  std::pair<std::uint32_t, std::uint32_t> regs(uc_arm_reg a, uc_arm_reg b) const;
  void set_reg(uc_arm_reg r, std::uint32_t value);
  // During a peripheral access: the accessing instruction's.
  std::uint32_t pc() const {
    if (io_pending_) resolve_io();
    return io_valid_ ? io_pc_ : reg(UC_ARM_REG_PC);
  }
  // Bit 0 of `addr` selects Thumb state, as for BX.
  void branch(std::uint32_t addr);
  std::uint32_t cpsr() const { return reg(UC_ARM_REG_CPSR); }
  void set_cpsr(std::uint32_t value) { set_reg(UC_ARM_REG_CPSR, value); }
  // A register of another mode; the current mode is left as it was.
  std::uint32_t banked(std::uint32_t mode, uc_arm_reg r);
  void set_banked(std::uint32_t mode, uc_arm_reg r, std::uint32_t value);
  std::uint32_t cp15(Cp15 r) const;
  void set_cp15(Cp15 r, std::uint32_t value);
  // ACTLR is a constant in the engine; the core keeps what the firmware wrote.
  std::uint32_t actlr() const { return actlr_; }
  void set_actlr(std::uint32_t value) { actlr_ = value; }
  // Watches MCR writes to ACTLR at these code addresses (found in the image).
  void watch_actlr_writes(const std::vector<std::uint32_t>& sites);

  // Translated code of [vaddr, vaddr + size) as the MMU maps it now; the
  // range must be mapped and physically contiguous.
  void invalidate_code(std::uint32_t vaddr, std::uint32_t size);
  // Where code can be (virtual ranges, each physically contiguous), and
  // dropping all code translated there.
  void set_code_regions(std::vector<std::pair<std::uint32_t, std::uint32_t>> regions) {
    code_regions_ = std::move(regions);
  }
  void drop_all_code();
  void flush_tlb();
  // The engine's code buffer is emptied between slices once code has been
  // written this far into it (see code_buffer.h); how often that happened.
  void set_code_buffer_limit(std::size_t bytes) { code_buffer_limit_ = bytes; }
  std::uint64_t code_flushes() const { return code_flushes_; }
  bool watches_code_buffer() const { return code_buffer_.found(); }

  uc_context* save_context() const;  // caller owns; free with uc_context_free
  // Empties the engine's TLB after, unless `keep_tlb`: the caller then
  // answers for it (see Board::restore_partial()).
  void restore_context(const uc_context* ctx, bool keep_tlb = false);

 private:
  struct alignas(32) Block {
    // What the block hook compares the engine's address with (and its size
    // with `size`) to take the block as known with nothing to check at its
    // start. Odd: no block matches (an empty entry, or one whose start
    // needs the slow path's look: a branch to itself, a break address, a
    // breakpoint).
    std::uint32_t key_addr = 1;
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint32_t addr = 1;  // odd: empty
    std::uint32_t last = 1;  // address of its last instruction
    bool thumb = false;
    bool self_branch = false;  // one instruction that branches to itself
    bool has_it = false;       // holds an IT block
  };
  static_assert(sizeof(Block) == 32, "one block a half cache line");
  // Indexed by address bits 1..14: blocks 32 KiB apart share an entry. The
  // image's code in flash fits in that span, so its own blocks never push one
  // another out (with half the entries, a poll loop and the code it calls
  // 16 KiB away took turns, and each turn worked a block out again).
  static constexpr std::size_t kBlockCacheSize = 16384;

  static void on_code(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static void on_block(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static void on_block_observed(uc_engine* uc, std::uint64_t addr, std::uint32_t size,
                                void* self);
  // The common case of a block's start: a known block, nothing to look at.
  // It runs for every block the core executes, so it is a lookup, two
  // compares and the count; all else is the slow path's, which check_at_ and
  // the block's key send there.
  [[gnu::always_inline]] bool enter_known(std::uint64_t address, std::uint32_t size) {
    const Block& b = block_cache_[(address >> 1) & (kBlockCacheSize - 1)];
    const std::uint64_t before = executed_;
    if (b.key_addr != static_cast<std::uint32_t>(address) || b.size != size ||
        before >= check_at_.load(std::memory_order_relaxed)) [[unlikely]] {
      return false;
    }
    block_ = &b;
    executed_ = before + b.count;
    return true;
  }
  [[gnu::noinline]] static void on_block_slow(uc_engine* uc, std::uint64_t addr,
                                              std::uint32_t size, void* self);
  [[gnu::noinline]] static void on_block_observed_slow(uc_engine* uc, std::uint64_t addr,
                                                       std::uint32_t size, void* self);
  static void on_step(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static void on_breakpoint(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static void on_break(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* self);
  void learn(Block& b, std::uint32_t addr, std::uint32_t size);
  void set_key(Block& b) const;
  void forget_keys_at(std::uint32_t addr);
  void block_slow_path(Block& b, std::uint32_t addr, std::uint32_t size);
  void enter(const Block& b);
  std::uint32_t position(const Block& b, std::uint32_t pc, std::uint32_t* last = nullptr,
                         bool* has_it = nullptr) const;
  void settle_at(std::uint32_t pc, bool include_current);
  void resolve_io() const;
  SliceResult run_engine(std::uint32_t begin);
  SliceResult run_tail();
  SliceResult run_access();
  bool leaves_before(std::uintptr_t host_pc, std::uint32_t& at) const;
  bool is_load_pair(std::uint32_t at) const;
  void recall_before(const Block& b, std::uint32_t at);
  std::uint64_t check_for(std::uint64_t total) const;
  void remove_cache(std::uint32_t vaddr, std::uint32_t size);
  void mind_code_buffer();
  bool is_wfi_before(std::uint32_t pc) const;
  static void on_interrupt(uc_engine* uc, std::uint32_t intno, void* self);
  static void on_actlr_write(uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* self);
  void record_actlr(std::uint32_t addr);
  void slow_path(std::uint32_t addr);
  void stop(SliceEnd why);
  bool is_self_branch(std::uint32_t addr) const;
  bool is_breakpoint(std::uint32_t addr) const;
  void sync_point_hooks(bool drop_code);
  bool inside_it_block(std::uint32_t addr) const;
  bool read16(std::uint32_t addr, std::uint16_t& out) const;
  bool secure() const;
  void refresh_check();

  uc_engine* uc_ = nullptr;
  IoPc io_pc_finder_;
  CodeReader read_code_;
  RamStores* ram_stores_ = nullptr;
  uc_context* reset_ctx_ = nullptr;
  std::vector<uc_hook> actlr_hooks_;
  std::uint32_t actlr_ = 0;

  // The hooks' hot state: the fast path compares a few values and counts.
  std::uint64_t executed_ = 0;
  // Below this count nothing needs a look at a block's start: 0 while every
  // block needs one (counting each instruction, a tail, a wake mask, a stop).
  std::atomic<std::uint64_t> check_at_{0};
  // Likewise for the per-instruction hook.
  std::atomic<std::uint64_t> code_check_at_{0};
  std::uint64_t budget_ = 0;
  std::uint32_t last_ = 1;   // address of the last instruction that ran (odd: none)
  // [0] the break address. Odd: unused.
  std::array<std::uint32_t, 4> watch_{1, 1, 1, 1};
  std::array<std::uint32_t, 4> recent_{};

  bool per_instruction_ = false;  // the engine cannot tell the PC of an access
  // The engine puts at most this many instructions into a block.
  static constexpr std::uint64_t kMaxBlockInstructions = 512;

  // Counting per block.
  uc_hook block_hook_ = 0;
  BlockObserver observer_ = nullptr;
  void* observer_context_ = nullptr;
  std::array<std::uint32_t, kObserverWatches> observer_watch_{1, 1};  // odd: unused
  std::vector<Block> blocks_;
  Block* block_cache_ = nullptr;  // blocks_'s
  std::uint64_t stale_begin_ = 0, stale_end_ = 0;  // counts to drop before the next slice
  const Block* block_ = nullptr;  // the block running now
  // Instructions before it in the slice: counting per block, block_start();
  // counting each instruction or a tail, block_base_.
  std::uint64_t block_base_ = 0;
  std::uint64_t block_start() const { return executed_ - block_->count; }
  // The block that ran before block_ and its last instruction, once block_
  // is gone (at a slice's end); while it runs they are block_'s own.
  std::uint32_t last_block_ = 1;
  std::uint32_t last_insn_ = 1;
  bool exact_ = false;
  bool counting_ = false;        // running a tail instruction by instruction
  std::uint32_t tail_ = 1;       // the block whose start the tail runs from
  std::uint32_t tail_size_ = 0;
  struct TailHook {
    std::uint32_t addr, size;
    uc_hook hook;
  };
  // Each kept hook costs every instruction of its block an engine call through
  // the generic dispatch, which walks all code hooks: four kept the fuzz
  // target's runs faster than eight (about 12 %), and a long console session
  // no bigger or slower.
  static constexpr std::size_t kKeptTailHooks = 4;
  std::vector<TailHook> tail_hooks_;
  // Instructions of the slice that ran under kept hooks (not exact slices
  // only). A long slice that ran its budget with at least 1/kKeptHookShare of
  // them there drops the hooks before the next.
  std::uint64_t kept_hook_steps_ = 0;
  static constexpr std::uint64_t kKeptHookShare = 8;
  bool drop_kept_hooks_ = false;
  // Left before an access (stop_before_access()): the instruction to run
  // alone, and the block it is in.
  bool access_pending_ = false;
  bool redoing_access_ = false;
  Block access_block_;
  std::uint32_t access_at_ = 1;
  mutable bool io_pending_ = false;
  mutable bool io_valid_ = false;
  mutable std::uint32_t io_pc_ = 0;
  mutable std::uint64_t io_executed_ = 0;
  // Break addresses inside blocks need a hook on their instruction; the
  // hooks stay for the next run to the same place.
  std::vector<std::pair<std::uint32_t, uc_hook>> break_hooks_;
  // Breakpoints: a filter by address bits for the fast path, then the list.
  static constexpr std::uint32_t kBreakFilter = 4096;
  bool breaking_ = false;
  std::array<std::uint8_t, kBreakFilter> break_filter_{};
  std::vector<std::uint32_t> breakpoints_;
  std::vector<std::pair<std::uint32_t, uc_hook>> point_hooks_;  // counting per block
  std::optional<uc_hook> code_hook_;  // counting each instruction
  unsigned count_each_ = 0;            // CountReason bits
  bool breakpoint_hit_ = false;
  std::uint32_t wake_mask_ = 0;
  std::atomic<bool> async_stop_{false};
  bool stopping_ = false;
  bool running_ = false;
  WaitHandler wait_handler_ = nullptr;
  void* wait_context_ = nullptr;
  bool wait_asked_ = false;  // the budget was lowered by stop_for_wait()
  bool ended_inside_ = false;
  std::uint32_t rest_of_block_ = 0;
  std::uint32_t ended_at_ = 1;   // the PC the last slice ended at
  std::uint32_t resume_at_ = 1;  // this slice goes on with the rest of a block from here
  // The first instruction of the slice goes on with a block that the last
  // slice stopped inside.
  bool continuing(std::uint32_t addr) const { return executed_ == 0 && addr == resume_at_; }
  // The engine's code buffer: how far into it it may fill, and what of it
  // stays resident after it is emptied.
  CodeBuffer code_buffer_;
  std::vector<CodeBuffer::Range> executable_before_;
  std::size_t code_buffer_limit_ = std::size_t{128} << 20;
  static constexpr std::size_t kCodeBufferKept = std::size_t{4} << 20;
  // Bytes of code whose translations were dropped since the buffer was last
  // looked at: only code translated again moves the engine on in it.
  std::uint64_t dropped_code_ = 0;
  static constexpr std::uint64_t kLookAfterDropped = 64u << 10;
  std::uint64_t code_flushes_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> code_regions_;
  SliceEnd end_ = SliceEnd::kBudget;
  std::uint32_t intno_ = 0;
  std::uint32_t int_pc_ = 0;
};

}  // namespace vxc5l
