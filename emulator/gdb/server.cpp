/*
 * Answers the debugger's remote protocol packets with calls on a Target. Received bytes go through
 * the packet reader into events, and each good packet is dispatched on its first letter to a
 * method that parses the arguments, calls the target and frames a reply. Resuming is the
 * exception: success sends nothing, and the answer comes later through report_stop(). Until then
 * running_ is set, which is what lets an interrupt through. Once closed_ is set by a detach or a
 * kill, further events are dropped.
 */
#include "gdb/server.h"

#include <cstdio>
#include <optional>

namespace vxc5l::gdb {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "addr,len" with both in 32 bits and the range inside the address space.
bool parse_range(std::string_view text, std::uint32_t& addr, std::uint32_t& len) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const auto a = parse_hex_number(text.substr(0, comma));
  const auto l = parse_hex_number(text.substr(comma + 1));
  // The sum is taken in 64 bits, so it cannot wrap. A range may end exactly at the top of the
  // address space: "fffffff0,10" passes and "fffffff0,11" does not.
  if (!a || !l || *a > 0xFFFFFFFFu || *l > 0xFFFFFFFFu || *a + *l > (std::uint64_t{1} << 32)) {
    return false;
  }
  addr = static_cast<std::uint32_t>(*a);
  len = static_cast<std::uint32_t>(*l);
  return true;
}

std::string hex_byte(unsigned value) {
  // The mask keeps the result at two digits, so an exit code of 256 is reported as 00 and -1 as
  // ff.
  char text[4];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

std::string hex_u32(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

Server::Server(Target& target, Send send) : target_(target), send_(std::move(send)) {}

void Server::feed(std::string_view bytes) {
  events_.clear();
  reader_.feed(bytes, events_);
  // What these bytes are answered with goes out in one piece at the end (an
  // acknowledgement and its reply together), not one write for each.
  batching_ = true;
  for (PacketEvent& ev : events_) {
    // Leaves only the loop, so a reply already batched, such as the OK to a detach, is still sent
    // below.
    if (closed_) break;
    switch (ev.kind) {
      case PacketEvent::Kind::kPacket:
        // The acknowledgement goes in before the packet is handled, so QStartNoAckMode itself is
        // still acknowledged although it turns acknowledgements off.
        if (ack_) put("+");
        handle(ev.payload);
        break;
      case PacketEvent::Kind::kBadChecksum:
        if (ack_) put("-");
        break;
      case PacketEvent::Kind::kTooLong:
        // Asking for it again would bring the same packet back.
        if (ack_) put("+");
        reply("E01");
        break;
      case PacketEvent::Kind::kNack:
        // Only the newest framed packet is kept for repeating. Bare '+' and '-' bytes go through
        // put() and do not replace it.
        if (!last_sent_.empty()) put(last_sent_);
        break;
      case PacketEvent::Kind::kAck:
        break;
      case PacketEvent::Kind::kInterrupt:
        // With nothing running there is nothing to stop, and a stop report would answer no
        // request, so the byte is dropped.
        if (running_) target_.interrupt();
        break;
    }
  }
  batching_ = false;
  if (!pending_.empty()) {
    send_(pending_);
    pending_.clear();
  }
}

void Server::put(std::string_view bytes) {
  // Outside feed(), as when a stop is reported later, there is no batch to wait for and the bytes
  // go out at once.
  if (batching_) {
    pending_.append(bytes);
  } else {
    send_(bytes);
  }
}

void Server::reply(std::string_view payload, bool binary) {
  last_sent_ = frame_packet(payload, binary);
  put(last_sent_);
}

void Server::console_output(std::string_view text) {
  // O packets carry hex: two characters a byte.
  constexpr std::size_t kChunk = kMaxPacket / 2 - 8;
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    reply("O" + to_hex(text.substr(at, kChunk)));
  }
}

void Server::report_stop(const StopEvent& stop) {
  // The message must precede the stop reply: gdb accepts O packets only while it waits for the
  // target, and the stop reply ends that wait.
  if (!stop.message.empty()) console_output(stop.message + "\n");
  running_ = false;
  reply(stop_reply(stop));
}

std::string Server::stop_reply(const StopEvent& stop) const {
  if (stop.kind == StopEvent::Kind::kExited)
    return "W" + hex_byte(static_cast<unsigned>(stop.exit_code));
  // A software breakpoint with signal 5 starts as "T05thread:1;swbreak:;", and the register pairs
  // follow. Every field ends with ';'.
  std::string out = "T" + hex_byte(static_cast<unsigned>(stop.signal)) + "thread:1;";
  switch (stop.reason) {
    case StopEvent::Reason::kNone:
      break;
    case StopEvent::Reason::kSwBreak:
      out += "swbreak:;";
      break;
    case StopEvent::Reason::kHwBreak:
      out += "hwbreak:;";
      break;
    case StopEvent::Reason::kWatch:
      out += "watch:" + hex_u32(stop.data_addr) + ";";
      break;
    case StopEvent::Reason::kRWatch:
      out += "rwatch:" + hex_u32(stop.data_addr) + ";";
      break;
    case StopEvent::Reason::kAWatch:
      out += "awatch:" + hex_u32(stop.data_addr) + ";";
      break;
  }
  // Goes in as it stands, so it has to be made of complete "name:value;" fields already.
  out += stop.extra;
  // The registers gdb wants first after every stop: sp, lr, pc and cpsr.
  for (unsigned regno : {13u, 14u, 15u, 16u}) {
    // The numbers rise, so once one is past the target's registers the rest are too.
    if (regno >= target_.register_count()) break;
    std::uint8_t bytes[8] = {};
    const unsigned size = target_.register_size(regno);
    // The size is checked before the read, which keeps the target inside the local buffer. A
    // register that cannot be read is left out, and gdb can ask for it separately.
    if (size > sizeof bytes || !target_.read_register(regno, {bytes, size})) continue;
    out += hex_byte(regno) + ":" + to_hex(std::span<const std::uint8_t>(bytes, size)) + ";";
  }
  return out;
}

void Server::handle(std::string_view packet) {
  // An empty reply is the protocol's way to say that a packet is not supported; gdb then tries
  // something else or does without.
  if (packet.empty()) return reply("");
  const std::string_view args = packet.substr(1);
  switch (packet[0]) {
    case '?':
      return reply(stop_reply(target_.halt_reason()));
    case 'g':
      return read_registers();
    case 'G':
      return write_registers(args);
    case 'p':
      return read_register(args);
    case 'P':
      return write_register(args);
    case 'm':
      return read_memory(args);
    case 'M':
      return write_memory(args, false);
    case 'X':
      return write_memory(args, true);
    case 'Z':
      return point(args, true);
    case 'z':
      return point(args, false);
    case 'c':
      return resume(Resume::kContinue, args);
    case 's':
      return resume(Resume::kStep, args);
    case 'C':
    case 'S': {
      // The signal is for a process; the board has none to deliver it to.
      const auto semi = args.find(';');
      // "C05;8000" leaves "05;8000" in args, so the text after the semicolon, "8000", is the
      // address to resume at. Without a semicolon the run goes on from the current pc.
      return resume(packet[0] == 'C' ? Resume::kContinue : Resume::kStep,
                    semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1));
    }
    case 'b':
      // Reverse execution, where the target has it.
      if (packet == "bc" && target_.supports(Resume::kReverseContinue)) {
        return resume(Resume::kReverseContinue, {});
      }
      if (packet == "bs" && target_.supports(Resume::kReverseStep)) {
        return resume(Resume::kReverseStep, {});
      }
      return reply("");
    case 'v':
      return v_packet(packet);
    case 'q':
    case 'Q':
      return query(packet);
    case 'H':
      return reply("OK");  // one thread: every selection is that one
    case 'T':
      return reply(args == "1" || args == "01" ? "OK" : "E01");
    case 'D':
      reply("OK");
      target_.detach();
      closed_ = true;
      return;
    case 'k':
      // Unlike vKill, the protocol expects no reply to 'k'.
      target_.kill();
      closed_ = true;
      return;
    default:
      return reply("");
  }
}

void Server::query(std::string_view packet) {
  // Matched by prefix because gdb appends its own feature list, which is not looked at. The
  // reverse features are offered only when the target has them, in line with the tests for "bc"
  // and "bs" in handle().
  if (starts_with(packet, "qSupported")) {
    std::string features = "PacketSize=" + hex_u32(static_cast<std::uint32_t>(kMaxPacket)) +
                           ";qXfer:features:read+;swbreak+;hwbreak+;vContSupported+;"
                           "QStartNoAckMode+";
    if (target_.supports(Resume::kReverseStep)) features += ";ReverseStep+";
    if (target_.supports(Resume::kReverseContinue)) features += ";ReverseContinue+";
    return reply(features);
  }
  if (starts_with(packet, "qXfer:")) return features(packet.substr(6));
  if (packet == "QStartNoAckMode") {
    reply("OK");
    ack_ = false;
    return;
  }
  // Tells gdb that it attached to something already there, so on quitting it detaches instead of
  // killing the target.
  if (packet == "qAttached" || starts_with(packet, "qAttached:")) return reply("1");
  if (packet == "qC") return reply("QC1");
  // The thread list comes in two steps: thread 1 here, then "l" for the end of the list at the
  // next query.
  if (packet == "qfThreadInfo") return reply("m1");
  if (packet == "qsThreadInfo") return reply("l");
  if (starts_with(packet, "qRcmd,")) return monitor(packet.substr(6));
  if (starts_with(packet, "qSymbol")) return reply("OK");
  return reply("");
}

void Server::features(std::string_view args) {
  // features:read:ANNEX:OFFSET,LENGTH
  if (!starts_with(args, "features:read:")) return reply("");
  args.remove_prefix(14);
  // The last colon separates the offset, so an annex name may contain colons itself.
  const auto colon = args.rfind(':');
  std::uint32_t offset = 0, length = 0;
  if (colon == std::string_view::npos || !parse_range(args.substr(colon + 1), offset, length)) {
    return reply("E01");
  }
  const std::string doc = target_.features_xml(args.substr(0, colon));
  if (doc.empty()) return reply("E00");
  // An offset at or past the end is a normal way for the transfer to finish, not an error.
  if (offset >= doc.size()) return reply("l");
  // Capped at half a packet because escaping can turn one byte into two.
  length = std::min<std::uint32_t>(length, kMaxPacket / 2);
  const std::string_view chunk = std::string_view(doc).substr(offset, length);
  // 'l' marks the final piece and 'm' says there is more. For a document of 100 bytes, a piece of
  // 40 at offset 60 reaches the end and gets 'l'.
  const bool last = offset + chunk.size() >= doc.size();
  reply(std::string(last ? "l" : "m") + std::string(chunk), true);
}

void Server::read_registers() {
  std::string out;
  for (unsigned n = 0; n < target_.register_count(); ++n) {
    std::uint8_t bytes[8] = {};
    const unsigned size = target_.register_size(n);
    if (size <= sizeof bytes && target_.read_register(n, {bytes, size})) {
      out += to_hex(std::span<const std::uint8_t>(bytes, size));
    } else {
      // The reply has no register numbers, only positions, so an unreadable register must still
      // fill its width: a 4-byte one becomes eight 'x'. Leaving it out would shift all that
      // follow.
      out.append(2 * size, 'x');
    }
  }
  reply(out);
}

void Server::write_registers(std::string_view hex) {
  const auto bytes = from_hex(hex);
  if (!bytes) return reply("E01");
  std::size_t at = 0;
  // Data may end early at a register boundary, and the remaining registers then keep their values.
  // A failure partway leaves the registers before it written.
  for (unsigned n = 0; n < target_.register_count() && at < bytes->size(); ++n) {
    const unsigned size = target_.register_size(n);
    if (at + size > bytes->size()) return reply("E01");
    if (!target_.write_register(n, std::span<const std::uint8_t>(bytes->data() + at, size))) {
      return reply("E01");
    }
    at += size;
  }
  reply("OK");
}

void Server::read_register(std::string_view args) {
  const auto n = parse_hex_number(args);
  if (!n || *n >= target_.register_count()) return reply("E01");
  const auto regno = static_cast<unsigned>(*n);
  std::uint8_t bytes[8] = {};
  const unsigned size = target_.register_size(regno);
  if (size > sizeof bytes || !target_.read_register(regno, {bytes, size})) {
    return reply(std::string(2 * size, 'x'));
  }
  reply(to_hex(std::span<const std::uint8_t>(bytes, size)));
}

void Server::write_register(std::string_view args) {
  const auto eq = args.find('=');
  if (eq == std::string_view::npos) return reply("E01");
  const auto n = parse_hex_number(args.substr(0, eq));
  const auto bytes = from_hex(args.substr(eq + 1));
  if (!n || *n >= target_.register_count() || !bytes) return reply("E01");
  const auto regno = static_cast<unsigned>(*n);
  // "Pf=00800000" is register 15 with the bytes 00 80 00 00. The length must match the register
  // exactly; nothing is padded or cut.
  if (bytes->size() != target_.register_size(regno)) return reply("E01");
  reply(target_.write_register(regno, *bytes) ? "OK" : "E01");
}

void Server::read_memory(std::string_view args) {
  std::uint32_t addr = 0, len = 0;
  if (!parse_range(args, addr, len)) return reply("E01");
  // A longer request gets a shorter answer, which the protocol allows; two digits a byte keep it
  // below kMaxPacket.
  len = std::min<std::uint32_t>(len, kMaxPacket / 2 - 4);
  std::vector<std::uint8_t> bytes(len);
  const std::size_t got = target_.read_memory(addr, bytes);
  // A read that fails partway returns the bytes before the failure. It is an error only if none
  // could be read.
  if (got == 0 && len > 0) return reply("E14");
  reply(to_hex(std::span<const std::uint8_t>(bytes.data(), got)));
}

void Server::write_memory(std::string_view args, bool binary) {
  // The first colon ends the address and length. Binary data may contain more of them, and those
  // belong to the data.
  const auto colon = args.find(':');
  std::uint32_t addr = 0, len = 0;
  if (colon == std::string_view::npos || !parse_range(args.substr(0, colon), addr, len)) {
    return reply("E01");
  }
  const std::string_view data = args.substr(colon + 1);
  std::vector<std::uint8_t> bytes;
  if (binary) {
    const auto raw = unescape_binary(data);
    if (!raw) return reply("E01");
    bytes.assign(raw->begin(), raw->end());
  } else {
    auto decoded = from_hex(data);
    if (!decoded) return reply("E01");
    bytes = std::move(*decoded);
  }
  // The length counts decoded bytes, so this check has to follow the unescaping or the hex
  // decoding.
  if (bytes.size() != len) return reply("E01");
  if (len == 0) return reply("OK");  // gdb's probe for X
  reply(target_.write_memory(addr, bytes) ? "OK" : "E14");
}

void Server::point(std::string_view args, bool insert) {
  // TYPE,ADDR,KIND
  if (args.size() < 2 || args[1] != ',' || args[0] < '0' || args[0] > '4') return reply("");
  // The type digit becomes the enumerator directly, so the values of PointKind must keep to the
  // protocol's numbers 0 to 4.
  const auto kind = static_cast<PointKind>(args[0] - '0');
  if (!target_.supports_point(kind)) return reply("");
  std::string_view rest = args.substr(2);
  rest = rest.substr(0, rest.find(';'));  // no conditions are offered
  std::uint32_t addr = 0, len = 0;
  // The third field is read as a length, so a point that would run past the top of the address
  // space is refused too.
  if (!parse_range(rest, addr, len)) return reply("E01");
  const bool ok =
      insert ? target_.insert_point(kind, addr, len) : target_.remove_point(kind, addr, len);
  reply(ok ? "OK" : "E01");
}

void Server::v_packet(std::string_view packet) {
  if (packet == "vCont?") return reply("vCont;c;C;s;S");
  if (starts_with(packet, "vCont;")) {
    // One thread: the first action is the one for it.
    std::string_view action = packet.substr(6);
    // "vCont;s:1;c" is cut to "s:1;c", then to "s:1" and, without its thread, to "s".
    action = action.substr(0, action.find(';'));
    action = action.substr(0, action.find(':'));
    // "C05" has a letter and two signal digits. The signal is dropped, as for the plain 'C'
    // packet.
    if (action == "c" || (action.size() == 3 && action[0] == 'C'))
      return resume(Resume::kContinue, {});
    if (action == "s" || (action.size() == 3 && action[0] == 'S')) return resume(Resume::kStep, {});
    return reply("E01");
  }
  if (starts_with(packet, "vKill")) {
    reply("OK");
    target_.kill();
    closed_ = true;
    return;
  }
  reply("");
}

void Server::resume(Resume how, std::string_view addr) {
  if (!addr.empty()) {
    const auto pc = parse_hex_number(addr);
    if (!pc || *pc > 0xFFFFFFFFu) return reply("E01");
    std::uint8_t bytes[4];
    // The register takes its bytes lowest first: 0x8000 is written as 00 80 00 00. This has to
    // happen before the target resumes.
    for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(*pc >> (8 * i));
    if (!target_.write_register(15, bytes)) return reply("E01");
  }
  if (!target_.resume(how)) return reply("E01");
  // No reply here: gdb takes the next stop reply as the answer to its request, and report_stop()
  // sends that and clears the flag.
  running_ = true;
}

void Server::monitor(std::string_view hex) {
  // The command comes as hex text, so "7472616365" is "trace".
  const auto bytes = from_hex(hex);
  if (!bytes) return reply("E01");
  const std::string output = target_.monitor(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // The output goes ahead of the final OK, which ends the command for gdb. Empty output sends no
  // console packet at all.
  console_output(output);
  reply("OK");
}

}  // namespace vxc5l::gdb
