// One installer per block of the chip, for boards that need only some of
// them; install_vxc5l_devices() (board/vxc5l.h) installs and wires them all.
// An installer wires its model to those installed before it.
#pragma once

namespace vxc5l {

class Board;

void install_cpg(Board& board);           // clock and standby control, 0xFCFE0000 page, 0x3FFFFF80
void install_ports(Board& board);         // the eight port register banks
void install_bsc(Board& board);           // bus controller and SDRAM mode registers
void install_scif2(Board& board);         // serial channel 2
void install_rtc(Board& board);           // real-time clock
void install_gic(Board& board);           // interrupt controller (distributor and CPU interface)
void install_ostm(Board& board);          // interval timer channels 0 and 1
void install_led(Board& board);           // the heartbeat LED on port 4 bit 10 (after the ports)
void install_deep_standby(Board& board);  // deep standby control and the wake-up

}  // namespace vxc5l
