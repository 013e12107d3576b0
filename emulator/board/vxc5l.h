// The VX/C5L chip as the board puts it together: its device list and the
// wiring between the models (interrupt lines, module clocks, the LED's port,
// the deep standby entry and wake-up).
#pragma once

namespace vxc5l {

class Board;

// Builds every model of the VX/C5L onto the board and wires them.
void install_vxc5l_devices(Board& board);

}  // namespace vxc5l
