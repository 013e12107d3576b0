/*
 * Turns process signals into a remembered number and a stop request to the registered board. The
 * handlers share only the two globals below, and the getters read the first stop signal back
 * later.
 */
#include "app/signals.h"

#include <signal.h>

#include <atomic>

#include "app/console_port.h"
#include "core/board.h"

namespace vxc5l::app {
namespace {

volatile sig_atomic_t g_stop_signal = 0;
std::atomic<Board*> g_target{nullptr};

void on_stop(int sig) {
  if (!g_stop_signal) g_stop_signal = sig;
  if (Board* b = g_target.load()) b->request_stop();
}

void on_fatal(int sig) {
  restore_terminal_now();
  // With the default action back, raising the signal again makes the process end with that
  // signal's own status.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void install_signal_handlers() {
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &stop, nullptr);
  struct sigaction fatal {};
  fatal.sa_handler = on_fatal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &fatal, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool stop_signalled() { return g_stop_signal != 0; }
int stop_signal() { return g_stop_signal; }
void set_signal_target(Board* board) { g_target.store(board); }

}  // namespace vxc5l::app
