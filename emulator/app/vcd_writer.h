// The LED level over virtual time as a value change dump (one wire, 1 ns
// timescale), readable by waveform viewers.
#pragma once

#include <cstdio>
#include <string>

#include "core/device.h"

namespace vxc5l::app {

class VcdWriter {
 public:
  // Throws std::runtime_error when the file cannot be created.
  explicit VcdWriter(const std::string& path);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;
  // `lit` is the LED's state; the wire carries the pin level (0 lights the LED).
  void change(Picos time, bool lit);
  // Ends the dump at `time` and closes the file; false (with the reason) when
  // anything could not be written.
  bool finish(Picos time, std::string& error);
  bool failed() const { return error_ != 0; }

 private:
  void put(const std::string& text);

  std::string path_;
  std::FILE* file_ = nullptr;
  Picos last_ = 0;
  bool started_ = false;
  int error_ = 0;
};

}  // namespace vxc5l::app
