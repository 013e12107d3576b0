#include "app/console_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vxc5l::app {
namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void write_all_or_drop(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // nobody reads (full buffer or gone): the bytes are lost, as on a real line
    }
  }
}

}  // namespace

ConsoleKey take_keys(const char* data, std::size_t n, std::string& to_board) {
  ConsoleKey key = ConsoleKey::kNone;
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] == kQuitKey) return ConsoleKey::kQuit;
    if (data[i] == kSkipAheadKey) {
      key = ConsoleKey::kSkipAhead;
      continue;
    }
    // The Backspace key of a Linux terminal sends DEL; the board's line
    // discipline erases on BS, as a terminal set to send ^H would send it.
    to_board.push_back(data[i] == kDelete ? kBackspace : data[i]);
  }
  return key;
}

namespace {

class StdioConsole final : public ConsolePort {
 public:
  StdioConsole() {
    in_ = STDIN_FILENO;
    terminal_ = isatty(in_) && tcgetattr(in_, &saved_) == 0;
    if (terminal_) {
      termios raw = saved_;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(in_, TCSANOW, &raw);
    }
  }
  ~StdioConsole() override {
    if (terminal_) tcsetattr(in_, TCSANOW, &saved_);
  }
  int wait_fd() const override { return eof_ ? -1 : in_; }
  ConsoleKey on_readable(std::string& to_board) override {
    char buf[256];
    ssize_t n = ::read(in_, buf, sizeof buf);
    if (n == 0) {
      eof_ = true;  // input ended (a pipe): the board keeps running
      return ConsoleKey::kNone;
    }
    if (n < 0) return ConsoleKey::kNone;
    return take_keys(buf, static_cast<std::size_t>(n), to_board);
  }
  void send(std::string_view bytes) override { write_all_or_drop(STDOUT_FILENO, bytes); }
  void notice(std::string_view line) override {
    std::string text = "[vxc5l-emu] " + std::string(line) + (terminal_ ? "\r\n" : "\n");
    write_all_or_drop(STDERR_FILENO, text);
  }
  bool is_terminal() const override { return terminal_; }

 private:
  int in_ = STDIN_FILENO;
  bool terminal_ = false;
  bool eof_ = false;
  termios saved_{};
};

class PtyConsole final : public ConsolePort {
 public:
  explicit PtyConsole(std::string& path) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    const char* name = ptsname(master_);
    if (!name) throw std::runtime_error("cannot name the pseudo-terminal");
    path = name;
    termios t{};
    if (tcgetattr(master_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(master_, TCSANOW, &t);
    }
    set_nonblocking(master_);
    // Hold the slave side open ourselves (never reading it): reads of the master
    // then do not fail with EIO before a terminal program attaches or after it
    // leaves, and what the board printed meanwhile waits in the line's buffer.
    keep_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~PtyConsole() override {
    if (keep_ >= 0) ::close(keep_);
    if (master_ >= 0) ::close(master_);
  }
  int wait_fd() const override { return master_; }
  ConsoleKey on_readable(std::string& to_board) override {
    char buf[256];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) to_board.append(buf, static_cast<std::size_t>(n));
    return ConsoleKey::kNone;
  }
  void send(std::string_view bytes) override { write_all_or_drop(master_, bytes); }
  void notice(std::string_view line) override {
    std::fprintf(stderr, "[vxc5l-emu] %.*s\n", static_cast<int>(line.size()), line.data());
  }

 private:
  int master_ = -1;
  int keep_ = -1;
};

class TcpConsole final : public ConsolePort {
 public:
  explicit TcpConsole(std::uint16_t port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 1) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                               std::strerror(errno));
    set_nonblocking(listen_);
  }
  ~TcpConsole() override {
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
  }
  int wait_fd() const override { return client_ >= 0 ? client_ : listen_; }
  ConsoleKey on_readable(std::string& to_board) override {
    if (client_ < 0) {
      client_ = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client_ >= 0) {
        telnet_ = TelnetFilter{};
        notice("console client connected");
      }
      return ConsoleKey::kNone;
    }
    char buf[256];
    ssize_t n = ::read(client_, buf, sizeof buf);
    if (n > 0) {
      telnet_.feed(std::string_view(buf, static_cast<std::size_t>(n)), to_board);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      ::close(client_);
      client_ = -1;
      notice("console client left; waiting for the next one");
    }
    return ConsoleKey::kNone;
  }
  void send(std::string_view bytes) override {
    if (client_ >= 0) write_all_or_drop(client_, bytes);
  }
  void notice(std::string_view line) override {
    std::fprintf(stderr, "[vxc5l-emu] %.*s\n", static_cast<int>(line.size()), line.data());
  }

 private:
  int listen_ = -1;
  int client_ = -1;
  TelnetFilter telnet_;
};

}  // namespace

void TelnetFilter::feed(std::string_view in, std::string& out) {
  constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kData:
        if (c == kIac) state_ = State::kIac;
        else out.push_back(ch);
        break;
      case State::kIac:
        if (c == kIac) {
          out.push_back(ch);
          state_ = State::kData;
        } else if (c >= kWill && c <= kDont) {
          state_ = State::kOption;
        } else if (c == kSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        if (c == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        state_ = (c == kSe) ? State::kData : State::kSub;
        break;
    }
  }
}

std::unique_ptr<ConsolePort> open_stdio_console() { return std::make_unique<StdioConsole>(); }
std::unique_ptr<ConsolePort> open_pty_console(std::string& path) {
  return std::make_unique<PtyConsole>(path);
}
std::unique_ptr<ConsolePort> open_tcp_console(std::uint16_t port) {
  return std::make_unique<TcpConsole>(port);
}

}  // namespace vxc5l::app
