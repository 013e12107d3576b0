// The RTC at power-on: --rtc and the battery file of --rtc-file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/options.h"
#include "core/board.h"

namespace vxc5l::app {

// The most a battery file's save time may lie from the host's clock, either
// way: a century. Anything further is a broken file or a broken clock.
inline constexpr std::int64_t kMaxBatteryAgeSeconds = 3'155'760'000;
// A battery file is a few hundred bytes; anything much larger is not one.
inline constexpr std::size_t kMaxBatteryFileSize = 64 * 1024;

// The battery of a board kept between runs: the RTC's registers in a file,
// saved as a careful editor saves. A symbolic link is followed to the file it
// names, which is the one replaced; the new content goes into a temporary
// file created exclusively beside it, flushed to disk and renamed over it.
// A lock file beside it (TARGET.lock, kept) keeps a second emulator away.
class BatteryFile {
 public:
  // Resolves the path, checks that the file can be read and replaced and
  // takes the lock. Throws std::runtime_error with a one-line reason.
  static std::unique_ptr<BatteryFile> open(const std::string& path);
  ~BatteryFile();
  BatteryFile(const BatteryFile&) = delete;
  BatteryFile& operator=(const BatteryFile&) = delete;

  // The file's text; nullopt when there is no file yet.
  const std::optional<std::string>& content() const { return content_; }
  // Writes the RTC's state. False with a one-line reason when it could not
  // be written (the old file is then left as it was).
  bool save(const Board& board, std::string& error) const;
  bool save_text(const std::string& text, std::string& error) const;
  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }

 private:
  BatteryFile() = default;
  std::string path_;    // as given
  std::string target_;  // the file replaced, symbolic links followed
  std::optional<std::string> content_;
  int lock_fd_ = -1;
};

// Seconds between a battery file's save time and `now_utc`; nullopt when
// that lies more than kMaxBatteryAgeSeconds either way (no overflow for any
// input).
std::optional<std::int64_t> battery_elapsed(std::int64_t saved_utc, std::int64_t now_utc);

// Sets the RTC's power-on state. With a battery file that exists, its content
// wins (the time since it was saved counted in); otherwise `start` says.
// Throws std::runtime_error with a one-line reason for a bad date or file.
std::unique_ptr<BatteryFile> setup_rtc(Board& board, const RtcStart& start,
                                       const std::string& battery_path);

}  // namespace vxc5l::app
