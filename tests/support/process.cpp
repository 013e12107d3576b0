/*
 * Starts child programs and collects their output through pipes, with steady-clock deadlines.
 * run_process() handles a whole run in one loop, while a Process keeps the pid and descriptors so
 * a test can come back to them. Its reading and waiting methods all pull data through drain() into
 * err_ and out_, which only grow. Both ways launch with start(), which makes the child a group
 * leader so that kill(-pid) also reaches its descendants in that group, and both collect the exit
 * with reap_by() and decode().
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace vxc5l::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts argv[0] (searched on PATH) on the given descriptors, in a process
// group of its own; -1 when it would not start. The child shares the test's
// memory until it runs the program: a fork would copy the page tables of a
// test process that holds booted boards and snapshots, and have it fault on
// its own pages afterwards.
pid_t start(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd) {
  // The pointers borrow from argv, which outlives the spawn call; the list must end in a null
  // pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  // The copies made by dup2 lose close-on-exec, so pipes opened with that flag still reach the
  // child as descriptors 0 to 2.
  posix_spawn_file_actions_adddup2(&files, in_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, err_fd, STDERR_FILENO);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  // posix_spawnp returns the error instead of setting errno, and pid is unspecified after a
  // failure, hence the reset to -1.
  if (posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// Waits up to `deadline` for `pid` to end and reaps it: 1 when it ended, 0
// when it still runs, -1 when it is not a child to wait for. Woken by the exit
// itself where the kernel offers a pidfd.
int reap_by(pid_t pid, Clock::time_point deadline, int* status) {
  // A raw system call that gives -1 where the kernel lacks it; the loop then falls back to looking
  // every 5 ms.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int result = 0;
  for (;;) {
    // Asked before the deadline is looked at, so a child that has already ended is reaped even
    // when the deadline has passed.
    const pid_t done = waitpid(pid, status, WNOHANG);
    if (done != 0) {
      result = done == pid ? 1 : -1;
      break;
    }
    // The cast truncates: with 0.6 ms left this is 0 and the wait ends.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (fd >= 0) close(fd);
  return result;
}

// An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          int timeout_s, int stdin_delay_ms) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  pid_t pid = start(argv, in[0], out[1], err[1]);
  // The parent must drop its copies of the write ends, or the reads below would never see end of
  // file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ProcessResult r;
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return r;
  }
  // A child that is slow to read its stdin must not block this loop, which also has to empty the
  // child's output pipes.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  const auto begin = Clock::now();
  const auto deadline = begin + std::chrono::seconds(timeout_s);
  // The delay counts against the time-out: with 30 s and 500 ms, writing starts at 0.5 s and the
  // deadline stays at 30 s.
  const auto write_at = begin + std::chrono::milliseconds(stdin_delay_ms);
  std::size_t written = 0;
  bool out_open = true, err_open = true, in_open = true;
  if (input.empty()) {
    close(in[1]);
    in_open = false;
  }
  while ((out_open || err_open) && Clock::now() < deadline) {
    if (in_open && Clock::now() >= write_at) {
      ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A partial write resumes at `written` in the next round and EAGAIN just waits for it; any
      // other error gives up on the input.
      if (written == input.size() || (n < 0 && errno != EAGAIN)) {
        close(in[1]);
        in_open = false;
      }
    }
    // poll skips an entry whose descriptor is -1. The 20 ms cap brings the loop back to the stdin
    // side while the child is silent.
    pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    poll(p, 2, 20);
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writers are gone and which holds no data reports POLLHUP alone; the read then
      // returns 0 and marks the stream closed.
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      else (i == 0 ? out_open : err_open) = false;
    }
  }
  if (in_open) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  // A child may close its outputs and run on, so it gets what is left of the same deadline before
  // its group is killed.
  if (reap_by(pid, deadline, &status) == 0) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.status = decode(status);
  return r;
}

// Only stderr is captured here; in_fd_ and out_fd_ stay -1, which the other methods take as
// absent.
Process::Process(const std::vector<std::string>& argv) {
  int err[2];
  if (pipe(err)) return;
  int devnull = open("/dev/null", O_RDWR);
  pid_ = start(argv, devnull, devnull, err[1]);
  close(devnull);
  close(err[1]);
  err_fd_ = err[0];
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

// The source must give up its pid and descriptors, or its destructor would kill the program the
// new object now owns.
Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      err_fd_(other.err_fd_),
      in_fd_(other.in_fd_),
      out_fd_(other.out_fd_),
      err_(std::move(other.err_)),
      out_(std::move(other.out_)),
      consumed_(other.consumed_) {
  other.pid_ = -1;
  other.err_fd_ = other.in_fd_ = other.out_fd_ = -1;
}

// The waitpid after the kill leaves no zombie. Once wait() has reaped the child pid_ is -1, so no
// reused pid gets signalled.
Process::~Process() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (err_fd_ >= 0) close(err_fd_);
  if (in_fd_ >= 0) close(in_fd_);
  if (out_fd_ >= 0) close(out_fd_);
}

// Waits for either stream, then reads both until they are empty. The inner loops end only because
// the descriptors are non-blocking.
void Process::drain(int timeout_ms) {
  pollfd p[2] = {{err_fd_, POLLIN, 0}, {out_fd_, POLLIN, 0}};
  if (poll(p, 2, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n;
  if (err_fd_ >= 0)
    while ((n = read(err_fd_, buf, sizeof buf)) > 0) err_.append(buf, static_cast<std::size_t>(n));
  if (out_fd_ >= 0)
    while ((n = read(out_fd_, buf, sizeof buf)) > 0) out_.append(buf, static_cast<std::size_t>(n));
}

// Goes to the program alone, not to its group as the destructor's kill does.
void Process::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// The buffer is searched before the clock is checked, so text already read matches even with a
// zero time-out. With "ab> cd" and needle "> ", consumed_ becomes 4 and "cd" stays unread; a
// time-out leaves consumed_ as it was.
bool Process::read_until(const std::string& needle, int timeout_s) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  for (;;) {
    const std::size_t at = out_.find(needle, consumed_);
    if (at != std::string::npos) {
      consumed_ = at + needle.size();
      return true;
    }
    if (Clock::now() >= deadline) return false;
    drain(50);
  }
}

void Process::write_stdin(const std::string& text) {
  std::size_t done = 0;
  while (in_fd_ >= 0 && done < text.size()) {
    ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    else drain(10);
  }
}

// The -1 turns later writes and closes into no-ops, so a descriptor number reused elsewhere is not
// closed by mistake.
void Process::close_stdin() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

Process spawn_interactive(const std::vector<std::string>& argv) {
  Process p;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child: one holding in[1] would never see its
  // own stdin end after close_stdin().
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return p;
  p.pid_ = start(argv, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  p.in_fd_ = in[1];
  p.out_fd_ = out[0];
  p.err_fd_ = err[0];
  fcntl(p.out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(p.err_fd_, F_SETFL, O_NONBLOCK);
  return p;
}

// Searches all of err_ each time and consumes nothing, so an earlier match is found again. A
// pattern without a group returns the whole match.
std::string Process::read_stderr_until(const std::regex& re, int timeout_s) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  std::smatch m;
  while (Clock::now() < deadline) {
    if (std::regex_search(err_, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
    drain(50);
  }
  return {};
}

// On a time-out pid_ stays set: wait() can be called again, and the destructor still kills the
// program.
int Process::wait(int timeout_s) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  int status = 0;
  for (;;) {
    // A child blocked on a full pipe could not exit, so its output is emptied before each short
    // wait.
    drain(0);
    // Between drains the pipes may fill; the exit itself ends the wait at once.
    const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
    const int ended = reap_by(pid_, slice, &status);
    if (ended > 0) {
      pid_ = -1;
      // Picks up what the child wrote between the last drain and its exit.
      drain(0);
      return decode(status);
    }
    if (ended < 0 || Clock::now() >= deadline) return -1;
  }
}

Process spawn_process(const std::vector<std::string>& argv) { return Process(argv); }

// The caller keeps ownership of the descriptors; the Process stores none, so it neither reads nor
// closes them.
Process spawn_on(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd) {
  Process p;
  p.pid_ = start(argv, in_fd, out_fd, err_fd);
  return p;
}

// Prefix "log", pid 812 and test Boots give "log-812-Boots"; the pid keeps parallel test processes
// apart. A second call with the same prefix in one test deletes the first call's files.
std::filesystem::path test_temp_dir(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (prefix + "-" + std::to_string(::getpid()) + "-" +
                               (info ? info->name() : "setup"));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binding to port 0 makes the kernel choose a port, which getsockname reads back. The close
// releases it, so another program could take it before the caller does.
std::uint16_t free_loopback_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace vxc5l::test
