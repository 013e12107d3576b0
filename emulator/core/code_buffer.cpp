#include "core/code_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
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
  const std::uintptr_t ps = page_size();
  const std::uintptr_t from = (range_.begin + offset + ps - 1) & ~(ps - 1);
  ::madvise(reinterpret_cast<void*>(from), range_.end - from, MADV_DONTNEED);
}

}  // namespace vxc5l
