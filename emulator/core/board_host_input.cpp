// Where input from the host meets the run loop.
#include <algorithm>
#include <limits>
#include <utility>

#include "core/board.h"
#include "core/board_impl.h"

namespace vxc5l {

Picos Board::host_clock_time() const {
  const Impl& s = *impl_;
  const Picos now = s.current_time();
  // Inside a slice the executed instruction count alone gives the time, so the host clock is left
  // out.
  if (s.clock != ClockMode::kRealtime || s.cpu.running()) return now;
  return std::max(now, s.host_time());
}

void Board::input_arrived() {
  impl_->idle = false;
  impl_->stalled = false;
  // Cleared too, or a wait the caller had cut short would still count as going on.
  impl_->wait_cut = false;
}

std::function<void(std::chrono::nanoseconds)> Board::take_host_poll() {
  // The exchange leaves the board's own poll empty.
  return std::exchange(impl_->host_poll, nullptr);
}

void Board::set_instruction_limit(std::optional<std::uint64_t> count) {
  // No limit becomes the largest count, the value the field starts with.
  impl_->instruction_limit = count.value_or(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace vxc5l
