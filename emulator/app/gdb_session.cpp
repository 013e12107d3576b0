/*
 * Serves one debugger at a time over loopback TCP and drives the board for it. run() is the main
 * loop: it advances the board in chunks while the target moves and waits in poll() while it is
 * halted. The board calls poll() during a chunk as well, so the debugger's bytes reach the
 * protocol server in both states; replies leave through send(). client_fd_ and server_ belong
 * together: accept_client() sets both and drop_client() ends both. Console work is left to the
 * callbacks in host_.
 */
#include "app/gdb_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/emulator_app.h"
#include "app/trace_file.h"
#include "gdb/board_target.h"
#include "gdb/server.h"
#include "replay/debugger/reverse_target.h"

namespace vxc5l::app {
namespace {

// The longest a halted target waits before run() looks again for a quit request or a failed output
// file.
constexpr auto kHaltedWait = std::chrono::milliseconds(200);
// A console that reports a hang-up without data (a pty nobody has open) is
// left out of the wait for a while, or the wait would spin.
constexpr auto kConsoleQuiet = std::chrono::milliseconds(50);

}  // namespace

GdbSession::GdbSession(Board& board, std::uint16_t port, Host host)
    : board_(board), host_(std::move(host)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0)
    throw std::runtime_error(std::string("debugger socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another address
  a.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 2) != 0) {
    // Copied before close(), which may change errno.
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("cannot serve the debugger on 127.0.0.1:" + std::to_string(port) +
                             ": " + why);
  }
  // Reads back the port really bound: with port 0 the system chooses one.
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);

  gdb::BoardTarget::Hooks hooks;
  hooks.trace = [this](bool on) { return trace(on); };
  hooks.skip_standby = [this] {
    // The callback is optional; without it the command answers with an empty text.
    return host_.skip_standby ? host_.skip_standby() + "\n" : std::string();
  };
  target_ = gdb::make_reversible_target(board_, std::move(hooks));
}

GdbSession::~GdbSession() {
  // The server goes first, since its output callback writes to client_fd_ through send().
  server_.reset();
  if (client_fd_ >= 0) ::close(client_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// The client socket is blocking, so the loop goes on until everything is sent or the connection
// fails. MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would end
// the process.
void GdbSession::send(std::string_view bytes) {
  if (client_fd_ < 0) return;
  while (!bytes.empty()) {
    const ssize_t n = ::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader notices the broken connection
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A --trace file takes precedence; otherwise entries go as text to the debugger's console. The
// returned line is the answer to the command.
std::string GdbSession::trace(bool on) {
  if (!on) {
    board_.set_trace_sink(nullptr);
    return "peripheral trace off\n";
  }
  if (host_.trace_file) {
    host_.trace_file->attach(board_);
    return "peripheral trace on, into the --trace file\n";
  }
  board_.set_trace_sink([this](const TraceEntry& e) {
    // The sink stays installed when the debugger leaves, so entries without a server are dropped.
    if (!server_) return;
    const TraceRecord record{e, board_.instructions(), 1, e.time};
    server_->console_output(
        format_trace_text(record, board_.function_name_at(e.pc), board_.register_name(e.addr)) +
        "\n");
  });
  return "peripheral trace on, to this console while the board runs\n";
}

void GdbSession::accept_client() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (client_fd_ >= 0) {
    static constexpr char kBusy[] = "vxc5l-emu: a debugger is already attached; one at a time\n";
    (void)!::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
    ::close(fd);
    host_.port.notice("a second debugger was refused: one is attached");
    return;
  }
  // Sends small replies at once instead of holding them back to be joined with later data.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_fd_ = fd;
  server_ = std::make_unique<gdb::Server>(*target_, [this](std::string_view b) { send(b); });
  target_->attach();
  host_.port.notice("debugger attached");
}

void GdbSession::drop_client() {
  // Has to be read before the server is destroyed. An orderly end was agreed through the protocol;
  // otherwise the target must be told that the connection was lost.
  const bool orderly = server_ && server_->closed();
  server_.reset();
  ::close(client_fd_);
  client_fd_ = -1;
  if (!orderly) target_->connection_lost();
  // No notice after a kill: run() ends on that flag.
  if (!target_->killed())
    host_.port.notice(orderly ? "debugger detached"
                              : "debugger connection lost; the board runs on");
}

void GdbSession::read_client() {
  char buf[4096];
  const ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // Zero means that the other side closed; an error other than the two above is treated alike.
  if (n <= 0) return drop_client();
  server_->feed(std::string_view(buf, static_cast<std::size_t>(n)));
  // The bytes just fed may have ended the session. drop_client() destroys the server, so nothing
  // may use it after this.
  if (server_->closed()) drop_client();
}

// Asks without waiting whether the console is still ready, after it has had its chance to read.
bool GdbSession::console_ready() {
  pollfd fds[kConsoleFds];
  const std::size_t n = host_.port.wait_fds(fds, kConsoleFds);
  timespec zero{};
  return n > 0 && ::ppoll(fds, n, &zero, nullptr) > 0;
}

// One round of host work. with_console is false while the target is halted: only the debugger's
// sockets are watched, and what is typed waits unread in the terminal.
void GdbSession::poll(std::chrono::nanoseconds max_block, bool with_console) {
  // The console's own poll feeds the line what it queued, and takes what the
  // terminal has sent.
  if (with_console) host_.poll_console(std::chrono::nanoseconds(0));
  // Room for the console's descriptors plus the listener and the client.
  pollfd fds[kConsoleFds + 2];
  nfds_t n = 0;
  std::size_t console = 0;
  int client = -1;
  if (with_console && std::chrono::steady_clock::now() >= console_quiet_until_) {
    console = host_.port.wait_fds(fds, kConsoleFds);
    n = console;
  }
  // The console's share at the front varies, so the places are noted: with two console descriptors
  // the listener is at 2 and the client at 3.
  const int listening = static_cast<int>(n);
  fds[n++] = {listen_fd_, POLLIN, 0};
  if (client_fd_ >= 0) {
    client = static_cast<int>(n);
    fds[n++] = {client_fd_, POLLIN, 0};
  }
  const auto ns = std::max<std::chrono::nanoseconds::rep>(0, max_block.count());
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  if (::ppoll(fds, n, &ts, nullptr) <= 0) return;
  bool console_woke = false;
  for (std::size_t i = 0; i < console; ++i) console_woke = console_woke || fds[i].revents != 0;
  if (console_woke) {
    host_.poll_console(std::chrono::nanoseconds(0));
    // Still ready: the console holds its terminal back (its queue is full,
    // or nobody has the pty open); wait on it again a little later.
    if (console_ready()) console_quiet_until_ = std::chrono::steady_clock::now() + kConsoleQuiet;
  }
  // The client comes before the listener: one that has hung up is dropped first, so a newcomer in
  // the same round is accepted, not refused. A hang-up may come without POLLIN, hence the test for
  // any event.
  if (client >= 0 && fds[client].revents) read_client();
  if (fds[listening].revents & POLLIN) accept_client();
}

// Returns the exit code. A limit of 0 means none. With wait the target is held, so the firmware
// does not start until a debugger lets it go.
int GdbSession::run(bool wait, Picos limit) {
  board_.set_host_poll([this](std::chrono::nanoseconds max_block) { poll(max_block); });
  if (wait) {
    target_->hold();
    host_.port.notice("waiting for a debugger on 127.0.0.1:" + std::to_string(port_));
  }
  int code = kExitClean;
  for (;;) {
    if (host_.quit_requested() || target_->killed()) break;
    if (host_.output_failed && host_.output_failed()) {
      code = kExitWriteFailed;
      break;
    }
    if (limit && board_.now() >= limit) break;
    if (!target_->moving()) {
      poll(kHaltedWait, false);
      continue;
    }
    Picos chunk = kSecond;
    if (limit) chunk = std::min(chunk, limit - board_.now());
    // kRan goes on with the next chunk, kHostStop ends with a clean code, and kStopped is reported
    // to the debugger, after which the loop carries on. What remains is a halt or a violation,
    // which ends the run.
    const gdb::BoardTarget::Advance a = target_->advance(chunk);
    if (a.kind == gdb::BoardTarget::Advance::Kind::kRan) continue;
    if (a.kind == gdb::BoardTarget::Advance::Kind::kHostStop) break;
    if (a.kind == gdb::BoardTarget::Advance::Kind::kStopped) {
      if (!a.stop.message.empty()) host_.port.notice(a.stop.message);
      if (server_) server_->report_stop(a.stop);
      continue;
    }
    host_.port.notice(a.result.message.empty() ? std::string("the run stopped") : a.result.message);
    code = a.result.reason == StopReason::kHalted ? kExitHalted : kExitViolation;
    break;
  }
  // A debugger that still sees the target as running is waiting for a stop report, so it is told
  // of the exit and its code.
  if (server_ && server_->running()) {
    gdb::StopEvent exited;
    exited.kind = gdb::StopEvent::Kind::kExited;
    exited.exit_code = code;
    server_->report_stop(exited);
  }
  // The hook set at the start leads into this object's poll(); from here on the board serves the
  // console alone.
  board_.set_host_poll(
      [this](std::chrono::nanoseconds max_block) { host_.poll_console(max_block); });
  return code;
}

}  // namespace vxc5l::app
