// Runs programs for the tests of the command: with input, a time-out, and the
// output of both streams.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace vxc5l::test {

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it would not start
  std::string out;
  std::string err;
};

// Runs argv[0] (searched on PATH) to completion, writing `input` to its stdin
// (after `stdin_delay_ms`) and then closing it; killed after `timeout_s`.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "",
                          int timeout_s = 30, int stdin_delay_ms = 0);

// A program left running while the test talks to it; killed when destroyed.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv);
  ~Process();
  Process(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads stderr until `re` matches; returns its first group ("" on time-out).
  std::string read_stderr_until(const std::regex& re, int timeout_s);
  const std::string& err_so_far() const { return err_; }
  // Exit status, or -1 after `timeout_s` (the program is then killed).
  int wait(int timeout_s);
  pid_t pid() const { return pid_; }
  // Sends `sig` to the program.
  void signal(int sig);

  // For a program started with spawn_interactive(): its stdin and stdout.
  // Reads stdout until it contains `needle` after what earlier calls consumed;
  // true when it does within `timeout_s` (a bound for a failure, never a delay).
  bool read_until(const std::string& needle, int timeout_s);
  const std::string& out_so_far() const { return out_; }
  // Output after the last read_until() match.
  std::string unread() const { return out_.substr(consumed_); }
  void write_stdin(const std::string& text);
  void close_stdin();

 private:
  friend Process spawn_interactive(const std::vector<std::string>& argv);
  friend Process spawn_on(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd);
  Process() = default;
  void drain(int timeout_ms);
  pid_t pid_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string err_;
  std::string out_;
  std::size_t consumed_ = 0;
};

Process spawn_process(const std::vector<std::string>& argv);

// A program on the caller's descriptors (a pseudo-terminal's slave side, say);
// only its exit status is watched.
Process spawn_on(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd);

// A fresh directory for the current test's files.
std::filesystem::path test_temp_dir(const std::string& prefix);
std::string read_file(const std::filesystem::path& path);
// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// A program the test talks to through its stdin and stdout (a terminal
// program such as socat standing in for the user's).
Process spawn_interactive(const std::vector<std::string>& argv);

}  // namespace vxc5l::test
