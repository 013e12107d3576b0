/*
 * Turns a byte stream into packet events and payloads into framed bytes, with the hex and escape
 * codecs both directions need. The reader is a state machine that takes one byte at a time and
 * keeps its state between calls, so a packet may arrive in pieces split anywhere. The checksum
 * covers the bytes as they travel, so escapes are made before summing on the way out and undone
 * only after the check on the way in.
 */
#include "gdb/packet.h"

namespace vxc5l::gdb {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void PacketReader::reset() {
  state_ = State::kIdle;
  payload_.clear();
  overflow_ = false;
}

void PacketReader::feed(std::string_view bytes, std::vector<PacketEvent>& out) {
  for (const char c : bytes) {
    switch (state_) {
      case State::kIdle:
        if (c == '$') {
          state_ = State::kPayload;
          payload_.clear();
          overflow_ = false;
          sum_ = 0;
        } else if (c == '+') {
          out.push_back({PacketEvent::Kind::kAck, {}});
        } else if (c == '-') {
          out.push_back({PacketEvent::Kind::kNack, {}});
        } else if (c == '\x03') {
          out.push_back({PacketEvent::Kind::kInterrupt, {}});
        }
        break;
      case State::kPayload:
        if (c == '#') {
          state_ = State::kCheck1;
        } else if (c == '$') {
          // The sum restarts with the payload; otherwise the abandoned bytes would spoil the
          // checksum of the packet that follows.
          payload_.clear();
          overflow_ = false;
          sum_ = 0;
        } else {
          // Summing goes on past the size limit, so that an overlong packet can still be told from
          // a damaged one. The sum wraps at 8 bits: "OK" is 0x4F + 0x4B = 0x9A.
          sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
          if (payload_.size() < max_payload_) {
            payload_.push_back(c);
          } else {
            overflow_ = true;
          }
        }
        break;
      case State::kCheck1:
        // A bad digit is kept as -1 and judged with the second one, so two bytes are consumed
        // after '#' whatever they are, even a '$'.
        check_ = hex_digit(c);
        state_ = State::kCheck2;
        break;
      case State::kCheck2: {
        const int low = hex_digit(c);
        state_ = State::kIdle;
        PacketEvent ev{PacketEvent::Kind::kPacket, {}};
        // The digit tests come first, so a negative value is never shifted. A wrong checksum also
        // wins over an overflow.
        if (check_ < 0 || low < 0 || ((check_ << 4) | low) != sum_) {
          ev.kind = PacketEvent::Kind::kBadChecksum;
        } else if (overflow_) {
          ev.kind = PacketEvent::Kind::kTooLong;
        } else {
          ev.payload = std::move(payload_);
        }
        payload_.clear();
        overflow_ = false;
        out.push_back(std::move(ev));
        break;
      }
    }
  }
}

std::string frame_packet(std::string_view payload, bool binary) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(payload.size() + 4);
  out.push_back('$');
  std::uint8_t sum = 0;
  auto put = [&](char c) {
    out.push_back(c);
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  };
  for (const char c : payload) {
    if (binary && (c == '#' || c == '$' || c == '}' || c == '*')) {
      put('}');
      // '#' (0x23) goes out as '}' and 0x03. Both bytes pass through put(), so both count in the
      // checksum.
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 0xF]);
  return out;
}

std::optional<std::string> unescape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '}') {
      out.push_back(data[i]);
      continue;
    }
    if (++i == data.size()) return std::nullopt;
    out.push_back(static_cast<char>(data[i] ^ 0x20));
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string to_hex(std::string_view text) {
  return to_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size()));
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The high digit comes first: "9a" gives 9 << 4 | 10 = 0x9A.
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::optional<std::uint64_t> parse_hex_number(std::string_view text) {
  // Sixteen digits fill the 64 bits exactly, so the shifts below cannot lose any. Leading zeros
  // count towards the limit.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(d);
  }
  return value;
}

}  // namespace vxc5l::gdb
