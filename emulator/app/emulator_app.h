// vxc5l-emu: the emulated board behind a console, for a person at a terminal
// or a terminal program.
#pragma once

#include <string>
#include <vector>

namespace vxc5l::app {

enum ExitCode : int {
  kExitClean = 0,
  kExitWriteFailed = 1,  // an output or battery file could not be written
  kExitUsage = 2,
  kExitHalted = 3,
  kExitViolation = 4,
  kExitBadImage = 5,
  kExitScriptFailed = 6,
};

int run_emulator(const std::vector<std::string>& args);

}  // namespace vxc5l::app
