// The GDB remote protocol over one connection: packets in, replies out,
// through a Target. Unknown packets get the empty reply, as the protocol
// asks. The transport (a socket, a test) hands bytes to feed() and sends what
// the `send` callback gives it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gdb/packet.h"
#include "gdb/target.h"

namespace vxc5l::gdb {

inline constexpr std::size_t kMaxPacket = 0x4000;  // PacketSize in qSupported

class Server {
 public:
  using Send = std::function<void(std::string_view bytes)>;
  Server(Target& target, Send send);

  void feed(std::string_view bytes);
  // The target stopped after a resume: the stop reply (after the message, if
  // any, as console output).
  void report_stop(const StopEvent& stop);
  // Console output for the debugger while the target runs.
  void console_output(std::string_view text);

  bool running() const { return running_; }  // a resume waits for its stop
  bool closed() const { return closed_; }    // detached or killed: drop the connection

 private:
  void handle(std::string_view packet);
  void reply(std::string_view payload, bool binary = false);
  void put(std::string_view bytes);  // to the transport, or to `pending_` inside feed()
  std::string stop_reply(const StopEvent& stop) const;
  void query(std::string_view packet);
  void read_registers();
  void write_registers(std::string_view hex);
  void read_register(std::string_view args);
  void write_register(std::string_view args);
  void read_memory(std::string_view args);
  void write_memory(std::string_view args, bool binary);
  void point(std::string_view packet, bool insert);
  void v_packet(std::string_view packet);
  void resume(Resume how, std::string_view addr);
  void monitor(std::string_view hex);
  void features(std::string_view args);

  Target& target_;
  Send send_;
  PacketReader reader_{kMaxPacket};
  std::vector<PacketEvent> events_;
  std::string last_sent_;
  std::string pending_;
  bool batching_ = false;
  bool ack_ = true;
  bool running_ = false;
  bool closed_ = false;
};

}  // namespace vxc5l::gdb
