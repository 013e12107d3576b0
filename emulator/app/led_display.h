// The heartbeat LED for a person: in the terminal's title (it leaves the
// console's text alone), or as lines on stderr.
#pragma once

#include "app/console_port.h"
#include "app/options.h"
#include "core/device.h"

namespace vxc5l::app {

class LedDisplay {
 public:
  LedDisplay(LedMode mode, ConsolePort& port);
  void show(Picos time, bool lit);
  void finish();

 private:
  LedMode mode_;
  ConsolePort& port_;
};

}  // namespace vxc5l::app
