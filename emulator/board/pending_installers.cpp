// Integration scaffolding while the models are written in parallel: each weak
// installer yields to the real one beside its model. Removed once all exist.
#include "board/installers.h"

namespace vxc5l {

__attribute__((weak)) void install_cpg(Board&) {}
__attribute__((weak)) void install_ports(Board&) {}
__attribute__((weak)) void install_bsc(Board&) {}
__attribute__((weak)) void install_scif2(Board&) {}
__attribute__((weak)) void install_rtc(Board&) {}
__attribute__((weak)) void install_gic(Board&) {}
__attribute__((weak)) void install_ostm(Board&) {}
__attribute__((weak)) void install_led(Board&) {}
__attribute__((weak)) void install_deep_standby(Board&) {}

}  // namespace vxc5l
