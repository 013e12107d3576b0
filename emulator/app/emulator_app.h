// vxc5l-emu: the emulated board behind a console, for a person at a terminal
// or a terminal program.
#pragma once

#include <string>
#include <vector>

namespace vxc5l::app {

enum ExitCode : int {
  kExitClean = 0,
  kExitUsage = 2,
  kExitHalted = 3,
  kExitViolation = 4,
  kExitBadImage = 5,
};

int run_emulator(const std::vector<std::string>& args);

}  // namespace vxc5l::app
