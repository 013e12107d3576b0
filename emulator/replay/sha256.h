// SHA-256 (FIPS 180-4), for the digest of the bytes an image loads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vxc5l {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  void update_u32(std::uint32_t value);  // little-endian, as the board stores it
  Digest finish();  // the object is spent afterwards

  static std::string hex(const Digest& digest);

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;  // bytes
};

}  // namespace vxc5l
