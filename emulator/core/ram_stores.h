// Stores to RAM on the engine's fast path.
//
// Unicorn 2.0.1 keeps no record of which RAM pages are free of translated
// code, so it marks every writable RAM page "not dirty" in its TLB for good:
// each store then leaves the generated code for the out-of-line store helper,
// which looks the page up for code to invalidate (allocating as it does) and
// does the store itself. Store-heavy code runs ten times slower than the rest.
//
// RamStores keeps that record for the board's RAM. It takes the engine's TLB
// fill and its "page now holds code" notice (both are called through the
// library's own symbol table, so the definitions here stand in for them and
// pass each call on):
//  - a fill of a RAM page that holds no translated code drops the mark, and
//    stores to the page stay in the generated code;
//  - when code is first translated on a page, the page is recorded and the
//    mark is put back on every TLB entry of that host page (both RAM views),
//    so stores there keep invalidating what was translated, as before.
// A page stays recorded once it has held code. Flash is never touched: its
// writes still reach the write-protect hook.
//
// Only the engine release this was checked against is served; any other
// leaves the engine as it is. Stores on the fast path bypass memory-write
// hooks added after the code was translated (the core adds none).
#pragma once

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vxc5l {

class IoDirect;

class RamStores {
 public:
  // `host` backs `size` bytes of writable RAM at each physical base.
  RamStores(uc_engine* uc, std::uint8_t* host, std::size_t size,
            std::initializer_list<std::uint32_t> bases);
  ~RamStores();
  RamStores(const RamStores&) = delete;
  RamStores& operator=(const RamStores&) = delete;

  // False when the engine is not the release served, or the start-up check
  // found the fast path not working: stores take the engine's slow path.
  bool enabled() const { return enabled_; }
  // Turns the fast path off for good (entries already filled keep theirs
  // until the caller flushes the TLB).
  void disable() { enabled_ = false; }
  // Calls of the two replaced engine functions served so far.
  std::uint64_t fills_seen() const { return fills_; }
  std::uint64_t code_notices_seen() const { return code_notices_; }
  // Forgets the pages recorded as holding code (once what was translated
  // from them is dropped: the engine notices a page's first block only).
  void forget_code();
  // Calls f(offset, size) for each run of pages recorded as holding code.
  template <class F>
  void for_each_code_range(F&& f) const {
    const std::size_t page = std::size_t{1} << page_bits_;
    for (std::size_t i = 0; i < code_.size();) {
      if (!code_[i]) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < code_.size() && code_[end]) ++end;
      f(i * page, std::min(end * page, size_) - i * page);
      i = end;
    }
  }
  std::uint8_t* host() const { return host_; }
  const std::vector<std::uint32_t>& bases() const { return bases_; }
  // The engine's CPU state as the last TLB fill on this thread passed it.
  static void* last_engine_cpu();

  // The direct path of peripheral accesses of the engine `uc` (see
  // io_direct.h), served while the engine runs under Running; null: none.
  // Returns the engine's RamStores (null: none, and nothing is served).
  static RamStores* set_direct(uc_engine* uc, IoDirect* direct);
  void clear_direct() { direct_ = nullptr; }

  // TLB fills are served only while the engine runs under this on the
  // calling thread; outside that the mark stays, which is always safe.
  // Peripheral accesses are served directly only under it as well.
  class Running {
   public:
    explicit Running(RamStores* stores);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    RamStores* previous_;
    IoDirect* previous_direct_;
  };

  // Called from the engine (see the .cpp).
  void on_fill(void* cpu, std::uint32_t vaddr, std::uint64_t paddr, int prot);
  void on_code(std::uint64_t ram_addr);
  // Stores to the RAM page at `paddr` leave the generated code from now on,
  // as on a page with code (a debugger watches writes there).
  void keep_on_slow_path(std::uint32_t paddr);
  uc_engine* engine() const { return uc_; }

 private:
  const std::uint8_t* host_of(std::uint64_t paddr) const;

  uc_engine* uc_;
  std::uint8_t* host_;
  std::size_t size_;
  std::vector<std::uint32_t> bases_;
  std::uint32_t page_bits_ = 12;
  std::vector<bool> code_;  // one flag per page of the host buffer
  void* cpu_ = nullptr;     // the engine's core, known from its first fill
  IoDirect* direct_ = nullptr;
  bool enabled_ = false;
  std::uint64_t fills_ = 0;
  std::uint64_t code_notices_ = 0;
};

}  // namespace vxc5l
