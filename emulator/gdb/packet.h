// The framing of the GDB remote protocol: "$payload#xx" packets with their
// checksum, the acknowledgements '+' and '-', and the interrupt byte 0x03 that
// may come between packets. Hex and binary (escaped) encodings of the payloads.
//
// Plain C++ with no dependency on the board, so that a fuzzer can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vxc5l::gdb {

struct PacketEvent {
  enum class Kind : std::uint8_t {
    kPacket,       // a whole packet with a good checksum: `payload`
    kInterrupt,    // 0x03 outside a packet
    kAck,          // '+'
    kNack,         // '-': the last packet sent should go again
    kBadChecksum,  // a whole packet whose checksum did not match
    kTooLong,      // a whole packet longer than the reader takes (payload dropped)
  };
  Kind kind;
  std::string payload;
};

class PacketReader {
 public:
  explicit PacketReader(std::size_t max_payload) : max_payload_(max_payload) {}

  // Appends what these bytes complete to `out`. Bytes outside a packet other
  // than '+', '-' and 0x03 are line noise and dropped; a '$' inside a packet
  // starts it over (the sender gave up on the one before).
  void feed(std::string_view bytes, std::vector<PacketEvent>& out);
  void reset();
  bool in_packet() const { return state_ != State::kIdle; }

 private:
  enum class State : std::uint8_t { kIdle, kPayload, kCheck1, kCheck2 };
  std::size_t max_payload_;
  State state_ = State::kIdle;
  std::string payload_;
  bool overflow_ = false;
  std::uint8_t sum_ = 0;
  int check_ = 0;
};

// "$payload#xx". With `binary`, the bytes '#', '$', '}' and '*' are escaped
// ('}' and the byte XOR 0x20), as binary replies (qXfer) need.
std::string frame_packet(std::string_view payload, bool binary = false);

// Undoes the escapes of binary data (X packets). nullopt for a '}' at the end.
std::optional<std::string> unescape_binary(std::string_view data);

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
// nullopt for an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A number in hex digits, all of them; nullopt when empty, not hex or too big.
std::optional<std::uint64_t> parse_hex_number(std::string_view text);
int hex_digit(char c);  // -1 when not a hex digit

}  // namespace vxc5l::gdb
