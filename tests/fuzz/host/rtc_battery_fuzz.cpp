// libFuzzer target: the RTC battery file's parser. Any text is taken or
// refused with a reason; what is taken is what a save writes back, and a saved
// file is taken again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "core/board.h"
#include "models/rtc.h"

namespace {

[[noreturn]] void finding(const std::string& what, std::string_view text) {
  std::fprintf(stderr, "==rtc battery: %s\n==text: \"%.*s\"\n", what.c_str(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

vxc5l::RtcModel& rtc() {
  static const std::unique_ptr<vxc5l::Board> board = [] {
    auto b = std::make_unique<vxc5l::Board>();
    vxc5l::install_vxc5l_devices(*b);
    return b;
  }();
  return board->device<vxc5l::RtcModel>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vxc5l::RtcModel& model = rtc();
  try {
    const std::string before = model.save_battery(0);
    std::string error;
    const bool taken = model.load_battery(text, 0, &error);
    const bool has_time = vxc5l::RtcModel::battery_saved_utc(text).has_value();
    if (taken != has_time) finding("taken and saved-utc readable disagree", text);
    if (!taken) {
      if (error.empty()) finding("refused without a reason", text);
      if (model.save_battery(0) != before) finding("a refused text changed the RTC", text);
      return 0;
    }
    const std::string saved = model.save_battery(0);
    if (!model.load_battery(saved, 0, &error)) finding("its own save refused: " + error, saved);
    if (model.save_battery(0) != saved) finding("a save taken back reads differently", saved);
    // One second of counting on top, as after a short time on the battery.
    if (!model.load_battery(text, 1, &error)) finding("taken once, refused with time", text);
  } catch (const std::exception& e) {
    finding(std::string("exception: ") + e.what(), text);
  }
  return 0;
}
