// The RTC at power-on: --rtc and the battery file of --rtc-file.
#pragma once

#include <memory>
#include <string>

#include "app/options.h"
#include "core/board.h"

namespace vxc5l::app {

// The battery of a board kept between runs: the RTC's registers in a file.
class BatteryFile {
 public:
  explicit BatteryFile(std::string path) : path_(std::move(path)) {}
  // Writes the RTC's state (atomically: a new file renamed over the old one).
  bool save(const Board& board, std::string& error) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets the RTC's power-on state. With a battery file that exists, its content
// wins (the time since it was saved counted in); otherwise `start` says.
// Throws std::runtime_error with a one-line reason for a bad date or file.
std::unique_ptr<BatteryFile> setup_rtc(Board& board, const RtcStart& start,
                                       const std::string& battery_path);

}  // namespace vxc5l::app
