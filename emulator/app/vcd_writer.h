// The LED level over virtual time as a value change dump (one wire, 1 ns
// timescale), readable by waveform viewers.
#pragma once

#include <fstream>
#include <string>

#include "core/device.h"

namespace vxc5l::app {

class VcdWriter {
 public:
  // Throws std::runtime_error when the file cannot be written.
  explicit VcdWriter(const std::string& path);
  // `lit` is the LED's state; the wire carries the pin level (0 lights the LED).
  void change(Picos time, bool lit);
  void finish(Picos time);

 private:
  std::ofstream out_;
  Picos last_ = 0;
  bool started_ = false;
};

}  // namespace vxc5l::app
