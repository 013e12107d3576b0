/*
 * Starts the emulator as a child process and gives a test three ways in: the board's console, a
 * batch gdb and a bare socket to the debugger port. EmuWithGdb picks the port, spawns the emulator
 * and reads its stderr for the console's path and then for the debugger server's notice, so a
 * finished constructor means both are up. PtyTerminal's thread appends console output under a
 * mutex, and wait_for sleeps on it. RawClient runs no thread: its reading methods share one
 * buffer, so bytes left by one call go to the next.
 */
#include "gdb_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <stdexcept>

namespace vxc5l::test {

PtyTerminal::PtyTerminal(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;  // the emulator has gone already: nothing to read
  // Raw mode matters on this side too: with echo on, the line discipline would send the board's
  // output back to it as typed input.
  termios t{};
  ::tcgetattr(fd_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd_, TCSANOW, &t);
  // The destructor does not run when a constructor throws, so fd_ is closed by hand.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd_);
    throw std::runtime_error("no pipe for the console's reader");
  }
  // Woken by the board's output or by the destructor, never by a period.
  reader_ = std::thread([this] {
    for (bool open = true;;) {
      // poll ignores a negative descriptor. After the hang-up the thread thus sleeps on the wake
      // pipe alone instead of spinning on a hang-up that stays set.
      pollfd p[2] = {{open ? fd_ : -1, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      if (!p[0].revents) continue;
      char buf[512];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        open = false;  // the emulator has closed its side: no more output
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.append(buf, static_cast<std::size_t>(n));
      }
      grew_.notify_all();
    }
  });
}

PtyTerminal::~PtyTerminal() {
  // The order is wake, join, close: the reader must be gone before its descriptors are, or it
  // could poll a number already reused.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "", 1);
  if (reader_.joinable()) reader_.join();
  for (int fd : {fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void PtyTerminal::type(const std::string& bytes) {
  if (fd_ >= 0) (void)!::write(fd_, bytes.data(), bytes.size());
}

std::string PtyTerminal::output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

bool PtyTerminal::wait_for(const std::string& text, int timeout_ms, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  // The search covers everything from `from` on at each wake-up, so a text split over two reads is
  // still found, and one already there returns at once. A `from` of npos can only time out.
  return grew_.wait_until(lock, deadline, [&] {
    return out_.size() > from && out_.find(text, from) != std::string::npos;
  });
}

EmuWithGdb::EmuWithGdb(const EmuOptions& o)
    : port_(free_loopback_port()),
      firmware_(o.firmware.empty() ? std::string(VXC5L_FIRMWARE_ELF) : o.firmware),
      process_([&] {
        std::vector<std::string> argv = {VXC5L_EMU_EXE, "--clock", o.clock,
                                         "--serial",    "pty",     "--led",
                                         "off",         "--gdb",   std::to_string(port_)};
        if (o.wait) argv.push_back("--gdb-wait");
        argv.insert(argv.end(), o.extra.begin(), o.extra.end());
        argv.push_back(firmware_);
        return spawn_process(argv);
      }()) {
  pty_ = process_.read_stderr_until(std::regex("console on (/dev/pts/[0-9]+)"), 20);
  if (pty_.empty()) throw std::runtime_error("no console: " + process_.err_so_far());
  console_ = std::make_unique<PtyTerminal>(pty_);
  if (process_.read_stderr_until(std::regex("debugger server on 127\\.0\\.0\\.1:[0-9]+"), 20)
          .empty()) {
    throw std::runtime_error("no debugger server: " + process_.err_so_far());
  }
}

ProcessResult EmuWithGdb::gdb(const std::vector<std::string>& commands, int timeout_s) {
  std::vector<std::string> argv = {
      "gdb-multiarch", "-q",
      "-nx",           "-batch",
      "-ex",           "set confirm off",
      "-ex",           "set pagination off",
      "-ex",           "target remote 127.0.0.1:" + std::to_string(port_)};
  for (const auto& c : commands) {
    argv.push_back("-ex");
    argv.push_back(c);
  }
  // gdb loads this file's symbols before it runs the -ex commands, though it comes last.
  argv.push_back(firmware_);
  ProcessResult r = run_process(argv, "", timeout_s);
  // All of stderr follows all of stdout, so positions in `out` do not show the order between the
  // two streams.
  r.out += r.err;
  return r;
}

RawClient::RawClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
}

RawClient::~RawClient() {
  close();
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawClient::send_raw(const std::string& bytes) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test.
  if (fd_ >= 0) (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// The checksum is the byte sum modulo 256: "OK" is 0x4f + 0x4b = 0x9a, sent as "$OK#9a". Nothing
// is escaped, so a payload with '$' or '#' must come escaped.
void RawClient::send_packet(const std::string& payload) {
  unsigned sum = 0;
  for (unsigned char c : payload) sum += c;
  char check[4];
  std::snprintf(check, sizeof check, "%02x", sum & 0xFF);
  send_raw("$" + payload + "#" + check);
}

std::string RawClient::receive(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (!in_.empty() && (in_[0] == '+' || in_[0] == '-')) in_.erase(0, 1);
    const auto start = in_.find('$');
    const auto hash = in_.find('#', start == std::string::npos ? 0 : start);
    // Both checksum digits must be in before the packet is taken: "$OK#9a" has its hash at 3 and 3
    // + 3 <= 6, while "$OK#9" waits for more. The digits are not compared with the payload.
    if (start != std::string::npos && hash != std::string::npos && hash + 3 <= in_.size()) {
      std::string payload = in_.substr(start + 1, hash - start - 1);
      in_.erase(0, hash + 3);
      return payload;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Tested after the buffer, so a packet already read is returned even once the time is up or
    // the socket closed.
    if (fd_ < 0 || left <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {};
    in_.append(buf, static_cast<std::size_t>(n));
  }
}

// A packet still buffered from earlier is returned first, so read pending replies before asking.
std::string RawClient::request(const std::string& payload, int timeout_ms) {
  send_packet(payload);
  return receive(timeout_ms);
}

char RawClient::read_byte(int timeout_ms) {
  if (in_.empty() && fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return 0;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    in_.append(buf, static_cast<std::size_t>(n));
  }
  if (in_.empty()) return 0;
  const char c = in_[0];
  in_.erase(0, 1);
  return c;
}

std::string RawClient::read_until_closed(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string out = in_;
  in_.clear();
  while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    // Short waits let the loop look at the deadline again; a silent server delays the return by
    // about 50 ms at most.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string ctrl_c_after_ms(int ms) {
  char text[96];
  // The trailing & lets gdb go on to its next command while the sleep runs, and $PPID in the
  // subshell is still the parent of gdb's shell, gdb itself. The padding keeps the fraction right:
  // 1050 ms gives "1.050", not "1.50".
  std::snprintf(text, sizeof text, "shell (sleep %d.%03d; kill -INT $PPID) >/dev/null 2>&1 &",
                ms / 1000, ms % 1000);
  return text;
}

}  // namespace vxc5l::test
