// Where input from the host meets the run loop.
#include <algorithm>

#include "core/board.h"
#include "core/board_impl.h"

namespace vxc5l {

Picos Board::host_clock_time() const {
  const Impl& s = *impl_;
  const Picos now = s.current_time();
  if (s.clock != ClockMode::kRealtime || s.cpu.running()) return now;
  return std::max(now, s.host_time());
}

void Board::input_arrived() {
  impl_->idle = false;
  impl_->stalled = false;
  impl_->wait_cut = false;
}

}  // namespace vxc5l
