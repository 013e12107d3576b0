#include "core/engine_probe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/io_direct.h"
#include "core/ram_stores.h"
#include "core/store_watch.h"

extern "C" void tcg_region_reset_all_arm(void* tcg_context);

namespace vxc5l {
namespace {

std::atomic<std::uint64_t> code_epoch_count{0};

constexpr std::uint32_t kProbeIo = 0xFFF00000;  // nothing is mapped there yet
constexpr std::uint32_t kFirstIo = 0x50;   // ldr r3, [r6], from the start of the code
constexpr std::uint32_t kSecondIo = 0x58;  // ldr r2, [r6, #4]
constexpr std::uint32_t kEnd = 0x60;

// Runs from the start of the RAM's first view (`first`), the mirror being the
// second (`second`). For each RAM view: stores to a page (its TLB entry is
// filled while the page holds no code), runs code on the page, stores a new
// instruction over that code and runs it again. Then two reads of a
// peripheral page at known PCs.
//   r4, r5: the code at first + 0x1000 before and after the store
//   r7, r1: the code at second + 0x2000 before and after the store
// The engine itself does not see a store over code translated through the
// second view, fast path or not (r1 stays 3): the check asks there only
// that the fast path leaves the engine as it is. The board drops translated
// code of both views wherever it changes code itself.
constexpr std::array<std::uint32_t, 33> kMain = {
    0xE59F305C,  // ldr r3, =first + 0x1800
    0xE5831000,  // str r1, [r3]          the entry is filled before any code
    0xEB0003FC,  // bl first + 0x1000
    0xE1A04000,  // mov r4, r0
    0xE59F3050,  // ldr r3, =first + 0x1000
    0xE59F2050,  // ldr r2, =mov r0, #2
    0xE5832000,  // str r2, [r3]          over translated code
    0xEB0003F7,  // bl first + 0x1000
    0xE1A05000,  // mov r5, r0
    0xE59F3044,  // ldr r3, =second + 0x2800
    0xE5831000,  // str r1, [r3]
    0xE59FC040,  // ldr ip, =second + 0x2000
    0xE12FFF3C,  // blx ip
    0xE1A07000,  // mov r7, r0
    0xE59F3038,  // ldr r3, =second + 0x2000
    0xE59F2038,  // ldr r2, =mov r0, #4
    0xE5832000,  // str r2, [r3]
    0xE12FFF3C,  // blx ip
    0xE1A01000,  // mov r1, r0
    0xE59F602C,  // ldr r6, =kProbeIo
    0xE5963000,  // ldr r3, [r6]
    0xE2833001,  // add r3, r3, #1
    0xE5962004,  // ldr r2, [r6, #4]
    0xE2822001,  // add r2, r2, #1
    0xEAFFFFFE,  // b .
    // The literal pool; the views' addresses are put in at the start.
    0x1800, 0x1000, 0xE3A00002, 0x2800, 0x2000, 0x2000, 0xE3A00004, kProbeIo};
constexpr std::size_t kFirstViewLiterals[] = {25, 26};
constexpr std::size_t kSecondViewLiterals[] = {28, 29, 30};
constexpr std::array<std::uint32_t, 2> kFirstCode = {0xE3A00001, 0xE12FFF1E};   // mov r0, #1; bx lr
constexpr std::array<std::uint32_t, 2> kSecondCode = {0xE3A00003, 0xE12FFF1E};  // mov r0, #3; bx lr

// Untouched by the probe's code: they mark where the engine keeps the core
// registers, which bounds the search for the host address of the access.
constexpr std::array<std::uint32_t, 4> kMarks = {0x5EED0008, 0x5EED0009, 0x5EED000A, 0x5EED000B};
constexpr std::size_t kSearchLimit = 48 * 1024;

struct Probe {
  uc_engine* uc = nullptr;
  std::uint32_t main_at = 0;  // the start of the probe's code
  void* state = nullptr;
  std::size_t regs_at = 0;  // offset of the core registers in the state
  std::vector<std::uintptr_t> seen[2];
  int reads = 0;
  // The engine's TLB as the first read found it (see locate_engine_tlb()).
  EngineTlb tlb;
  std::uint32_t tlb_tag = 0;
};

EngineTlb locate_engine_tlb(const Probe& p, std::uint32_t& tag);

std::uint64_t on_probe_read(uc_engine* uc, std::uint64_t, unsigned, void* user) {
  auto* p = static_cast<Probe*>(user);
  if (p->reads >= 2) return 0;
  if (!p->state) p->state = RamStores::last_engine_cpu();
  if (p->state && p->reads == 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(p->state);
    for (std::size_t at = 0; at + sizeof kMarks <= kSearchLimit; at += 4) {
      if (std::memcmp(bytes + at, kMarks.data(), sizeof kMarks) == 0) {
        p->regs_at = at - 8 * 4;  // r8 onwards
        break;
      }
    }
  }
  if (p->state && p->regs_at > 0) {
    auto& s = p->seen[p->reads];
    s.resize(p->regs_at / sizeof(std::uintptr_t));
    std::memcpy(s.data(), p->state, s.size() * sizeof(std::uintptr_t));
  }
  // The read's TLB entry is in place now; later fetches may push it aside.
  if (p->reads == 0) p->tlb = locate_engine_tlb(*p, p->tlb_tag);
  if (++p->reads == 2) uc_emu_stop(uc);
  return 0;
}

void on_probe_write(uc_engine*, std::uint64_t, unsigned, std::uint64_t, void*) {}

template <std::size_t N>
void put(std::uint8_t* ram, std::uint32_t offset, const std::array<std::uint32_t, N>& words) {
  std::memcpy(ram + offset, words.data(), sizeof(std::uint32_t) * N);
}

void say_once(const char* text) {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr, "vxc5l: %s\n", text);
}

// The field that holds the host address of the access is the one whose value
// differs between the two reads and leads the engine back to each read's PC.
IoPc find_io_pc(const Probe& p) {
  IoPc io;
  unsigned major = 0, minor = 0;
  if ((uc_version(&major, &minor) >> 8) != 0x020001 || !p.state || p.regs_at == 0) return io;
  const auto restore = reinterpret_cast<IoPc::Restore>(dlsym(RTLD_DEFAULT, "cpu_restore_state_arm"));
  if (!restore || p.seen[0].size() != p.seen[1].size()) return io;
  const auto pc_after = [&](std::uintptr_t host_pc) {
    std::uint32_t pc = 0;
    if (!restore(p.state, host_pc, false)) return std::uint32_t{1};
    uc_reg_read(p.uc, UC_ARM_REG_PC, &pc);
    return pc;
  };
  std::ptrdiff_t found = -1;
  for (std::size_t i = 0; i < p.seen[0].size(); ++i) {
    if (p.seen[0][i] == p.seen[1][i]) continue;
    if (pc_after(p.seen[0][i]) != p.main_at + kFirstIo ||
        pc_after(p.seen[1][i]) != p.main_at + kSecondIo)
      continue;
    if (found >= 0) return io;  // not one field: do not guess
    found = static_cast<std::ptrdiff_t>(i * sizeof(std::uintptr_t));
  }
  if (found < 0) return io;
  // Recovering a PC also rewrites the Thumb IT state, which the running block
  // does not expect to change under it: find it, to put it back after.
  auto* regs = static_cast<std::uint8_t*>(p.state) + p.regs_at;
  std::array<std::uint32_t, IoPc::kItStateWithin / 4> before{}, after{};
  std::memcpy(before.data(), regs, sizeof before);
  std::uint32_t cpsr = 0;
  uc_reg_read(p.uc, UC_ARM_REG_CPSR, &cpsr);
  constexpr std::uint32_t kItBits = 0x0600FC00;
  const std::uint32_t with_it = cpsr | kItBits;
  uc_reg_write(p.uc, UC_ARM_REG_CPSR, &with_it);
  std::uint32_t read_back = 0;
  uc_reg_read(p.uc, UC_ARM_REG_CPSR, &read_back);
  std::memcpy(after.data(), regs, sizeof after);
  uc_reg_write(p.uc, UC_ARM_REG_CPSR, &cpsr);
  std::memcpy(regs, before.data(), sizeof before);
  if ((read_back & kItBits) != kItBits) return io;
  // The IT state as the engine keeps it: IT[7:2] from CPSR[15:10], IT[1:0]
  // from CPSR[26:25], all ones here.
  std::size_t it_at = 0;
  int found_it = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i] || after[i] != 0xFF) continue;
    ++found_it;
    it_at = p.regs_at + 4 * i;
  }
  if (found_it != 1) return io;
  const auto exit = reinterpret_cast<IoPc::Exit>(dlsym(RTLD_DEFAULT, "cpu_loop_exit_restore_arm"));
  return IoPc(p.uc, p.state, found, restore, p.regs_at, it_at, exit);
}

// The engine keeps its TLB's {mask, table} pairs, one per MMU index, just
// before the CPU state its helpers are passed (with a word or two between):
// the run of pairs that look like them and ends there. The probe's first read
// (`call`) must have left the entry of its page in the pair of its MMU index,
// tagged as an MMIO page alone for both reads and writes; a flush of the TLB
// must take it away.
constexpr std::ptrdiff_t kPairsWithin = 64;  // before the state: where the run ends
constexpr std::ptrdiff_t kPairsFrom = 1024;  // and where it may start at the most

bool looks_like_pair(const TlbPair& f) {
  const std::uintptr_t entries = (f.mask >> kTlbEntryBits) + 1;
  return f.mask != 0 && (f.mask & ((1u << kTlbEntryBits) - 1)) == 0 &&
         (entries & (entries - 1)) == 0 && entries >= 64 && entries <= (std::uintptr_t{1} << 22) &&
         f.table != nullptr && reinterpret_cast<std::uintptr_t>(f.table) % 8 == 0;
}

std::uint32_t tag_of(const std::uint8_t* env, std::ptrdiff_t pair, std::uint32_t addr,
                     unsigned page_bits, bool write) {
  return tlb_tag(tlb_pair_at(env, pair), addr, page_bits, write);
}

void flush_tlb(uc_engine* uc) {
  for (std::uint32_t sec : {1u, 0u}) {
    uc_arm_cp_reg r{};
    r.cp = 15;
    r.sec = sec;
    r.crn = 8;
    r.crm = 7;  // TLBIALL
    uc_reg_write(uc, UC_ARM_REG_CP_REG, &r);
  }
}

EngineTlb locate_engine_tlb(const Probe& p, std::uint32_t& tag) {
  EngineTlb t;
  const HelperCall* call = io_probe_call;
  std::uint32_t page = 0;
  if (!call || call->calls != 1 || call->addr != kProbeIo || !call->env || !p.state ||
      uc_ctl_get_page_size(p.uc, &page) != UC_ERR_OK || page < 1024 || (page & (page - 1)) != 0) {
    return t;
  }
  const auto* env = static_cast<const std::uint8_t*>(call->env);
  const auto* state = static_cast<const std::uint8_t*>(p.state);
  if (env - state < kPairsFrom) return t;
  const unsigned page_bits = static_cast<unsigned>(__builtin_ctz(page));
  constexpr auto kPair = static_cast<std::ptrdiff_t>(sizeof(TlbPair));
  std::ptrdiff_t end = 0;
  for (std::ptrdiff_t at = -kPair; at >= -kPairsWithin; at -= 8) {
    if (looks_like_pair(tlb_pair_at(env, at))) {
      end = at + kPair;
      break;
    }
  }
  if (end == 0) return t;
  std::ptrdiff_t start = end - kPair;
  while (start - kPair >= -kPairsFrom && looks_like_pair(tlb_pair_at(env, start - kPair))) {
    start -= kPair;
  }
  const auto modes = static_cast<unsigned>((end - start) / kPair);
  const std::uint32_t mmu_idx = call->oi & 15;
  if (mmu_idx >= modes || modes > 16) return t;
  const std::ptrdiff_t pair = start + kPair * mmu_idx;
  const std::uint32_t page_mask = ~(page - 1);
  tag = tag_of(env, pair, kProbeIo, page_bits, false);
  const std::uint32_t flag = tag & ~page_mask;
  if ((tag & page_mask) != kProbeIo || flag == 0 || (flag & (flag - 1)) != 0 ||
      tag_of(env, pair, kProbeIo, page_bits, true) != tag) {
    return t;
  }
  t.env = call->env;
  t.cpu = p.state;
  t.fast_at = start;
  t.mmu_modes = modes;
  t.mmio = flag;
  t.page_bits = page_bits;
  return t;
}

// After the run: the field the access's host PC was found in (`io_pc`, from
// the state) held what the helper was passed as its return address, and a
// flush of the TLB takes the entry away.
EngineTlb confirm_engine_tlb(const Probe& p, const HelperCall& call, std::ptrdiff_t io_pc) {
  EngineTlb t = p.tlb;
  if (!t.found() || call.calls != 2 || call.env != t.env) return {};
  constexpr std::ptrdiff_t kWord = sizeof(std::uintptr_t);
  if (io_pc < 0 || io_pc % kWord != 0 ||
      static_cast<std::size_t>(io_pc / kWord) >= p.seen[0].size() ||
      p.seen[0][static_cast<std::size_t>(io_pc / kWord)] != call.ra) {
    return {};
  }
  flush_tlb(p.uc);
  const auto* env = static_cast<const std::uint8_t*>(t.env);
  const std::ptrdiff_t pair = t.fast_at + static_cast<std::ptrdiff_t>(sizeof(TlbPair)) * (call.oi & 15);
  if (tag_of(env, pair, kProbeIo, t.page_bits, false) == p.tlb_tag) return {};
  t.io_pc_at = io_pc - (env - static_cast<const std::uint8_t*>(p.state));
  return t;
}

}  // namespace

IoPc::Kept IoPc::keep() const {
  Kept k{};
  const auto* base = static_cast<const std::uint8_t*>(state_);
  std::memcpy(&k.pc, base + regs_at_ + 15 * sizeof k.pc, sizeof k.pc);
  std::memcpy(&k.it, base + it_at_, sizeof k.it);
  return k;
}

void IoPc::put_back(const Kept& k) const {
  auto* base = static_cast<std::uint8_t*>(state_);
  std::memcpy(base + regs_at_ + 15 * sizeof k.pc, &k.pc, sizeof k.pc);
  std::memcpy(base + it_at_, &k.it, sizeof k.it);
}

std::uint32_t IoPc::pc_after_restore(std::uintptr_t host_pc) const {
  std::uint32_t pc = 1;
  if (restore_(state_, host_pc, false)) uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  return pc;
}

bool IoPc::find_fault_pc(std::uint32_t block, std::uint32_t block_end, std::uint32_t& pc) const {
  // The engine's store path keeps the host address of the store on the way
  // to the hook, beside the return address of its out-of-line call, which
  // leads to the block's last instruction: the lowest PC found is the store.
  const Kept kept = keep();
  const auto* here = static_cast<const std::uint8_t*>(__builtin_frame_address(0));
  std::size_t words = 1024;
  // Not past the top of this thread's stack.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
      const auto top = reinterpret_cast<std::uintptr_t>(base) + size;
      const auto at = reinterpret_cast<std::uintptr_t>(here);
      words = at < top ? std::min(words, (top - at) / sizeof(std::uintptr_t)) : 0;
    }
    pthread_attr_destroy(&attr);
  }
  std::uint32_t best = block_end;
  for (std::size_t i = 0; i < words; ++i) {
    std::uintptr_t v = 0;
    std::memcpy(&v, here + i * sizeof v, sizeof v);
    const std::uint32_t at = pc_after_restore(v);
    if (at != 1 && at >= block && at < best) best = at;
  }
  put_back(kept);
  if (best >= block_end) return false;
  pc = best;
  return true;
}

void IoPc::leave_at(std::uint32_t block) const {
  const std::uint32_t pc = block & ~1u;
  std::memcpy(static_cast<std::uint8_t*>(state_) + regs_at_ + 15 * sizeof pc, &pc, sizeof pc);
}

std::uint32_t IoPc::pc_of(std::uintptr_t host_pc) const {
  const Kept kept = keep();
  const std::uint32_t pc = pc_after_restore(host_pc);
  put_back(kept);
  return pc;
}

void IoPc::leave_before(std::uintptr_t host_pc) const {
  exit_(state_, host_pc);
  __builtin_unreachable();
}

std::uint32_t IoPc::access_pc() const {
  std::uintptr_t host_pc = 0;
  std::memcpy(&host_pc, static_cast<const std::uint8_t*>(state_) + offset_, sizeof host_pc);
  Answer* answer = nullptr;
  std::uint64_t epoch = 0;
  if (!kept_.empty() && host_pc != 0) {
    epoch = code_epoch();
    answer = &kept_[(host_pc ^ (host_pc >> 12)) & (kKept - 1)];
    if (answer->host == host_pc && answer->epoch == epoch) return answer->pc;
  }
  const Kept kept = keep();
  const std::uint32_t pc = pc_after_restore(host_pc);
  put_back(kept);
  if (answer) *answer = {host_pc, epoch, pc};
  return pc;
}

std::uint64_t code_epoch() { return code_epoch_count.load(std::memory_order_acquire); }

namespace {

bool tells_of_flushes() {
  unsigned major = 0, minor = 0;
  if ((uc_version(&major, &minor) >> 8) != 0x020001) return false;
  return dlsym(RTLD_DEFAULT, "tcg_region_reset_all_arm") ==
         reinterpret_cast<void*>(&tcg_region_reset_all_arm);
}

}  // namespace

IoPc probe_engine(uc_engine* uc, RamStores& stores) {
  IoPc io;
  std::uint8_t* ram = stores.host();
  if (stores.bases().size() != 2) {  // the probe runs on both views
    stores.disable();
    return io;
  }
  const std::uint32_t first = stores.bases()[0], second = stores.bases()[1];
  std::array<std::uint32_t, kMain.size()> main = kMain;
  for (std::size_t i : kFirstViewLiterals) main[i] += first;
  for (std::size_t i : kSecondViewLiterals) main[i] += second;
  put(ram, 0, main);
  put(ram, 0x1000, kFirstCode);
  put(ram, 0x2000, kSecondCode);
  for (std::size_t i = 0; i < kMarks.size(); ++i) {
    std::uint32_t v = kMarks[i];
    uc_reg_write(uc, static_cast<uc_arm_reg>(UC_ARM_REG_R8 + i), &v);
  }
  Probe p;
  p.uc = uc;
  p.main_at = first;
  if (uc_mmio_map(uc, kProbeIo, 0x1000, on_probe_read, &p, on_probe_write, &p) != UC_ERR_OK) {
    return io;
  }
  // The engine learns its CPU state from the first fill, before the reads.
  uc_err err = UC_ERR_OK;
  HelperCall call;
  call.page = kProbeIo;
  {
    const RamStores::Running serving(&stores);
    io_probe_call = &call;
    err = uc_emu_start(uc, first, first + kEnd, 0, 0);
    io_probe_call = nullptr;
  }
  std::uint32_t r[4] = {};
  const uc_arm_reg result_regs[4] = {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R7, UC_ARM_REG_R1};
  for (int i = 0; i < 4; ++i) uc_reg_read(uc, result_regs[i], &r[i]);
  const bool stores_take_effect = r[0] == 1 && r[1] == 2 && r[2] == 3 && (r[3] == 3 || r[3] == 4);
  if (stores.enabled()) {
    if (!stores_take_effect || stores.fills_seen() == 0 || stores.code_notices_seen() == 0) {
      stores.disable();
      say_once(stores_take_effect
                   ? "the engine does not call the RAM store fast path's functions; "
                     "RAM stores take the engine's slow path"
                   : "a store over translated code did not take effect on the RAM store fast "
                     "path; RAM stores take the engine's slow path");
    }
  } else {
    say_once("this engine release is not served by the RAM store fast path; RAM stores take the "
             "engine's slow path");
  }
  // What the probe translated goes before its pages are forgotten: the
  // engine tells of a page's first block only.
  uc_ctl_remove_cache(uc, first, first + 0x3000);
  uc_ctl_remove_cache(uc, second + 0x2000, second + 0x3000);
  stores.forget_code();
  if (err == UC_ERR_OK && p.reads == 2) io = find_io_pc(p);
  // Where the engine keeps its TLB, for peripheral accesses served directly.
  EngineTlb tlb;
  if (io.available() && load_helpers_served() && store_helpers_served()) {
    tlb = confirm_engine_tlb(p, call, io.offset_);
    static bool told = false;
    if (!tlb.found() && !told) {
      told = true;
      std::fprintf(stderr, "vxc5l: the engine's TLB is not where this release keeps it; "
                           "peripheral accesses take the engine's path\n");
    }
  }
  note_engine_tlb(uc, tlb);
  uc_mem_unmap(uc, kProbeIo, 0x1000);
  // Recovered PCs are kept only where the engine is known to tell of a flush
  // of all translated code: it calls the function below, which the dynamic
  // linker binds its calls to as it does this look-up (flushing here to see
  // it called would cost the engine its code buffer's first stretch).
  if (io.available() && tells_of_flushes()) io.kept_.assign(IoPc::kKept, IoPc::Answer{});
  return io;
}

}  // namespace vxc5l

// The engine calls this through its symbol table when it starts its buffer of
// generated code afresh; it is passed on unchanged and counted.
extern "C" void tcg_region_reset_all_arm(void* tcg_context) {
  using Reset = void (*)(void*);
  static const auto original = reinterpret_cast<Reset>(dlsym(RTLD_NEXT, "tcg_region_reset_all_arm"));
  if (!original) {
    std::fprintf(stderr, "vxc5l: the engine's tcg_region_reset_all_arm is not found\n");
    std::abort();
  }
  // Counted first: no kept answer may outlive the code it was found in.
  vxc5l::code_epoch_count.fetch_add(1, std::memory_order_acq_rel);
  original(tcg_context);
}
