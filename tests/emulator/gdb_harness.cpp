#include "gdb_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>

namespace vxc5l::test {

std::uint16_t free_loopback_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

PtyTerminal::PtyTerminal(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  termios t{};
  ::tcgetattr(fd_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd_, TCSANOW, &t);
  reader_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      out_.append(buf, static_cast<std::size_t>(n));
    }
  });
}

PtyTerminal::~PtyTerminal() {
  stop_ = true;
  reader_.join();
  ::close(fd_);
}

void PtyTerminal::type(const std::string& bytes) {
  (void)!::write(fd_, bytes.data(), bytes.size());
}

std::string PtyTerminal::output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

bool PtyTerminal::wait_for(const std::string& text, int timeout_ms, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (out_.size() > from && out_.find(text, from) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

EmuWithGdb::EmuWithGdb(const EmuOptions& o)
    : port_(free_loopback_port()),
      firmware_(o.firmware.empty() ? std::string(VXC5L_FIRMWARE_ELF) : o.firmware),
      process_([&] {
        std::vector<std::string> argv = {VXC5L_EMU_EXE, "--clock", o.clock, "--serial", "pty",
                                         "--led", "off", "--gdb", std::to_string(port_)};
        if (o.wait) argv.push_back("--gdb-wait");
        argv.insert(argv.end(), o.extra.begin(), o.extra.end());
        argv.push_back(firmware_);
        return spawn_process(argv);
      }()) {
  pty_ = process_.read_stderr_until(std::regex("console on (/dev/pts/[0-9]+)"), 20);
  if (pty_.empty()) throw std::runtime_error("no console: " + process_.err_so_far());
  console_ = std::make_unique<PtyTerminal>(pty_);
  if (process_.read_stderr_until(std::regex("debugger server on 127\\.0\\.0\\.1:[0-9]+"), 20).empty()) {
    throw std::runtime_error("no debugger server: " + process_.err_so_far());
  }
}

ProcessResult EmuWithGdb::gdb(const std::vector<std::string>& commands, int timeout_s) {
  std::vector<std::string> argv = {"gdb-multiarch", "-q", "-nx", "-batch",
                                   "-ex", "set confirm off", "-ex", "set pagination off",
                                   "-ex", "target remote 127.0.0.1:" + std::to_string(port_)};
  for (const auto& c : commands) {
    argv.push_back("-ex");
    argv.push_back(c);
  }
  argv.push_back(firmware_);
  ProcessResult r = run_process(argv, "", timeout_s);
  r.out += r.err;
  return r;
}

std::string ctrl_c_after_ms(int ms) {
  char text[96];
  std::snprintf(text, sizeof text, "shell (sleep %d.%03d; kill -INT $PPID) >/dev/null 2>&1 &",
                ms / 1000, ms % 1000);
  return text;
}

}  // namespace vxc5l::test
