/*
 * Records which blocks the engine runs, in two independent forms. EdgeCounters bumps one byte of a
 * caller's array per block, indexed by a hash of the block and its predecessor, and can note
 * watched addresses and call a sampler at a fixed period. It is driven by the core's block
 * observer where the board accepts one, otherwise by an engine hook. CoverageRecorder collects
 * block addresses with their sizes in memory and appends them as text to a file, on destruction or
 * at process exit, whichever comes first.
 */
#include "core/coverage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/board.h"
#include "core/cpu.h"

namespace vxc5l {
namespace {

uc_hook add_block_hook(uc_struct* uc, void (*callback)(uc_struct*, std::uint64_t, std::uint32_t,
                                                       void*),
                       void* self) {
  uc_hook h = 0;
  // A begin of 1 above an end of 0 is Unicorn's way of asking for the whole address space.
  if (uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(callback), self, 1, 0) !=
      UC_ERR_OK) {
    throw std::runtime_error("cannot hook the engine's blocks");
  }
  return h;
}

// Recorders still alive at exit (a board a program never destroys) write
// then. The registry is never destroyed: boards may outlive other statics.
std::mutex& live_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<CoverageRecorder*>& live() {
  static auto* recorders = new std::set<CoverageRecorder*>;
  return *recorders;
}

// Holds the registry lock across the flushes, so flush() itself must not take it: the mutex is not
// recursive.
void flush_live_recorders() {
  const std::lock_guard<std::mutex> lock(live_mutex());
  for (CoverageRecorder* r : live()) r->flush();
}

}  // namespace

// --- EdgeCounters -----------------------------------------------------------------

EdgeCounters::EdgeCounters(Board& board, std::span<std::uint8_t> counters)
    : board_(board),
      counters_(counters.data()),
      mask_(static_cast<std::uint32_t>(counters.size() - 1)) {
  if (counters.empty() || !std::has_single_bit(counters.size())) {
    throw std::invalid_argument("EdgeCounters: the counter array needs a power-of-two size");
  }
  // The core's hook looks for no watch: the core calls us for watched blocks.
  if (!board_.set_block_observer(&EdgeCounters::observe_watching, this,
                                 &Cpu::on_block_observing<&EdgeCounters::observe<false>>)) {
    // From here a nonzero hook_ marks the engine path; watch() and the destructor choose by it.
    // Blocks translated before the hook was added carry no call to it, hence the drop.
    hook_ = add_block_hook(board_.engine(), &EdgeCounters::on_block, this);
    board_.drop_translated_code();
  }
}

EdgeCounters::~EdgeCounters() {
  if (hook_ != 0) {
    uc_hook_del(board_.engine(), hook_);
  } else {
    board_.set_block_observer(nullptr, nullptr);
  }
}

void EdgeCounters::watch(unsigned slot, std::uint32_t addr) {
  if (slot >= kWatches) throw std::out_of_range("EdgeCounters: no such watch slot");
  // Bit 0 is cleared because observe() compares with block addresses, which are even.
  watch_[slot] = addr & ~1u;
  if (hook_ == 0) board_.set_observer_watch(slot, addr);
}

void EdgeCounters::set_sampler(std::uint32_t every, Sampler sampler, void* context) {
  if (every == 0 || !std::has_single_bit(every)) {
    throw std::invalid_argument("EdgeCounters: the sampling period must be a power of two");
  }
  // With a period of 1024 the mask is 1023, so the sampler runs whenever blocks_ reaches a
  // multiple of 1024; a period of 1 gives mask 0 and a call at every block.
  sample_mask_ = every - 1;
  sampler_ = sampler;
  sample_context_ = context;
}

void EdgeCounters::on_block(uc_struct*, std::uint64_t address, std::uint32_t, void* self) {
  observe_watching(self, static_cast<std::uint32_t>(address));
}

void EdgeCounters::observe_watching(void* self, std::uint32_t addr) { observe<true>(self, addr); }

template <bool watching>
inline void EdgeCounters::observe(void* self, std::uint32_t addr) {
  auto* e = static_cast<EdgeCounters*>(self);
  // Instructions are 2-byte aligned: bit 0 carries nothing, so the hash of the
  // block starts from bit 1, and the edge mixes it with the previous block's.
  const std::uint32_t here = (addr >> 1) * 0x9E3779B1u;
  std::uint8_t& c = e->counters_[(here ^ e->previous_) & e->mask_];
  // 255 + 1 + 1 = 257 is stored as 1, so counting never brings a hit counter back to 0.
  c = static_cast<std::uint8_t>(c + 1 + (c == 0xFF));  // saturate away from 0 after a wrap
  // The shift gives an edge its direction. For hashes 6 and 3, going 6 to 3 gives 3 ^ 3 = 0 and
  // going 3 to 6 gives 6 ^ 1 = 7; unshifted, both would give 5, and every block looping to itself
  // would give 0.
  e->previous_ = here >> 1;
  // Rarely either: two compares and no store at nearly every block.
  if (watching && (addr == e->watch_[0] || addr == e->watch_[1])) [[unlikely]] {
    // The compares are separate, so one address in both slots sets both bits.
    e->reached_ |= (addr == e->watch_[0] ? 1u : 0u) | (addr == e->watch_[1] ? 2u : 0u);
  }
  if ((++e->blocks_ & e->sample_mask_) == 0 && e->sampler_) e->sampler_(e->sample_context_);
}

// --- CoverageRecorder --------------------------------------------------------------

std::unique_ptr<CoverageRecorder> CoverageRecorder::from_environment(uc_struct* uc) {
  const char* path = std::getenv(kEnvironment);
  if (!path || !*path) return nullptr;
  return std::make_unique<CoverageRecorder>(uc, path);
}

CoverageRecorder::CoverageRecorder(uc_struct* uc, std::string path) : path_(std::move(path)) {
  seen_.fill(1);  // no block starts at an odd address
  add_block_hook(uc, &CoverageRecorder::on_block, this);
  (void)live();
  static const bool registered = [] { return std::atexit(flush_live_recorders) == 0; }();
  (void)registered;
  const std::lock_guard<std::mutex> lock(live_mutex());
  // Comes last, so a recorder whose hook failed never enters the registry.
  live().insert(this);
}

CoverageRecorder::~CoverageRecorder() {
  {
    const std::lock_guard<std::mutex> lock(live_mutex());
    // Once erased, the exit handler can't reach this object, and the flush below does its file
    // work without the lock.
    live().erase(this);
  }
  flush();
}

void CoverageRecorder::on_block(uc_struct*, std::uint64_t address, std::uint32_t size,
                                void* self) {
  auto* r = static_cast<CoverageRecorder*>(self);
  const auto addr = static_cast<std::uint32_t>(address);
  // A direct-mapped cache in front of blocks_: a block still in its slot returns without a map
  // lookup. Colliding addresses evict each other, which costs only another lookup.
  std::uint32_t& slot = r->seen_[(addr >> 1) & (r->seen_.size() - 1)];
  if (slot == addr) return;
  slot = addr;
  std::uint32_t& longest = r->blocks_[addr];
  longest = std::max(longest, size);
}

void CoverageRecorder::flush() {
  if (blocks_.empty()) return;
  std::string text;
  text.reserve(blocks_.size() * 16);
  char line[32];
  for (const auto& [addr, size] : blocks_) {
    std::snprintf(line, sizeof line, "0x%08x %u\n", addr, size);
    text += line;
  }
  blocks_.clear();
  // Must be cleared along with blocks_: a block left in its slot would be skipped when it runs
  // again and be absent from the next flush.
  seen_.fill(1);
  // Many test processes append to one file: one locked write each.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  // write() may take only part of the text; the lock spans the loop so that the rest follows
  // directly.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace vxc5l
