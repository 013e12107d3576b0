// libFuzzer entry: the real image's console on the emulated board.
//
// Coverage comes from the firmware alone: the edges between its translated
// blocks go into libFuzzer's extra counters, and this file is built without
// the compiler's own coverage instrumentation.
//
// Environment: VXC5L_FIRMWARE_ELF overrides the image the build made;
// VXC5L_FUZZ_PLANT=short-line-buffer plants a known fault (the fuzzer's test).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "console_fuzzer.h"

extern "C" {
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t
    vxc5l_firmware_edges[1u << 14];
}

namespace {

std::unique_ptr<vxc5l::fuzz::ConsoleFuzzer> fuzzer;

std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c <= 0x7E && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vxc5l::fuzz::ConsoleFuzzerOptions options;
  const char* elf = std::getenv("VXC5L_FIRMWARE_ELF");
  options.elf = elf && *elf ? elf : VXC5L_DEFAULT_FIRMWARE_ELF;
  const char* plant = std::getenv("VXC5L_FUZZ_PLANT");
  if (plant && std::strcmp(plant, "short-line-buffer") == 0) {
    options.plant_short_line_buffer = true;
  } else if (plant && *plant) {
    std::fprintf(stderr, "VXC5L_FUZZ_PLANT: unknown fault \"%s\"\n", plant);
    std::exit(2);
  }
  try {
    fuzzer = std::make_unique<vxc5l::fuzz::ConsoleFuzzer>(
        options, std::span<std::uint8_t>(vxc5l_firmware_edges, sizeof vxc5l_firmware_edges));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "firmware_console_fuzz: %s\n", e.what());
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto failure = fuzzer->run({data, size});
  if (failure) {
    const std::string& out = fuzzer->output();
    const std::size_t tail = out.size() > 400 ? out.size() - 400 : 0;
    std::fprintf(stderr, "\n==firmware fault: %s\n==console output (end): \"%s\"\n",
                 failure->c_str(), printable(out.substr(tail)).c_str());
    std::abort();
  }
  return 0;
}
