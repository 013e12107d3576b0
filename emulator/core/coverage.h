// What the firmware executes, translated block by translated block.
//
//   EdgeCounters      counts each edge from one block to the next into an
//                     array the caller owns (a fuzzer's coverage counters), so
//                     that guidance comes from the image's code alone; it can
//                     also tell when given addresses were reached.
//   CoverageRecorder  notes every block executed (start and length) and
//                     appends them to a file when the board goes away; the
//                     board starts one when VXC5L_COVERAGE_FILE names a file.
//
// Both see every block; a board without them pays nothing. EdgeCounters
// rides on the core's own block hook where it can.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

struct uc_struct;

namespace vxc5l {

class Board;

class EdgeCounters {
 public:
  static constexpr std::size_t kWatches = 2;

  // `counters` must have a power-of-two size. Translated code is dropped, so
  // that every block counts from the next run on.
  EdgeCounters(Board& board, std::span<std::uint8_t> counters);
  ~EdgeCounters();
  EdgeCounters(const EdgeCounters&) = delete;
  EdgeCounters& operator=(const EdgeCounters&) = delete;

  // The next block counts as the first of a path (a run from a snapshot).
  void start_path() {
    previous_ = 0;
    reached_ = 0;
    blocks_ = 0;
  }
  // Slot `slot` notes when a block starts at `addr` (bit 0 ignored).
  void watch(unsigned slot, std::uint32_t addr);
  bool reached(unsigned slot) const { return (reached_ >> slot) & 1; }
  // Called every `every` blocks (a power of two), for cheap periodic checks.
  using Sampler = void (*)(void* context);
  void set_sampler(std::uint32_t every, Sampler sampler, void* context);

 private:
  static void on_block(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  // A block's edge, the watches (`watching`) and the sampler.
  template <bool watching>
  [[gnu::always_inline]] static inline void observe(void* self, std::uint32_t addr);
  // Called by the core for blocks its hook does not take (the watched ones
  // among them), and by our own hook.
  static void observe_watching(void* self, std::uint32_t addr);

  Board& board_;
  std::uint8_t* counters_;
  std::uint32_t mask_;
  std::uint32_t previous_ = 0;
  std::array<std::uint32_t, kWatches> watch_{1, 1};
  unsigned reached_ = 0;
  std::uint32_t blocks_ = 0;
  std::uint32_t sample_mask_ = 0xFFFFFFFF;
  Sampler sampler_ = nullptr;
  void* sample_context_ = nullptr;
  std::size_t hook_ = 0;  // 0: the board's observer instead
};

class CoverageRecorder {
 public:
  static constexpr const char* kEnvironment = "VXC5L_COVERAGE_FILE";

  // A recorder for the engine when the environment names a file, else null.
  static std::unique_ptr<CoverageRecorder> from_environment(uc_struct* uc);

  CoverageRecorder(uc_struct* uc, std::string path);
  ~CoverageRecorder();  // appends what was recorded
  CoverageRecorder(const CoverageRecorder&) = delete;
  CoverageRecorder& operator=(const CoverageRecorder&) = delete;

  // Appends the blocks recorded so far ("0xADDRESS SIZE" lines) and forgets them.
  void flush();

 private:
  static void on_block(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);

  std::string path_;
  std::unordered_map<std::uint32_t, std::uint32_t> blocks_;  // start -> longest length
  std::array<std::uint32_t, 4096> seen_{};                   // recent starts, to skip the map
};

}  // namespace vxc5l
