#include "core/code_buffer.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vxc5l {
namespace {

// Smaller executable mappings are not the engine's code buffer.
constexpr std::size_t kAtLeast = std::size_t{64} << 20;

std::mutex& claimed_lock() {
  static std::mutex m;
  return m;
}
std::vector<CodeBuffer::Range>& claimed() {
  static std::vector<CodeBuffer::Range> r;
  return r;
}

std::uintptr_t page_size() { return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)); }

std::uintptr_t page_up(std::uintptr_t at) {
  const std::uintptr_t ps = page_size();
  return (at + ps - 1) & ~(ps - 1);
}

// Where the installed engine release keeps its code buffer's bounds. Its
// handle points to its translation context; in the context, the buffer as
// the code generator sees it (where code starts, the whole mapping's start
// and size, the room from where code starts, the next free byte, the mark
// where it stops and finds new room) and the bounds of the buffer's regions
// (one region: the buffer after the engine's entry code, up to its guard
// page). Its flush starts the only region afresh: code from the region's
// start, room up to the region's end, the mark 1 KiB before it, and zeros
// written over all of it. Before its first flush the room is counted to the
// mapping's end instead, guard page included. Nothing is written there
// unless every one of these fields holds what it must for the buffer found
// in the process's mappings.
constexpr std::uintptr_t kContextInHandle = 0x2c0;
constexpr std::uintptr_t kCodeInContext = 0xa0;  // start, mapping, its size, room, next, _, mark
constexpr std::uintptr_t kRegionsInContext = 0x90f8;  // start, aligned start, end, count
constexpr std::uintptr_t kRegionEnd = kRegionsInContext + 2 * sizeof(std::uintptr_t);
constexpr std::uintptr_t kRoom = kCodeInContext + 3 * sizeof(std::uintptr_t);
constexpr std::uintptr_t kNext = kCodeInContext + 4 * sizeof(std::uintptr_t);
constexpr std::uintptr_t kMark = kCodeInContext + 6 * sizeof(std::uintptr_t);
constexpr std::uintptr_t kMarkBeforeEnd = 0x400;

// Reads through the kernel, so that an address that is not what it should
// be fails the read instead of the process.
bool read_own(std::uintptr_t at, void* out, std::size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(at), size};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::uintptr_t load(std::uintptr_t at) {
  std::uintptr_t v = 0;
  std::memcpy(&v, reinterpret_cast<const void*>(at), sizeof v);
  return v;
}

void store(std::uintptr_t at, std::uintptr_t v) {
  std::memcpy(reinterpret_cast<void*>(at), &v, sizeof v);
}

void say_once(const char* text) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) std::fprintf(stderr, "vxc5l: %s\n", text);
}

// The engine's translation context when its buffer's bounds are where they
// must be for `buffer`, with its region's start before `cut`; else 0.
std::uintptr_t known_context(uc_engine* uc, CodeBuffer::Range buffer, std::uintptr_t cut) {
  unsigned major = 0, minor = 0;
  if ((uc_version(&major, &minor) >> 8) != 0x020001) return 0;
  std::uintptr_t context = 0;
  std::array<std::uintptr_t, 7> code{};
  std::array<std::uintptr_t, 4> regions{};
  if (read_own(reinterpret_cast<std::uintptr_t>(uc) + kContextInHandle, &context, sizeof context) &&
      context != 0 && read_own(context + kCodeInContext, code.data(), sizeof code) &&
      read_own(context + kRegionsInContext, regions.data(), sizeof regions)) {
    const std::uintptr_t start = regions[0], end = regions[2];
    const std::uintptr_t room = code[3];
    if (regions[3] == 1 && end == buffer.end && start >= buffer.begin && start < cut &&
        code[0] == start && code[1] == buffer.begin && code[2] > end - buffer.begin &&
        (room == end - start || room == code[1] + code[2] - start) && code[4] >= start &&
        code[4] <= end && code[6] == end - kMarkBeforeEnd) {
      return context;
    }
  }
  say_once(
      "the engine's code buffer is not laid out as expected; each emptying of it clears the "
      "whole buffer (about 0.1 s)");
  return 0;
}

}  // namespace

std::vector<CodeBuffer::Range> CodeBuffer::executable_mappings() {
  std::vector<Range> out;
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    std::uintptr_t begin = 0, end = 0;
    char perms[8] = {};
    unsigned long long offset = 0;
    unsigned long inode = 0;
    char dev[16] = {};
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %llx %15s %lu", &begin, &end, perms,
                    &offset, dev, &inode) != 6) {
      continue;
    }
    if (std::strcmp(perms, "rwxp") == 0 && inode == 0) out.push_back({begin, end});
  }
  std::fclose(f);
  return out;
}

void CodeBuffer::find(const std::vector<Range>& before) {
  const std::lock_guard<std::mutex> lock(claimed_lock());
  for (const Range& r : executable_mappings()) {
    if (r.end - r.begin < kAtLeast) continue;
    const auto same = [&](const Range& o) { return o.begin == r.begin && o.end == r.end; };
    if (std::any_of(before.begin(), before.end(), same)) continue;
    if (std::any_of(claimed().begin(), claimed().end(), same)) continue;
    range_ = r;
    claimed().push_back(r);
    return;
  }
}

CodeBuffer::~CodeBuffer() {
  if (!found()) return;
  const std::lock_guard<std::mutex> lock(claimed_lock());
  auto& c = claimed();
  c.erase(std::remove_if(c.begin(), c.end(),
                         [&](const Range& o) { return o.begin == range_.begin; }),
          c.end());
}

bool CodeBuffer::written_past(std::size_t offset) const {
  if (!found() || offset >= size()) return false;
  const std::uintptr_t page = (range_.begin + offset) & ~(page_size() - 1);
  unsigned char resident = 0;
  if (::mincore(reinterpret_cast<void*>(page), page_size(), &resident) != 0) return false;
  return (resident & 1) != 0;
}

void CodeBuffer::release_after(std::size_t offset) const {
  if (!found() || offset >= size()) return;
  const std::uintptr_t from = page_up(range_.begin + offset);
  if (from < range_.end) ::madvise(reinterpret_cast<void*>(from), range_.end - from, MADV_DONTNEED);
}

void CodeBuffer::empty(uc_engine* uc, std::size_t kept) const {
  // The flush writes zeros up to `cut`, the kernel hands back the rest.
  const std::uintptr_t cut = found() && kept < size() ? page_up(range_.begin + kept) : 0;
  const std::uintptr_t context = cut < range_.end ? known_context(uc, range_, cut) : 0;
  if (context) store(context + kRegionEnd, cut);
  uc_ctl_flush_tlb(uc);
  if (context) {
    const std::uintptr_t start = load(context + kRegionsInContext);
    if (load(context + kCodeInContext) != start || load(context + kNext) != start) {
      std::fprintf(stderr, "vxc5l: the engine's flush did not start its code buffer afresh\n");
      std::abort();
    }
    store(context + kRegionEnd, range_.end);
    store(context + kRoom, range_.end - start);
    store(context + kMark, range_.end - kMarkBeforeEnd);
  }
  release_after(kept);
}

}  // namespace vxc5l
