// Where the board's serial console meets the host: this terminal, a
// pseudo-terminal, or a TCP connection on the loopback interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vxc5l::app {

// What the operator asked for by a key that does not go to the board.
enum class ConsoleKey { kNone, kQuit, kSkipAhead };

class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  // The descriptors to wait on (-1 for none); on_readable() is called when one is.
  virtual int wait_fd() const = 0;
  // Reads what is there; bytes for the board are appended to `to_board`.
  virtual ConsoleKey on_readable(std::string& to_board) = 0;
  // Bytes the board sent. Never blocks: a console nobody reads drops them.
  virtual void send(std::string_view bytes) = 0;
  // A line for the operator about the emulator itself (not the board's output).
  virtual void notice(std::string_view line) = 0;
  virtual bool is_terminal() const { return false; }
};

// The controlling terminal in raw mode; Ctrl-] leaves, Ctrl-T skips ahead.
std::unique_ptr<ConsolePort> open_stdio_console();
// A new pseudo-terminal; its path is printed on stderr.
std::unique_ptr<ConsolePort> open_pty_console(std::string& path);
// A listening TCP socket on 127.0.0.1:port; one client at a time.
std::unique_ptr<ConsolePort> open_tcp_console(std::uint16_t port);

// Telnet clients may negotiate options; those bytes are not console input.
class TelnetFilter {
 public:
  void feed(std::string_view in, std::string& out);

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac } state_ = State::kData;
};

inline constexpr char kQuitKey = 0x1D;       // Ctrl-]
inline constexpr char kSkipAheadKey = 0x14;  // Ctrl-T
inline constexpr char kDelete = 0x7F;
inline constexpr char kBackspace = 0x08;

// What the operator typed at this terminal: keys for the emulator are taken
// out, the rest goes to `to_board` (Backspace's DEL as BS).
ConsoleKey take_keys(const char* data, std::size_t n, std::string& to_board);

}  // namespace vxc5l::app
