// Where the board's serial console meets the host: this terminal, a
// pseudo-terminal, or a TCP connection on the loopback interface.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vxc5l::app {

// What happened on the console besides bytes for the board.
enum class ConsoleKey {
  kNone,
  kQuit,        // the operator's key to leave
  kSkipAhead,   // the operator's key to skip deep standby
  kClientLeft,  // the terminal went away: what it typed and the board has not taken is void
};

class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  // The descriptors to wait on (at most `max`); on_ready() gets them back
  // with their revents.
  virtual std::size_t wait_fds(pollfd* fds, std::size_t max) const = 0;
  // Reads what is there; bytes for the board are appended to `to_board`.
  virtual ConsoleKey on_ready(const pollfd* fds, std::size_t n, std::string& to_board) = 0;
  // Bytes the board sent. Never blocks: a console nobody reads drops them.
  virtual void send(std::string_view bytes) = 0;
  // A line for the operator about the emulator itself (not the board's output).
  virtual void notice(std::string_view line) = 0;
  virtual bool is_terminal() const { return false; }
  // How much typed input the serial line is given at a time. What it holds
  // is the board's: a terminal that leaves (kClientLeft) loses only the rest.
  virtual std::size_t feed_chunk() const { return 4096; }
  // Before power-on: waits until the user is there (the first TCP client).
  // False when `stopped` said so first.
  virtual bool wait_for_user(const std::function<bool()>& stopped) {
    (void)stopped;
    return true;
  }
};

// The controlling terminal in raw mode when stdin is one (Ctrl-] leaves,
// Ctrl-T skips ahead, Backspace sends BS); from a pipe every byte goes to the
// board. Output to stdout.
std::unique_ptr<ConsolePort> open_stdio_console();
// A new pseudo-terminal; its path is given back. Says when a terminal
// program opens and closes it.
std::unique_ptr<ConsolePort> open_pty_console(std::string& path);
// A listening TCP socket on 127.0.0.1:port (throws std::runtime_error when
// it cannot listen); one client at a time, a second one is told so and
// closed. While nobody is connected the last kTcpBacklog bytes of output are
// kept for the next client. `wait`: wait_for_user() waits for the first one.
std::unique_ptr<ConsolePort> open_tcp_console(std::uint16_t port, bool wait);
// Output only, to stdout; no input (a --script session).
std::unique_ptr<ConsolePort> open_output_console();

inline constexpr std::size_t kTcpBacklog = 64 * 1024;

// Telnet clients may negotiate options; those bytes are not console input.
class TelnetFilter {
 public:
  // A subnegotiation longer than this ends there (no IAC SE needed).
  static constexpr std::size_t kMaxSubnegotiation = 64;
  void feed(std::string_view in, std::string& out);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac } state_ = State::kData;
  std::size_t sub_length_ = 0;
};

inline constexpr char kQuitKey = 0x1D;       // Ctrl-]
inline constexpr char kSkipAheadKey = 0x14;  // Ctrl-T
inline constexpr char kDelete = 0x7F;
inline constexpr char kBackspace = 0x08;

// What the operator typed at this terminal: keys for the emulator are taken
// out, the rest goes to `to_board` (Backspace's DEL as BS). What follows the
// quit key stays in `to_board` too (the run ends before it matters).
ConsoleKey take_keys(const char* data, std::size_t n, std::string& to_board);

// Puts a terminal that a console set to raw mode back as it was. Safe in a
// signal handler; does nothing when no terminal is raw.
void restore_terminal_now();

}  // namespace vxc5l::app
