// Runs programs for the tests of the command: with input, a time-out, and the
// output of both streams.
#pragma once

#include <sys/types.h>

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
  pid_t pid() const { return pid_; }
  // Exit status, or -1 after `timeout_s` (the program is then killed).
  int wait(int timeout_s);

 private:
  void drain(int timeout_ms);
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
};

Process spawn_process(const std::vector<std::string>& argv);

}  // namespace vxc5l::test
