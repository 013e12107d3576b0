#include "board/installers.h"
#include "core/board.h"

namespace vxc5l {

void install_vxc5l_devices(Board& board) {
  // The interrupt controller first: the others drive its lines.
  install_gic(board);
  install_cpg(board);
  install_ports(board);
  install_bsc(board);
  install_scif2(board);
  install_rtc(board);
  install_ostm(board);
  install_led(board);
  install_deep_standby(board);
}

}  // namespace vxc5l
