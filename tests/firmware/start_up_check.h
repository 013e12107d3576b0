// What the architecture requires of the start-up code, checked on the
// machine code of an image:
//  - every write to SCTLR, ACTLR, CPACR, TTBR0, TTBCR, DACR, VBAR or FPEXC is
//    followed at once by an ISB, before anything that depends on it;
//  - TLB, branch-predictor and instruction-cache invalidation is followed by a
//    DSB and an ISB;
//  - a data-cache loop by set and way is followed by a DSB and an ISB before
//    the code goes on to anything else;
//  - the translation table's stores are completed by a DSB before the MMU is
//    turned on;
//  - no floating-point instruction runs before the reset handler has enabled
//    the FPU (what it calls before then included).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "firmware/image_disassembly.h"

namespace vxc5l::image {

// One line per violation ("function+0xoffset: what is missing"); empty when
// the code keeps every rule. `entry` is the reset handler.
std::vector<std::string> check_start_up(const std::map<std::string, Function>& functions,
                                        const std::string& entry = "reset_handler");

}  // namespace vxc5l::image
