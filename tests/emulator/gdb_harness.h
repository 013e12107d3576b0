// vxc5l-emu with its debugger port, driven by the real gdb-multiarch in batch
// mode, with the board's console on a pseudo-terminal that the test reads and
// types into.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace vxc5l::test {

// The slave side of the board's console pty, raw, read in the background.
class PtyTerminal {
 public:
  explicit PtyTerminal(const std::string& path);
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  void type(const std::string& bytes);
  // Waits until the board's output from `from` on contains `text`.
  bool wait_for(const std::string& text, int timeout_ms, std::size_t from = 0);
  std::string output();

 private:
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // written to end the reader
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string out_;
  std::thread reader_;
};

struct EmuOptions {
  std::string clock = "virtual";
  std::string firmware;  // default: the demonstration image
  bool wait = true;
  std::vector<std::string> extra;
};

// vxc5l-emu --serial pty --gdb PORT [--gdb-wait]: started and ready.
class EmuWithGdb {
 public:
  explicit EmuWithGdb(const EmuOptions& options = {});
  std::uint16_t port() const { return port_; }
  const std::string& pty() const { return pty_; }
  PtyTerminal& console() { return *console_; }
  Process& process() { return process_; }
  // gdb-multiarch -batch with these commands after `target remote`.
  // Its stdout and stderr (where monitor output goes) are both in `out`.
  ProcessResult gdb(const std::vector<std::string>& commands, int timeout_s = 60);

 private:
  std::uint16_t port_ = 0;
  std::string firmware_;
  Process process_;
  std::string pty_;
  std::unique_ptr<PtyTerminal> console_;
};

// A debugger's connection spoken by hand: packets out, payloads in.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return fd_ >= 0; }
  void send_raw(const std::string& bytes);
  void send_packet(const std::string& payload);
  // The next packet's payload, '+' and '-' skipped; "" on time-out or EOF.
  std::string receive(int timeout_ms = 5000);
  std::string request(const std::string& payload, int timeout_ms = 5000);
  // The next byte as it comes ('+', '-', '$', ...); 0 on time-out.
  char read_byte(int timeout_ms = 5000);
  // Everything until the server closes the connection (or the time-out).
  std::string read_until_closed(int timeout_ms = 5000);
  void close();

 private:
  int fd_ = -1;
  std::string in_;
};

// A gdb command that sends gdb itself SIGINT (the operator's Ctrl-C) after
// `ms` milliseconds, while the command after it runs.
std::string ctrl_c_after_ms(int ms);

}  // namespace vxc5l::test
