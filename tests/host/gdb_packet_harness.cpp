/*
 * Runs one byte string through a fresh GDB server attached to an in-memory target and checks the
 * form of the reply stream. check_one cuts the input into pieces, feeds them until the data ends
 * or the server closes, and collects what the server sends in one string. When a piece sets the
 * target moving, a stop is reported before the next piece goes in. The collected output is then
 * split into acknowledgements and packets, and a broken rule aborts the process so that a fuzzer
 * or sanitizer run records it.
 */
#include "gdb_packet_harness.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "gdb/packet.h"
#include "gdb/server.h"

namespace gdb_packet_harness {
namespace {

using vxc5l::gdb::PointKind;
using vxc5l::gdb::Resume;
using vxc5l::gdb::StopEvent;

constexpr std::uint32_t kBase = 0x10000;
constexpr std::size_t kMemorySize = 0x10000;

// The target's memory, one block for the whole process: a fresh 64 KiB
// allocation for every input would make each run fault in new pages while the
// sanitizer holds the freed ones back. Every target starts it over.
std::span<std::uint8_t> fresh_memory() {
  // The targets share this block, so two alive at once would see each other's writes, and building
  // a second one resets the first one's bytes.
  static const auto block = std::make_unique<std::uint8_t[]>(kMemorySize);
  std::memset(block.get(), 0x5A, kMemorySize);
  return {block.get(), kMemorySize};
}

// 64 KiB of memory at 0x10000, 20 registers of 4 bytes and 4 of 8.
class FakeTarget final : public vxc5l::gdb::Target {
 public:
  // The document is 309 bytes long (300 plus the 9 of the closing tag), so a transfer may need
  // several requests and an offset of 0x1000 lies past its end.
  std::string features_xml(std::string_view annex) const override {
    return annex == "target.xml" ? std::string(300, 'x') + "<target/>" : std::string();
  }
  unsigned register_count() const override { return 24; }
  unsigned register_size(unsigned regno) const override { return regno < 20 ? 4 : 8; }
  bool read_register(unsigned regno, std::span<std::uint8_t> out) override {
    // A wrong number or buffer size is the server's mistake, not the client's, so it ends the run
    // instead of returning an error.
    if (regno >= 24 || out.size() != register_size(regno)) std::abort();
    std::memcpy(out.data(), &regs_[regno], out.size());
    // The buffer has been filled even for register 7; only the result tells the server not to use
    // it.
    return regno != 7;  // one that cannot be read
  }
  bool write_register(unsigned regno, std::span<const std::uint8_t> in) override {
    if (regno >= 24 || in.size() != register_size(regno)) std::abort();
    std::memcpy(&regs_[regno], in.data(), in.size());
    return true;
  }
  // Stops at the first byte outside the block and returns the count so far: 4 bytes at 0x1fffe
  // give 2, and 4 bytes at 0 give 0. The 64-bit sum keeps an address near 0xffffffff from wrapping
  // back to a low one.
  std::size_t read_memory(std::uint32_t addr, std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    for (; n < out.size(); ++n) {
      const std::uint64_t at = std::uint64_t{addr} + n;
      if (at < kBase || at >= kBase + mem_.size()) break;
      out[n] = mem_[at - kBase];
    }
    return n;
  }
  bool write_memory(std::uint32_t addr, std::span<const std::uint8_t> in) override {
    // The whole range is checked before the copy, so a write that runs over the end changes
    // nothing.
    if (addr < kBase || std::uint64_t{addr} + in.size() > kBase + mem_.size()) return false;
    std::memcpy(&mem_[addr - kBase], in.data(), in.size());
    return true;
  }
  // One kind is refused so that the server's answer for an unsupported point is exercised too.
  bool supports_point(PointKind kind) const override { return kind != PointKind::kAccess; }
  bool insert_point(PointKind, std::uint32_t addr, std::uint32_t) override { return addr != 0; }
  bool remove_point(PointKind, std::uint32_t addr, std::uint32_t) override { return addr != 0; }
  bool resume(Resume how) override {
    moving_ = how == Resume::kContinue || how == Resume::kStep;
    return moving_;
  }
  void interrupt() override { interrupted_ = true; }
  StopEvent halt_reason() const override { return {}; }
  std::string monitor(std::string_view command) override {
    return "you said " + std::string(command) + "\n";
  }
  void detach() override {}
  void kill() override {}

  bool moving_ = false;
  bool interrupted_ = false;

 private:
  std::array<std::uint64_t, 24> regs_{};
  std::span<std::uint8_t> mem_ = fresh_memory();
};

// Everything the server sends is '+', '-' or a well-formed packet.
void check_framing(std::string_view sent) {
  vxc5l::gdb::PacketReader reader(1u << 20);
  std::vector<vxc5l::gdb::PacketEvent> events;
  std::size_t i = 0;
  while (i < sent.size()) {
    if (sent[i] == '+' || sent[i] == '-') {
      ++i;
      continue;
    }
    if (sent[i] != '$') std::abort();
    const std::size_t hash = sent.find('#', i);
    // Two checksum digits must follow the '#'. For "$OK#9a" the '#' is at 3, the slice is 6
    // characters long, and the scan goes on at 6.
    if (hash == std::string_view::npos || hash + 3 > sent.size()) std::abort();
    events.clear();
    // The reader gets exactly one packet's text, so anything but a single packet event means a bad
    // checksum or bad framing.
    reader.feed(sent.substr(i, hash + 3 - i), events);
    if (events.size() != 1 || events[0].kind != vxc5l::gdb::PacketEvent::Kind::kPacket)
      std::abort();
    i = hash + 3;
  }
}

}  // namespace

std::string check_one(const std::uint8_t* data, std::size_t size) {
  FakeTarget target;
  std::string sent;
  vxc5l::gdb::Server server(target, [&](std::string_view bytes) { sent.append(bytes); });
  // Gives pieces of 1 to 17 bytes, which moves the cuts inside packets around. The first byte is
  // also fed as input, and the test on size keeps empty input from being read.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
  for (std::size_t at = 0; at < size && !server.closed(); at += piece) {
    const std::size_t n = std::min(piece, size - at);
    server.feed(std::string_view(reinterpret_cast<const char*>(data + at), n));
    // Without this report the server would go on treating the target as running, and later pieces
    // would not reach the handling of a halted one.
    if (server.running() && target.moving_) {
      // The target stops at once: a watchpoint hit, for one.
      StopEvent stop;
      stop.reason = StopEvent::Reason::kWatch;
      stop.data_addr = 0x10010;
      stop.message = "stopped";
      server.report_stop(stop);
      target.moving_ = false;
    }
  }
  check_framing(sent);
  return sent;
}

}  // namespace gdb_packet_harness
