// The line discipline under AddressSanitizer and UBSan: the cases at the edges
// of the read, then a fixed series of pseudo-random inputs through the same
// checks the fuzz target makes.
#include <cstdint>
#include <vector>

#include "siorw_fake.h"

int main() {
  const std::vector<std::vector<std::uint8_t>> edges = {
      {1, 0, 'a', '\r'},             // a line longer than a one-entry read
      {1, 0, 0x82, '\r', '\r'},      // lead byte at the end of a read
      {255, 0, 'a', 8, 8, 8, '\r'},  // backspace past the start
      {0, 1, 'x'},                   // the largest read, input ends first
      {4, 0x80, 'a', 0, 'b', '\r'},  // reception error mid-line
      {0, 0, 'a', '\r'},             // empty read
  };
  for (const auto& e : edges) siorw_fake::check_one(e.data(), e.size());

  std::uint32_t seed = 12345;
  std::vector<std::uint8_t> data;
  for (int round = 0; round < 3000; ++round) {
    data.clear();
    seed = seed * 1664525u + 1013904223u;
    const std::size_t size = 2 + (seed >> 16) % 600;
    for (std::size_t i = 0; i < size; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Favour the bytes the discipline treats specially.
      static constexpr std::uint8_t kSpecial[] = {'\r', '\n', 8, 0x7F, 9, 0x82, 0xFD, 0xFE, 0};
      const std::uint32_t r = seed >> 24;
      data.push_back(r < 64 ? kSpecial[r % sizeof kSpecial] : static_cast<std::uint8_t>(seed >> 8));
    }
    siorw_fake::check_one(data.data(), data.size());
  }
  return 0;
}
