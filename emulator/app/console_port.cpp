/*
 * Connects the board's serial console to a host channel: stdin and stdout, a new pseudo-terminal,
 * a loopback TCP socket, or stdout alone. A poll loop asks the open port for its descriptors with
 * wait_fds(), waits on them, and hands the same array back to on_ready(), which reads and appends
 * input for the board to a string. Output goes the other way through send() and
 * write_all_or_drop(). The saved terminal settings are global to these functions, so
 * restore_terminal_now() works without a console object. take_keys() and TelnetFilter take out
 * bytes that are not meant for the board before they are appended.
 */
#include "app/console_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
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

// F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// write() may take part of the bytes, so the rest is tried again: of 10 bytes with 4 taken, the
// next call gets 6. On a non-blocking descriptor a full buffer gives EAGAIN, which ends the loop
// instead of stalling the board.
void write_all_or_drop(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      // Interrupted before anything was written: the same bytes are tried again.
      continue;
    } else {
      return;  // nobody reads (full buffer or gone): the bytes are lost, as on a real line
    }
  }
}

// For consoles that leave the operator's own terminal in its normal mode, where a bare newline
// also returns the cursor. StdioConsole builds its notices itself for that reason.
void notice_on_stderr(std::string_view line) {
  std::string text = "[vxc5l-emu] " + std::string(line) + "\n";
  write_all_or_drop(STDERR_FILENO, text);
}

// The terminal a console made raw, for restore_terminal_now().
termios g_saved_terminal{};
// Nonzero means that g_saved_terminal holds valid settings to go back to. The type is the one a
// signal handler may read and write.
volatile sig_atomic_t g_terminal_raw = 0;

}  // namespace

// Both the console's destructor and a signal handler may get here. The flag is cleared after the
// settings are back, so an interruption between the two steps restores the same settings twice
// rather than not at all.
void restore_terminal_now() {
  if (g_terminal_raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    g_terminal_raw = 0;
  }
}

// Example: "ab", Ctrl-T and DEL append "ab" and BS to to_board and return kSkipAhead. The quit key
// returns at once: what came before it has been appended, what comes after it is not looked at.
ConsoleKey take_keys(const char* data, std::size_t n, std::string& to_board) {
  ConsoleKey key = ConsoleKey::kNone;
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] == kQuitKey) return ConsoleKey::kQuit;
    if (data[i] == kSkipAheadKey) {
      // Remembered, not returned: the bytes behind it still go to the board, and a quit key later
      // in the same read takes precedence.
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

// terminal_ is settled once in the constructor and decides how input is treated: keys are picked
// out of a raw terminal's input, while a pipe's bytes pass unchanged.
class StdioConsole final : public ConsolePort {
 public:
  StdioConsole() {
    terminal_ = isatty(in_) && tcgetattr(in_, &g_saved_terminal) == 0;
    if (terminal_) {
      termios raw = g_saved_terminal;
      // Raw mode turns off echo, line editing and signal keys, so Ctrl-C reaches the board as a
      // byte. It also turns off output processing, which notice() has to allow for.
      cfmakeraw(&raw);
      // A read returns as soon as one byte is there, with no timer.
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      // Set before the change, so a signal that arrives between the two calls still finds settings
      // to restore. Restoring a terminal that has not changed yet does no harm.
      g_terminal_raw = 1;
      tcsetattr(in_, TCSANOW, &raw);
    }
  }
  ~StdioConsole() override { restore_terminal_now(); }
  std::size_t wait_fds(pollfd* fds, std::size_t max) const override {
    // A pipe at its end is reported ready on each poll. Offering no descriptor after that keeps
    // the caller from spinning.
    if (eof_ || max == 0) return 0;
    fds[0] = {in_, POLLIN, 0};
    return 1;
  }
  ConsoleKey on_ready(const pollfd* fds, std::size_t n, std::string& to_board) override {
    // A closed pipe can report POLLHUP without POLLIN, and it takes a read to find the end of the
    // input.
    if (n == 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return ConsoleKey::kNone;
    char buf[256];
    ssize_t got = ::read(in_, buf, sizeof buf);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      eof_ = true;  // input ended (a pipe): the board keeps running
      return ConsoleKey::kNone;
    }
    if (got < 0) return ConsoleKey::kNone;
    // In piped input the values of the operator's keys are ordinary data.
    if (!terminal_) {
      to_board.append(buf, static_cast<std::size_t>(got));
      return ConsoleKey::kNone;
    }
    return take_keys(buf, static_cast<std::size_t>(got), to_board);
  }
  void send(std::string_view bytes) override { write_all_or_drop(STDOUT_FILENO, bytes); }
  void notice(std::string_view line) override {
    // With output processing off, a newline alone would move down without going back to the first
    // column.
    std::string text = "[vxc5l-emu] " + std::string(line) + (terminal_ ? "\r\n" : "\n");
    write_all_or_drop(STDERR_FILENO, text);
  }
  bool is_terminal() const override { return terminal_; }

 private:
  int in_ = STDIN_FILENO;
  bool terminal_ = false;
  bool eof_ = false;
};

// It offers no descriptors, so the caller's poll has nothing to wait on and on_ready() has nothing
// to read.
class OutputConsole final : public ConsolePort {
 public:
  std::size_t wait_fds(pollfd*, std::size_t) const override { return 0; }
  ConsoleKey on_ready(const pollfd*, std::size_t, std::string&) override { return ConsoleKey::kNone; }
  void send(std::string_view bytes) override { write_all_or_drop(STDOUT_FILENO, bytes); }
  void notice(std::string_view line) override { notice_on_stderr(line); }
};

// Holds the master side; a terminal program opens the slave side by its path. The board's output
// goes into the line's buffer whether or not such a program is there.
class PtyConsole final : public ConsolePort {
 public:
  explicit PtyConsole(std::string& path) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    const char* name = ptsname(master_);
    if (!name) throw std::runtime_error("cannot name the pseudo-terminal");
    path = path_ = name;
    termios t{};
    // On Linux the master and the slave share these settings. Raw mode keeps the line from echoing
    // the board's output back as input and from translating newlines.
    if (tcgetattr(master_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(master_, TCSANOW, &t);
    }
    set_nonblocking(master_);
    // Hold the slave side open ourselves (never reading it): reads of the master
    // then do not fail with EIO before a terminal program attaches or after it
    // leaves, and what the board printed meanwhile waits in the line's buffer.
    keep_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Our own open is done: from now on opens and closes are the terminal program's.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch serves the open and close notices alone. If it cannot be set up, watch_ stays -1
    // and the console works without them.
    if (watch_ >= 0 && inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE) < 0) {
      ::close(watch_);
      watch_ = -1;
    }
  }
  ~PtyConsole() override {
    if (watch_ >= 0) ::close(watch_);
    if (keep_ >= 0) ::close(keep_);
    if (master_ >= 0) ::close(master_);
  }
  std::size_t wait_fds(pollfd* fds, std::size_t max) const override {
    std::size_t n = 0;
    if (n < max) fds[n++] = {master_, POLLIN, 0};
    if (watch_ >= 0 && n < max) fds[n++] = {watch_, POLLIN, 0};
    return n;
  }
  ConsoleKey on_ready(const pollfd* fds, std::size_t n, std::string& to_board) override {
    for (std::size_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      if (fds[i].fd == watch_) {
        watch_events();
      } else {
        char buf[256];
        ssize_t got = ::read(master_, buf, sizeof buf);
        if (got > 0) to_board.append(buf, static_cast<std::size_t>(got));
      }
    }
    return ConsoleKey::kNone;
  }
  void send(std::string_view bytes) override { write_all_or_drop(master_, bytes); }
  void notice(std::string_view line) override { notice_on_stderr(line); }

 private:
  // Reads until the non-blocking descriptor has no more events. opens_ counts the opens now in
  // force, and notices come only at the change from 0 to 1 and back: two opens and two closes give
  // 1, 2, 1, 0 and two notices.
  void watch_events() {
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buf[4096];
    ssize_t got;
    while ((got = ::read(watch_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        if (ev->mask & IN_OPEN) {
          if (opens_++ == 0) notice("a terminal opened " + path_);
        } else if (ev->mask & IN_CLOSE) {
          // A close whose open was not counted must not take the count below zero.
          if (opens_ > 0 && --opens_ == 0) notice("the terminal on " + path_ + " closed");
        }
        // Records differ in length: a name of ev->len bytes may follow the fixed part.
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }

  std::string path_;
  int master_ = -1;
  int keep_ = -1;
  int watch_ = -1;
  int opens_ = 0;
};

// listen_ stays open for the life of the object, while client_ is -1 whenever nobody is connected.
// That value decides whether output is sent or kept in backlog_.
class TcpConsole final : public ConsolePort {
 public:
  TcpConsole(std::uint16_t port, bool wait) : port_(port), wait_(wait) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    // Lets a new run bind the port while connections of an earlier one are still in TIME_WAIT.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 4) != 0) {
      // Saved first, because close() may change errno.
      const int err = errno;
      ::close(listen_);
      throw std::runtime_error("--serial tcp:" + std::to_string(port) + ": cannot listen on 127.0.0.1:" +
                               std::to_string(port) + ": " + std::strerror(err));
    }
    // A client may vanish between poll() and accept4(), which would then block on a blocking
    // socket.
    set_nonblocking(listen_);
  }
  ~TcpConsole() override {
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
  }
  bool wait_for_user(const std::function<bool()>& stopped) override {
    if (!wait_) return true;
    notice("waiting for a console client on 127.0.0.1:" + std::to_string(port_) +
           " before power-on");
    // The wait is cut into steps of 100 ms, so that stopped() is asked again even if no client
    // comes.
    while (client_ < 0) {
      if (stopped()) return false;
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) accept_client();
    }
    return true;
  }
  std::size_t wait_fds(pollfd* fds, std::size_t max) const override {
    std::size_t n = 0;
    if (n < max) fds[n++] = {listen_, POLLIN, 0};
    if (client_ >= 0 && n < max) fds[n++] = {client_, POLLIN, 0};
    return n;
  }
  ConsoleKey on_ready(const pollfd* fds, std::size_t n, std::string& to_board) override {
    ConsoleKey key = ConsoleKey::kNone;
    for (std::size_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == listen_) {
        accept_client();
      } else if (fds[i].fd == client_) {
        char buf[4096];
        ssize_t got = ::read(client_, buf, sizeof buf);
        if (got > 0) {
          // A Telnet command may be split between two reads; telnet_ keeps its place in it.
          telnet_.feed(std::string_view(buf, static_cast<std::size_t>(got)), to_board);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(client_);
          client_ = -1;
          notice("console client left; waiting for the next one");
          key = ConsoleKey::kClientLeft;
        }
      }
    }
    return key;
  }
  // Without a client the newest kTcpBacklog bytes are kept: 65,530 held plus 10 new ones make
  // 65,540, so the 4 oldest go.
  void send(std::string_view bytes) override {
    if (client_ >= 0) {
      write_all_or_drop(client_, bytes);
      return;
    }
    backlog_.append(bytes);
    if (backlog_.size() > kTcpBacklog) backlog_.erase(0, backlog_.size() - kTcpBacklog);
  }
  void notice(std::string_view line) override { notice_on_stderr(line); }
  // No more than the receive FIFO holds: a client's unread input goes with it.
  std::size_t feed_chunk() const override { return 16; }

 private:
  void accept_client() {
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener. It is asked for
    // here so that a slow client cannot hold up the board.
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client_ >= 0) {
      static constexpr char kBusy[] = "vxc5l-emu: the console is in use by another client\r\n";
      write_all_or_drop(fd, std::string_view(kBusy, sizeof kBusy - 1));
      ::close(fd);
      notice("a second console client was refused");
      return;
    }
    client_ = fd;
    // A command that the last client left unfinished must not swallow the first bytes of this one.
    telnet_ = TelnetFilter{};
    notice("console client connected");
    if (!backlog_.empty()) {
      // What does not fit into the socket's buffer now is dropped, and the backlog is emptied
      // either way.
      write_all_or_drop(client_, backlog_);
      backlog_.clear();
      backlog_.shrink_to_fit();
    }
  }

  std::uint16_t port_;
  bool wait_;
  int listen_ = -1;
  int client_ = -1;
  TelnetFilter telnet_;
  std::string backlog_;
};

}  // namespace

// A state machine whose state outlives the call, so commands may be split anywhere. Example: FF FD
// 01 41 goes through kIac and kOption back to kData, and only 41 is passed on.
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
        // A doubled 0xFF stands for one 0xFF of data.
        if (c == kIac) {
          out.push_back(ch);
          state_ = State::kData;
        } else if (c >= kWill && c <= kDont) {
          // 251 to 254 are followed by one option byte, which kOption swallows.
          state_ = State::kOption;
        } else if (c == kSb) {
          state_ = State::kSub;
          sub_length_ = 0;
        } else if (c >= kSe) {
          state_ = State::kData;  // a two-byte command (NOP, GA, ...)
        } else {
          // No command follows: the 0xFF was data, and so is this byte.
          out.push_back(static_cast<char>(kIac));
          out.push_back(ch);
          state_ = State::kData;
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        // The count starts at 0 and the limit is 64, so the 65th byte returns to kData. That byte
        // is still swallowed; the next one is data.
        if (c == kIac) state_ = State::kSubIac;
        else if (++sub_length_ > kMaxSubnegotiation) state_ = State::kData;
        break;
      case State::kSubIac:
        if (c == kSe) {
          state_ = State::kData;
        } else {
          // Not the end, so the byte belongs to the subnegotiation and counts toward its limit.
          state_ = State::kSub;
          if (++sub_length_ > kMaxSubnegotiation) state_ = State::kData;
        }
        break;
    }
  }
}

std::unique_ptr<ConsolePort> open_stdio_console() { return std::make_unique<StdioConsole>(); }
std::unique_ptr<ConsolePort> open_pty_console(std::string& path) {
  return std::make_unique<PtyConsole>(path);
}
std::unique_ptr<ConsolePort> open_tcp_console(std::uint16_t port, bool wait) {
  return std::make_unique<TcpConsole>(port, wait);
}
std::unique_ptr<ConsolePort> open_output_console() { return std::make_unique<OutputConsole>(); }

}  // namespace vxc5l::app
