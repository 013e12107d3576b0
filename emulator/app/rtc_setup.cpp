#include "app/rtc_setup.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "models/rtc.h"

namespace vxc5l::app {

bool BatteryFile::save(const Board& board, std::string& error) const {
  const auto& rtc = board.device<RtcModel>();
  std::string tmp = path_ + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << rtc.save_battery();
    if (!out.flush()) {
      error = "cannot write the RTC battery file " + tmp;
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path_, ec);
  if (ec) {
    error = "cannot replace the RTC battery file " + path_ + ": " + ec.message();
    return false;
  }
  return true;
}

std::unique_ptr<BatteryFile> setup_rtc(Board& board, const RtcStart& start,
                                       const std::string& battery_path) {
  auto& rtc = board.device<RtcModel>();
  switch (start.kind) {
    case RtcStart::Kind::kZero:
      rtc.set_power_on_zero();
      break;
    case RtcStart::Kind::kNow:
      rtc.set_power_on_state(host_local_date_time(), true);
      break;
    case RtcStart::Kind::kGiven: {
      std::string why;
      auto dt = parse_rtc_date_time(start.given, &why);
      if (!dt) throw std::runtime_error("--rtc " + start.given + ": " + why);
      rtc.set_power_on_state(*dt, true);
      break;
    }
  }
  if (battery_path.empty()) return nullptr;

  auto file = std::make_unique<BatteryFile>(battery_path);
  std::ifstream in(battery_path);
  if (!in) {
    if (std::filesystem::exists(battery_path))
      throw std::runtime_error("cannot read the RTC battery file " + battery_path);
    return file;  // a new battery: starts as --rtc says, saved at the end
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  std::int64_t elapsed = 0;
  if (auto saved = RtcModel::battery_saved_utc(content))
    elapsed = static_cast<std::int64_t>(std::time(nullptr)) - *saved;
  std::string why;
  if (!rtc.load_battery(content, elapsed, &why))
    throw std::runtime_error("RTC battery file " + battery_path + ": " + why);
  return file;
}

}  // namespace vxc5l::app
