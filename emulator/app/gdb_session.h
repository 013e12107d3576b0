// The GDB remote server of vxc5l-emu: a listening socket on 127.0.0.1, one
// debugger at a time, and the run of the board while a debugger may hold it.
// The console keeps its own port beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/console_port.h"
#include "core/board.h"

namespace vxc5l::gdb {
class BoardTarget;
class Server;
}  // namespace vxc5l::gdb

namespace vxc5l::app {

class TraceFile;

class GdbSession {
 public:
  struct Host {
    ConsolePort& port;
    // The console's own host poll (input from the operator, Ctrl-] and Ctrl-T).
    std::function<void(std::chrono::nanoseconds)> poll_console;
    std::function<bool()> quit_requested;
    std::function<std::string()> skip_standby;  // the notice it gives
    TraceFile* trace_file = nullptr;            // --trace FILE, when given
    // An output file (trace, VCD) could not be written: the run ends.
    std::function<bool()> output_failed;
  };

  // Listens on 127.0.0.1:port (0: any free port); throws std::runtime_error
  // with one line when it cannot.
  GdbSession(Board& board, std::uint16_t port, Host host);
  ~GdbSession();
  GdbSession(const GdbSession&) = delete;
  GdbSession& operator=(const GdbSession&) = delete;

  std::uint16_t port() const { return port_; }

  // Runs the powered-on board to the end of the session (the operator leaves,
  // the debugger kills it, the time limit, or a fault without a debugger);
  // returns the exit status. With `wait`, the board stays at the reset vector
  // until a debugger resumes it.
  int run(bool wait, Picos time_limit);

 private:
  // While the board is halted the console is left alone: what the operator
  // types waits on the host side and reaches the board, paced, once it runs.
  void poll(std::chrono::nanoseconds max_block, bool console = true);
  bool console_ready();
  void accept_client();
  void read_client();
  void drop_client();
  void send(std::string_view bytes);
  std::string trace(bool on);

  Board& board_;
  Host host_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::uint16_t port_ = 0;
  std::unique_ptr<gdb::BoardTarget> target_;
  std::unique_ptr<gdb::Server> server_;
  std::chrono::steady_clock::time_point console_quiet_until_{};
  static constexpr std::size_t kConsoleFds = 4;
};

}  // namespace vxc5l::app
