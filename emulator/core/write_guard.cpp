/*
 * Detects changes to RAM outside the allowed ranges by comparing it with a copy taken at
 * construction. The constructor sorts the outside bytes into spans compared on every check() and
 * whole pages compared only when the kernel's page map shows them private. read_entries()
 * refreshes that map in one buffer, which check() and drop_clean_pages() both overwrite although
 * they are const. If the map cannot be read, the whole pages are all compared.
 */
#include "core/write_guard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>


namespace vxc5l {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::uint64_t kPresent = 1ull << 63;
constexpr std::uint64_t kSwapped = 1ull << 62;
constexpr std::uint64_t kFileOrShared = 1ull << 61;

// A page of its own, made by a store (or swapped out, which only such pages are).
bool private_page(std::uint64_t entry) {
  // A page not mapped in yet has neither of the first two bits set and so does not count as
  // private.
  return (entry & (kPresent | kSwapped)) != 0 && (entry & kFileOrShared) == 0;
}

}  // namespace

WriteGuard::WriteGuard(const Board& board, std::span<const Board::RamRange> allowed) {
  const auto ram = board.ram_buffer();
  ram_ = ram.data();
  ram_size_ = ram.size();
  ram_base_ = board.memory_map().ram_base;
  reference_.assign(ram.begin(), ram.end());
  std::vector<bool> inside(ram_size_, false);
  for (const auto& r : allowed) {
    // A base below RAM wraps to a huge unsigned offset, so this one test drops ranges on both
    // sides.
    if (r.base - ram_base_ >= ram_size_) continue;
    const std::size_t first = r.base - ram_base_;
    const std::size_t last = std::min(ram_size_, first + r.size);
    std::fill(inside.begin() + first, inside.begin() + last, true);
  }
  // The RAM size must be a multiple of 4096, or the last page's range would run past the end of
  // `inside`.
  for (std::size_t page = 0; page < ram_size_; page += kPage) {
    const auto begin = inside.begin() + page, end = begin + kPage;
    if (std::none_of(begin, end, [](bool b) { return b; })) {
      guard_pages_.push_back(page / kPage);
      continue;
    }
    for (std::size_t at = page; at < page + kPage;) {
      if (inside[at]) {
        ++at;
        continue;
      }
      std::size_t stop = at;
      while (stop < page + kPage && !inside[stop]) ++stop;
      // With only bytes 0x100 to 0x1ff of a page allowed, this yields the spans {0, 0x100} and
      // {0x200, 0xe00}, relative to the page.
      partial_.push_back({at, stop - at});
      at = stop;
    }
  }
  // Guarded pages already of their own (the start-up wrote the vector and
  // handler copies and the translation table there) are compared every time;
  // the kernel tells about the others.
  pagemap_ = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap_ >= 0 && !read_entries()) {
    ::close(pagemap_);
    pagemap_ = -1;
  }
  if (pagemap_ >= 0) {
    std::vector<std::size_t> tracked;
    for (std::size_t page : guard_pages_) {
      if (private_page(entries_[page])) {
        partial_.push_back({page * kPage, kPage});
      } else {
        tracked.push_back(page);
      }
    }
    guard_pages_ = std::move(tracked);
    drop_clean_pages();
  }
}

void WriteGuard::drop_clean_pages() const {
  if (pagemap_ < 0 || !read_entries()) return;
  // Only a present, still shared page may be dropped: MADV_DONTNEED on a private one would discard
  // what a store left in it.
  const auto present_clean = [&](std::size_t p) {
    return (entries_[p] & kPresent) != 0 && (entries_[p] & kFileOrShared) != 0;
  };
  for (std::size_t i = 0; i < guard_pages_.size();) {
    if (!present_clean(guard_pages_[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // Joins neighbouring pages so that one madvise call covers the run.
    while (j < guard_pages_.size() && guard_pages_[j] == guard_pages_[j - 1] + 1 &&
           present_clean(guard_pages_[j])) {
      ++j;
    }
    // Unmapping a page that still shares the fill pattern changes nothing
    // the board sees: the next read maps the pattern again.
    ::madvise(const_cast<std::uint8_t*>(ram_) + guard_pages_[i] * kPage, (j - i) * kPage,
              MADV_DONTNEED);
    i = j;
  }
}

bool WriteGuard::read_entries() const {
  const std::size_t pages = ram_size_ / kPage;
  entries_.resize(pages);
  // The page map has one 8-byte entry per virtual page, indexed by host address / 4096; a short
  // read counts as failure.
  const auto first = reinterpret_cast<std::uintptr_t>(ram_) / kPage;
  const auto bytes = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
  return ::pread(pagemap_, entries_.data(), static_cast<std::size_t>(bytes),
                 static_cast<off_t>(first * sizeof(std::uint64_t))) == bytes;
}

WriteGuard::~WriteGuard() {
  if (pagemap_ >= 0) ::close(pagemap_);
}

std::optional<WriteGuard::Hit> WriteGuard::compare(std::size_t offset, std::size_t size) const {
  if (std::memcmp(ram_ + offset, reference_.data() + offset, size) == 0) return std::nullopt;
  for (std::size_t i = offset; i < offset + size; ++i) {
    if (ram_[i] != reference_[i]) {
      return Hit{ram_base_ + static_cast<std::uint32_t>(i), reference_[i], ram_[i]};
    }
  }
  return std::nullopt;
}

std::optional<WriteGuard::Hit> WriteGuard::check() const {
  // The spans come before the whole pages, so the hit returned is the first in this order and not
  // necessarily the lowest address.
  for (const Span& s : partial_) {
    if (auto hit = compare(s.offset, s.size)) return hit;
  }
  // If this read fails, `tracked` is false and every guarded page is compared.
  const bool tracked = pagemap_ >= 0 && read_entries();
  for (std::size_t page : guard_pages_) {
    if (tracked && !private_page(entries_[page])) continue;
    if (auto hit = compare(page * kPage, kPage)) return hit;
  }
  return std::nullopt;
}

std::string WriteGuard::describe(const Hit& hit) {
  char text[96];
  std::snprintf(text, sizeof text, "0x%08x holds 0x%02x, not 0x%02x", hit.addr, hit.after,
                hit.before);
  return text;
}

}  // namespace vxc5l
