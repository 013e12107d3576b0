// libFuzzer target: vxc5l-emu's command line. The input is the argument list,
// NUL between arguments. Any list is parsed or refused with one line; what is
// parsed is usable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/options.h"

namespace {

// Cuts the input at its NUL bytes into arguments, tries each one alone as a time limit, then
// parses the whole list and checks the result. A broken rule goes to finding, which prints it and
// aborts so that libFuzzer reports the input; a proper refusal or a request for help ends the run
// early with 0.
[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "==options: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Starting with one empty argument, n NULs give n + 1 arguments: "a", NUL, NUL, "b" becomes "a",
  // "" and "b", and empty input is one empty argument.
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  for (const auto& a : args) {
    if (const auto ns = vxc5l::app::parse_time_limit(a);
        ns && (*ns == 0 || *ns > vxc5l::app::kMaxTimeLimitSeconds * 1'000'000'000ull)) {
      finding("time limit \"" + a + "\" read as " + std::to_string(*ns) + " ns");
    }
  }
  vxc5l::app::ParseResult r;
  try {
    r = vxc5l::app::parse_options(args);
  } catch (const std::exception& e) {
    finding(std::string("exception: ") + e.what());
  }
  if (!r.options) {
    if (r.error.empty() || r.error.find('\n') != std::string::npos) {
      finding("refused without a one-line reason: \"" + r.error + "\"");
    }
    return 0;
  }
  const vxc5l::app::Options& o = *r.options;
  // Help is accepted without a firmware file, so the checks below do not apply to it.
  if (o.help) return 0;
  if (o.firmware.empty()) finding("accepted without a firmware file");
  if (o.serial == vxc5l::app::SerialKind::kTcp && o.tcp_port == 0) finding("TCP port 0 accepted");
  constexpr std::uint64_t kMaxNs = vxc5l::app::kMaxTimeLimitSeconds * 1'000'000'000ull;
  if (o.time_limit_ns && (*o.time_limit_ns == 0 || *o.time_limit_ns > kMaxNs)) {
    finding("a time limit outside 1 ns to a century accepted");
  }
  if (o.gdb_port && *o.gdb_port == 0) finding("GDB port 0 accepted");
  return 0;
}
