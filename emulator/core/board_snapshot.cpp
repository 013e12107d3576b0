// Snapshots of the whole board, for tests that start from a booted image.
#include "core/board_snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "core/board.h"
#include "core/board_impl.h"

namespace vxc5l {
namespace {

constexpr std::size_t kPage = 4096;

}  // namespace

std::vector<bool> ram_fill_pages(std::span<const std::uint8_t> ram, std::size_t first,
                                 std::size_t count) {
  static const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  const auto addr = reinterpret_cast<std::uintptr_t>(ram.data());
  if (pagemap < 0 || ::sysconf(_SC_PAGESIZE) != static_cast<long>(kPage) || addr % kPage != 0 ||
      ram.size() % kPage != 0 || first > ram.size() / kPage || count > ram.size() / kPage - first) {
    return {};
  }
  std::vector<std::uint64_t> entries(count);
  const std::size_t bytes = entries.size() * sizeof entries[0];
  const off_t at = static_cast<off_t>((addr / kPage + first) * sizeof entries[0]);
  if (::pread(pagemap, entries.data(), bytes, at) != static_cast<ssize_t>(bytes)) return {};
  constexpr std::uint64_t kPresent = 1ull << 63, kSwapped = 1ull << 62, kFilePage = 1ull << 61;
  std::vector<bool> fill(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t e = entries[i];
    fill[i] = (e & kPresent) ? (e & kFilePage) != 0 : (e & kSwapped) == 0;
  }
  return fill;
}

namespace {

std::vector<bool> fill_pages(std::span<const std::uint8_t> ram) {
  return ram_fill_pages(ram, 0, ram.size() / kPage);
}

}  // namespace

RamCopy::RamCopy(std::size_t size, std::uint8_t fill) : size_(size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("out of host memory for a snapshot");
  data_ = static_cast<std::uint8_t*>(p);
  // Where the fill could not be mapped (out of mappings), it was written:
  // the whole copy is the process's own memory then.
  if (!fill_lazily(data_, size, fill, kKeptFillPiece)) copied_ = size;
}

RamCopy::~RamCopy() {
  if (data_) ::munmap(data_, size_);
}

std::shared_ptr<const Board::Snapshot> Board::snapshot() const {
  const Impl& s = *impl_;
  if (s.cpu.running()) throw std::logic_error("snapshot() while the board runs");
  auto snap = std::make_shared<Snapshot>();
  snap->owner = &s;
  snap->cpu = s.cpu.save_context();
  snap->actlr = s.cpu.actlr();
  const auto ram = s.memory.ram();
  // The copy starts as the fill; the pages that no longer hold it are copied
  // in (all of them when that is not known). Those it names are skipped on
  // restore where the board's page is still the file's too.
  std::vector<bool> fill = fill_pages(ram);
  if (fill.size() * kPage != ram.size() || !s.memory.ram_fill_mapped()) fill.clear();
  snap->ram = RamCopy(ram.size(), s.memory.map().ram_fill);
  for (std::size_t at = 0; at < ram.size(); at += kPage) {
    if (fill.empty() || !fill[at / kPage]) {
      const std::size_t n = std::min(kPage, ram.size() - at);
      std::memcpy(snap->ram.data() + at, ram.data() + at, n);
      snap->ram.count_copied(n);
    }
  }
  snap->fill_pages = std::move(fill);
  snap->events = s.scheduler.events();
  snap->next_order = s.scheduler.next_order();
  snap->now = s.now;
  snap->instructions = s.instructions;
  snap->irq = s.irq;
  snap->fiq = s.fiq;
  snap->wfi_waiting = s.wfi_waiting;
  snap->core_down = s.core_down;
  snap->spinning = s.spinning;
  snap->wait_cut = s.wait_cut;
  snap->cut_pc = s.cut_pc;
  snap->input_watch = s.input_watch;
  snap->busy_watch = s.busy_watch;
  snap->halt = s.halt;
  snap->trace_on = s.trace_on;
  for (const auto& d : s.devices) snap->devices.push_back(d->save());
  return snap;
}

std::size_t Board::host_bytes(const Snapshot& snap) {
  // CPU context, events and models: a few KiB, counted generously.
  constexpr std::size_t kState = 64 * 1024;
  return snap.ram.copied() + kState;
}

void Board::restore(const Snapshot& snap) {
  Impl& s = *impl_;
  s.restore_all_but_ram(snap);
  // Only the pages that differ are copied: a test touches few of the 10 MiB.
  // Those that hold the untouched fill both here and in the snapshot are not
  // even compared.
  const auto ram = s.memory.ram();
  const std::vector<bool> fill = snap.fill_pages.empty() ? std::vector<bool>{} : fill_pages(ram);
  const bool skip = !fill.empty() && fill.size() == snap.fill_pages.size();
  for (std::size_t at = 0; at < ram.size(); at += kPage) {
    if (skip && fill[at / kPage] && snap.fill_pages[at / kPage]) continue;
    if (std::memcmp(ram.data() + at, snap.ram.data() + at, kPage) != 0) {
      std::memcpy(ram.data() + at, snap.ram.data() + at, kPage);
      s.invalidate_physical(s.memory.map().ram_base + static_cast<std::uint32_t>(at), kPage);
    }
  }
}

// CPU, time, events, run state and models.
void Board::Impl::restore_all_but_ram(const Board::Snapshot& snap, bool keep_tlb) {
  Impl& s = *this;
  if (s.cpu.running()) throw std::logic_error("restore() while the board runs");
  if (snap.owner != &s || snap.devices.size() != s.devices.size()) {
    throw std::invalid_argument("the snapshot was taken of another board");
  }
  s.cpu.restore_context(snap.cpu, keep_tlb);
  s.cpu.set_actlr(snap.actlr);
  s.scheduler.set_events(snap.events, snap.next_order);
  s.now = snap.now;
  s.instructions = snap.instructions;
  s.irq = snap.irq;
  s.fiq = snap.fiq;
  s.update_wake_mask();
  s.wfi_waiting = snap.wfi_waiting;
  s.core_down = snap.core_down;
  s.spinning = snap.spinning;
  s.halt = snap.halt;
  s.trace_on = snap.trace_on;
  s.trace.clear();
  s.violations.clear();
  s.violation_stop = false;
  s.violation_message.clear();
  s.idle = s.stalled = false;
  s.wait_cut = snap.wait_cut;
  s.cut_pc = snap.cut_pc;
  s.input_watch = snap.input_watch;
  s.busy_watch = snap.busy_watch;
  s.pending_reset.reset();
  s.pending_exception.reset();
  s.stop_requested = false;
  s.cpu.clear_async_stop();
  for (std::size_t i = 0; i < s.devices.size(); ++i) s.devices[i]->restore(snap.devices[i]);
  s.powered = true;
}

}  // namespace vxc5l
