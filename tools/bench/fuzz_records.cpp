// The console fuzz target's harness without the fuzzer, over fixed inputs:
//   vxc5l_fuzz_records DIR [REPEATS] [firmware.elf]
//
// Every file in DIR (by name) runs REPEATS times (default 1) on the real image,
// as the fuzz target runs it. For each run one line goes to standard output:
// the input's name, "ok" or the failure found, the instruction count and the
// virtual time after it, and hashes of the console output and of the edge
// counters. Two builds that must behave the same give the same lines (diff
// them); the runs per second, without the start-up, go to standard error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "console_fuzzer.h"
#include "timing.h"

namespace {

std::uint64_t fnv1a(const void* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vxc5l;
  if (argc < 2) {
    std::fprintf(stderr, "usage: vxc5l_fuzz_records DIR [REPEATS] [firmware.elf]\n");
    return 2;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
  fuzz::ConsoleFuzzerOptions options;
  options.elf = argc > 3 ? argv[3] : VXC5L_FIRMWARE_ELF;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inputs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(entry.path().filename().string(),
                        std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  if (error || inputs.empty() || repeats < 1) {
    std::fprintf(stderr, "vxc5l_fuzz_records: no inputs in %s\n", argv[1]);
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());

  std::vector<std::uint8_t> counters(std::size_t{1} << 14);
  fuzz::ConsoleFuzzer fuzzer(options, counters);
  const auto start = bench::Clock::now();
  for (int r = 0; r < repeats; ++r) {
    for (const auto& [name, input] : inputs) {
      std::fill(counters.begin(), counters.end(), 0);
      const auto failure = fuzzer.run(input);
      std::printf("%s %s insn=%llu t=%llu out=%016llx cov=%016llx\n", name.c_str(),
                  failure ? ("FAIL:" + *failure).c_str() : "ok",
                  static_cast<unsigned long long>(fuzzer.board().instructions()),
                  static_cast<unsigned long long>(fuzzer.board().now()),
                  static_cast<unsigned long long>(fnv1a(fuzzer.output().data(), fuzzer.output().size())),
                  static_cast<unsigned long long>(fnv1a(counters.data(), counters.size())));
    }
  }
  const double seconds = bench::ms_since(start) / 1000.0;
  const double runs = static_cast<double>(inputs.size()) * repeats;
  std::fprintf(stderr, "vxc5l_fuzz_records: %zu inputs x %d: %.0f runs in %.2f s: %.0f runs/s\n",
               inputs.size(), repeats, runs, seconds, runs / seconds);
  return 0;
}
