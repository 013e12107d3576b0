#include "app/emulator_app.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/console_port.h"
#include "app/gdb_session.h"
#include "app/led_display.h"
#include "app/options.h"
#include "app/replay_session.h"
#include "app/rtc_setup.h"
#include "app/trace_file.h"
#include "app/vcd_writer.h"
#include "core/board.h"
#include "models/deep_standby.h"
#include "models/led.h"
#include "models/rtc.h"
#include "models/scif2.h"

namespace vxc5l::app {
namespace {

Board* g_board = nullptr;
volatile sig_atomic_t g_signalled = 0;

void on_signal(int) {
  g_signalled = 1;
  if (g_board) g_board->request_stop();
}

std::string describe_seconds(Picos t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(t) / static_cast<double>(kSecond));
  return buf;
}

class Session {
 public:
  Session(const Options& o, Board& board, ConsolePort& port, ReplaySession& replay)
      : o_(o), board_(board), port_(port), replay_(replay) {}

  void wire() {
    auto& scif = board_.device<Scif2Model>();
    scif.add_transmit_observer([this](std::uint8_t b) {
      if (!replay_.shows(InputJournal::Output::kConsole)) return;
      char c = static_cast<char>(b);
      port_.send(std::string_view(&c, 1));
    });
    board_.set_host_poll([this](std::chrono::nanoseconds max_block) { poll_host(max_block); });
    replay_.set_skip_handler([this] { skip_ahead(); });

    if (auto* standby = board_.find_device<DeepStandbyModel>()) {
      standby->add_listener([this, standby](StandbyEvent ev, Picos when) {
        if (ev == StandbyEvent::kEntered) {
          std::string msg = "deep standby at " + rtc_now() + "; ";
          if (auto wake = standby->wake_time()) {
            msg += "the RTC alarm wakes the board at " + rtc_alarm() + ", in " +
                   describe_seconds(*wake - when);
          } else {
            msg += "the RTC alarm can never match: only a reset ends it";
          }
          if (standby_mode() == StandbyMode::kSkip) {
            msg += "; skipping ahead";
            skip_ahead();
          } else if (o_.clock == ClockMode::kRealtime) {
            msg += "; Ctrl-T skips ahead";
          }
          port_.notice(msg);
        } else {
          if (skipping_) {
            skipping_ = false;
            board_.set_clock_mode(o_.clock);
          }
          (void)when;
          port_.notice("woken by the RTC alarm at " + rtc_now() + "; restarting");
        }
      });
    }
  }

  StandbyMode standby_mode() const {
    if (o_.standby) return *o_.standby;
    return o_.clock == ClockMode::kRealtime ? StandbyMode::kWait : StandbyMode::kSkip;
  }

  bool quit_requested() const { return quit_; }

  // Ctrl-T's skip, for the debugger's monitor command: the notice it gives.
  std::string skip_standby() {
    auto* standby = board_.find_device<DeepStandbyModel>();
    if (!standby || !standby->in_standby()) return "the board is not in deep standby";
    skip_ahead();
    return "skipping ahead to the wake-up";
  }

 private:
  std::string rtc_now() const {
    const auto* rtc = board_.find_device<RtcModel>();
    return rtc ? "RTC " + format_rtc_date_time(rtc->counters()) : std::string("RTC unknown");
  }

  // The alarm's compared fields, as the firmware programmed them (BCD).
  std::string rtc_alarm() const {
    const auto* rtc = board_.find_device<RtcModel>();
    if (!rtc) return "?";
    const RtcAlarm a = rtc->alarm_registers();
    auto field = [](std::uint8_t reg, std::uint8_t mask) {
      char buf[8];
      if (reg & kAlarmEnable) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(reg & mask));
      } else {
        std::snprintf(buf, sizeof buf, "**");
      }
      return std::string(buf);
    };
    return field(a.hour, kAlarmHourMask) + ":" + field(a.minute, kAlarmMinuteMask) + ":" +
           field(a.second, kAlarmSecondMask);
  }

  void skip_ahead() {
    if (o_.clock == ClockMode::kRealtime && !skipping_) {
      skipping_ = true;
      board_.set_clock_mode(ClockMode::kVirtual);
    }
  }

 public:
  void poll_host(std::chrono::nanoseconds max_block) {
    replay_.poll(board_);
    int fd = port_.wait_fd();
    pollfd p{fd, POLLIN, 0};
    timespec ts{};
    auto ns = max_block.count() < 0 ? 0 : max_block.count();
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    int n = fd >= 0 ? ppoll(&p, 1, &ts, nullptr) : (ns ? nanosleep(&ts, nullptr), 0 : 0);
    if (n <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    std::string bytes;
    switch (port_.on_readable(bytes)) {
      case ConsoleKey::kQuit:
        quit_ = true;
        board_.request_stop();
        break;
      case ConsoleKey::kSkipAhead: {
        auto* standby = board_.find_device<DeepStandbyModel>();
        if (standby && standby->in_standby()) {
          port_.notice("skipping ahead to the wake-up");
          skip_ahead();
          replay_.skipped(board_);
        } else {
          port_.notice("Ctrl-T skips ahead only in deep standby");
        }
        break;
      }
      case ConsoleKey::kNone:
        break;
    }
    if (!bytes.empty()) replay_.console_input(board_, bytes);
  }

 private:
  const Options& o_;
  Board& board_;
  ConsolePort& port_;
  ReplaySession& replay_;
  bool quit_ = false;
  bool skipping_ = false;
};

int run(const Options& given) {
  Options o = given;
  ReplaySession replay;
  if (const int refused = replay.prepare(o); refused >= 0) return refused;
  Board board(BoardOptions{o.clock, o.strict, false});
  install_vxc5l_devices(board);
  try {
    board.load_elf(o.firmware);
  } catch (const LoadError& e) {
    std::fprintf(stderr, "vxc5l-emu: %s\n", e.what());
    return kExitBadImage;
  }

  std::unique_ptr<ConsolePort> port;
  std::unique_ptr<TraceFile> trace;
  std::unique_ptr<VcdWriter> vcd;
  std::unique_ptr<BatteryFile> battery;
  try {
    battery = setup_rtc(board, o.rtc, o.rtc_file);
    if (!o.trace_file.empty()) {
      trace = std::make_unique<TraceFile>(o.trace_file);
      trace->attach(board);
    }
    if (!o.vcd_file.empty()) vcd = std::make_unique<VcdWriter>(o.vcd_file);
    switch (o.serial) {
      case SerialKind::kStdio:
        port = open_stdio_console();
        break;
      case SerialKind::kPty: {
        std::string path;
        port = open_pty_console(path);
        std::fprintf(stderr, "vxc5l-emu: console on %s\n", path.c_str());
        break;
      }
      case SerialKind::kTcp:
        port = open_tcp_console(o.tcp_port);
        std::fprintf(stderr, "vxc5l-emu: console on 127.0.0.1:%u\n", static_cast<unsigned>(o.tcp_port));
        break;
    }
    replay.attach(board, *port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vxc5l-emu: %s\n", e.what());
    return kExitUsage;
  }
  std::fflush(stderr);

  Session session(o, board, *port, replay);
  session.wire();
  LedDisplay led_display(o.led, *port);
  if (auto* led = board.find_device<LedModel>()) {
    led->add_observer([&](Picos t, bool lit) {
      if (!replay.shows(InputJournal::Output::kLed)) return;
      led_display.show(t, lit);
      if (vcd) vcd->change(t, lit);
    });
  }

  g_board = &board;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<GdbSession> gdb;
  if (o.gdb_port) {
    GdbSession::Host host{*port, [&](std::chrono::nanoseconds t) { session.poll_host(t); },
                          [&] { return session.quit_requested() || g_signalled != 0; },
                          [&] { return session.skip_standby(); }, trace.get()};
    try {
      gdb = std::make_unique<GdbSession>(board, *o.gdb_port, std::move(host));
    } catch (const std::exception& e) {
      port.reset();
      std::fprintf(stderr, "vxc5l-emu: %s\n", e.what());
      return kExitUsage;
    }
    port->notice("debugger server on 127.0.0.1:" + std::to_string(gdb->port()));
  }

  board.power_on();
  replay.powered_on(board);
  const Picos limit = o.time_limit_s
                          ? static_cast<Picos>(*o.time_limit_s * static_cast<double>(kSecond))
                          : 0;
  int code = kExitClean;
  if (gdb) code = gdb->run(o.gdb_wait, limit);
  else for (;;) {
    Picos chunk = kSecond;
    if (limit) {
      if (board.now() >= limit) break;
      chunk = std::min(chunk, limit - board.now());
    }
    if (!replay.clip_chunk(board, chunk)) break;
    RunResult r = board.run_for(chunk);
    replay.chunk_done(board, r.reason);
    if (r.reason == StopReason::kDeadline || r.reason == StopReason::kCondition ||
        r.reason == StopReason::kWaitingForInput)
      continue;
    if (r.reason == StopReason::kStopped) break;
    port->notice(r.message.empty() ? std::string("the run stopped") : r.message);
    code = r.reason == StopReason::kHalted ? kExitHalted : kExitViolation;
    break;
  }
  code = replay.finish(board, code);
  g_board = nullptr;
  led_display.finish();
  if (vcd) vcd->finish(board.now());
  if (battery) {
    std::string error;
    if (!battery->save(board, error)) {
      port->notice(error);
    }
  }
  port.reset();  // restores the terminal before the last words
  if (code == kExitClean && limit && board.now() >= limit)
    std::fprintf(stderr, "vxc5l-emu: time limit of %s reached\n", describe_seconds(limit).c_str());
  return code;
}

}  // namespace

int run_emulator(const std::vector<std::string>& args) {
  ParseResult parsed = parse_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "vxc5l-emu: %s\n", parsed.error.c_str());
    return kExitUsage;
  }
  if (parsed.options->help) {
    std::fputs(usage_text().c_str(), stdout);
    return kExitClean;
  }
  return run(*parsed.options);
}

}  // namespace vxc5l::app
