/*
 * Runs one emulation session from the command line to the exit code. run() loads the firmware,
 * opens the console and the optional files, wires a Session between board and console, and leaves
 * the main loop to run_board() or to the debugger session. While the board runs it calls back into
 * Session::poll_host(), which queues console input and feeds it to the serial line through the
 * replay session. Output comes back through an observer on the serial device. Order matters at
 * both ends: power-on follows the wiring, and the console is closed before the last messages are
 * printed.
 */
#include "app/emulator_app.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "app/console_port.h"
#include "app/gdb_session.h"
#include "app/led_display.h"
#include "app/options.h"
#include "app/replay_session.h"
#include "app/rtc_setup.h"
#include "app/script.h"
#include "app/signals.h"
#include "app/trace_file.h"
#include "app/vcd_writer.h"
#include "core/board.h"
#include "core/time_text.h"
#include "models/deep_standby.h"
#include "models/led.h"
#include "models/rtc.h"
#include "models/scif2.h"

namespace vxc5l::app {
namespace {

// Console input waits here until the serial line has room for it; so what a
// terminal typed and the board has not taken yet can be dropped when it goes.
// Beyond this much the terminal is not read (and so held back) until the
// board has taken some.
constexpr std::size_t kMaxQueuedInput = 1024 * 1024;
// "2.500 s", to the millisecond.
std::string describe_seconds(Picos t) { return rounded_seconds_text(t, 3) + " s"; }
// The same with more digits where the time needs them to be exact.
std::string exact_seconds(Picos t) { return exact_seconds_text(t, 3) + " s"; }

// The virtual time at which --time-limit ends the run; every limit the
// options take is far within the board's clock.
Picos limit_time(const Options& o) {
  // Without the option the end of the board's clock is the limit, so run_board() needs one
  // comparison for both.
  return o.time_limit_ns ? Picos{*o.time_limit_ns} * kNanosecond : kClockEnd;
}

// Ends in a bare newline, so it is for times when no console holds the terminal raw. During the
// run, messages go through ConsolePort::notice() instead.
void say(const std::string& line) { std::fprintf(stderr, "vxc5l-emu: %s\n", line.c_str()); }

// Joins the board's callbacks to the console port. It keeps references, and the callbacks capture
// this, so the options, board, port and replay session must outlive it and it must stay in place
// while the board can call back.
class Session {
 public:
  Session(const Options& o, Board& board, ConsolePort& port, ReplaySession& replay)
      : o_(o), board_(board), port_(port), replay_(replay) {}

  // Must run before power-on, or early output and standby events would go unseen. script may be
  // null.
  void wire(ScriptRunner* script) {
    auto& scif = board_.device<Scif2Model>();
    scif.add_transmit_observer([this, script](std::uint8_t b) {
      // The replay session can hold output back. The script then does not see it either, so the
      // script and the console agree on what was printed.
      if (!replay_.shows(InputJournal::Output::kConsole)) return;
      char c = static_cast<char>(b);
      port_.send(std::string_view(&c, 1));
      if (script) script->on_output(c);
    });
    board_.set_host_poll([this](std::chrono::nanoseconds max_block) { poll_host(max_block); });
    replay_.set_skip_handler([this] { skip_ahead(); });

    if (auto* standby = board_.find_device<DeepStandbyModel>()) {
      standby->add_listener([this, standby](StandbyEvent ev, Picos when) {
        if (ev == StandbyEvent::kEntered) {
          std::string msg = "deep standby at " + rtc_now() + "; ";
          // An empty wake time means that no alarm is coming, so the notice names a reset as the
          // way out.
          if (auto wake = standby->wake_time()) {
            msg += "the RTC alarm wakes the board at " + rtc_alarm() + ", in " +
                   describe_seconds(*wake - when);
          } else {
            msg += "the RTC alarm can never match: only a reset ends it";
          }
          if (standby_mode() == StandbyMode::kSkip) {
            msg += "; skipping ahead";
            // Changes the clock only in a real-time run; with a virtual clock the call does
            // nothing.
            skip_ahead();
          } else if (o_.clock == ClockMode::kRealtime) {
            // The hint appears only in a real-time run that waits, where the key has an effect.
            msg += "; Ctrl-T skips ahead";
          }
          port_.notice(msg);
        } else {
          // True only if skip_ahead() changed the clock for this standby. The clock chosen in the
          // options then comes back before the firmware restarts.
          if (skipping_) {
            skipping_ = false;
            board_.set_clock_mode(o_.clock);
          }
          port_.notice("woken by the RTC alarm at " + rtc_now() + "; restarting");
        }
      });
    }
  }

  // An explicit option wins. Otherwise a real-time run waits standby out and any other clock skips
  // it.
  StandbyMode standby_mode() const {
    if (o_.standby) return *o_.standby;
    return o_.clock == ClockMode::kRealtime ? StandbyMode::kWait : StandbyMode::kSkip;
  }

  bool quit_requested() const { return quit_; }

  // Ctrl-T's skip, for the debugger's monitor command: the notice it gives.
  std::string skip_standby() {
    auto* standby = board_.find_device<DeepStandbyModel>();
    // Outside standby the request is refused and the clock is left alone: no wake-up event would
    // follow to switch it back.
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
    // BCD digits printed in hexadecimal read as decimal: 0x30 gives "30". A field without its
    // enable bit takes no part in the comparison and shows as "**", so an alarm on minute and
    // second alone may read "**:30:00".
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

  // Skipping means running on the virtual clock until the wake-up event, which the listener in
  // wire() uses to switch back. skipping_ makes a second request during the same standby do
  // nothing.
  void skip_ahead() {
    if (o_.clock == ClockMode::kRealtime && !skipping_) {
      skipping_ = true;
      board_.set_clock_mode(ClockMode::kVirtual);
    }
  }

 public:
  // One turn of host work, called by the board or by the debugger session. Queued input is offered
  // to the line first, so a queue that was full may have room again before the descriptors are
  // chosen. It blocks for at most max_block.
  void poll_host(std::chrono::nanoseconds max_block) {
    replay_.poll(board_);
    feed_line();
    pollfd fds[4];
    // A full queue is not read further: the terminal is held back (TCP flow
    // control, the pty's buffer) instead of the emulator's memory growing.
    const std::size_t n = queue_.size() < kMaxQueuedInput ? port_.wait_fds(fds, 4) : 0;
    timespec ts{};
    // A negative time counts as 0, a poll that does not wait. The rest is split for timespec:
    // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    auto ns = max_block.count() < 0 ? 0 : max_block.count();
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    int ready = 0;
    if (n > 0) {
      ready = ppoll(fds, n, &ts, nullptr);
    } else if (ns > 0) {
      // With nothing to watch, the time the board wants to pass must still pass, or a real-time
      // run would spin.
      nanosleep(&ts, nullptr);
    }
    // Zero is a timeout and a negative result an interruption. Either way there is nothing to read
    // in this turn.
    if (ready > 0) {
      std::string bytes;
      switch (port_.on_ready(fds, n, bytes)) {
        case ConsoleKey::kQuit:
          // Stopping the board gives the same stop reason as a signal does; quit_ lets run_board()
          // tell them apart.
          quit_ = true;
          board_.request_stop();
          break;
        case ConsoleKey::kSkipAhead: {
          auto* standby = board_.find_device<DeepStandbyModel>();
          if (standby && standby->in_standby()) {
            port_.notice("skipping ahead to the wake-up");
            skip_ahead();
            // The replay session is told only of a skip that really took place.
            replay_.skipped(board_);
          } else {
            port_.notice("Ctrl-T skips ahead only in deep standby");
          }
          break;
        }
        case ConsoleKey::kClientLeft:
          // Only input still queued here is dropped; a chunk already handed to the line stays with
          // the board.
          queue_.clear();
          queue_.shrink_to_fit();
          break;
        case ConsoleKey::kNone:
          break;
      }
      // Added after the switch, so kClientLeft clears only what was queued before this read.
      queue_ += bytes;
      feed_line();
    }
  }

  // The line takes the next chunk when it has sent the last one; its
  // character events wake the board for the next poll.
  void feed_line() {
    auto& scif = board_.device<Scif2Model>();
    // One chunk is under way at a time, and none while replayed input is pending. With the TCP
    // console's chunk of 16, 40 queued bytes go as 16, 16 and 8.
    if (queue_.empty() || scif.host_pending() || replay_.input_pending()) return;
    const std::size_t take = std::min(queue_.size(), port_.feed_chunk());
    // The view points into queue_, so the bytes may be erased only after this call.
    replay_.console_input(board_, std::string_view(queue_).substr(0, take));
    queue_.erase(0, take);
  }

 private:
  const Options& o_;
  Board& board_;
  ConsolePort& port_;
  ReplaySession& replay_;
  // Input read from the console but not yet given to the line. The limit is tested before a read,
  // so one read can take the queue a little above kMaxQueuedInput.
  std::string queue_;
  bool quit_ = false;
  // True from the switch to the virtual clock until the wake-up event.
  bool skipping_ = false;
};

// What the run loop needs to know about the end of the run.
struct Outcome {
  int code = kExitClean;
  std::string why;  // for a script's report
};

Outcome run_board(const Options& o, Board& board, ConsolePort& port, ScriptRunner* script,
                  TraceFile* trace, VcdWriter* vcd, const Session& session, ReplaySession& replay) {
  const Picos limit = limit_time(o);
  Outcome out;
  if (script) script->start(board);
  for (;;) {
    if (script) {
      // The script first acts on what the last chunk produced, so a script that is finished ends
      // the run before the limit is looked at.
      script->update(board);
      if (script->done()) return out;
    }
    if ((trace && trace->failed()) || (vcd && vcd->failed())) {
      out.code = kExitWriteFailed;
      out.why = "an output file could not be written";
      return out;
    }
    if (board.now() >= limit) {
      // The same test covers two ends: the limit the user asked for, a clean exit, and the end of
      // the board's clock, which is not.
      if (o.time_limit_ns) {
        out.why = "time limit of " + exact_seconds(limit) + " reached";
        return out;
      }
      port.notice("the board's virtual clock ends here, after " + describe_seconds(kClockEnd));
      out.code = kExitWriteFailed;
      out.why = "the board's clock ended";
      return out;
    }
    // At most a second of virtual time, and not past the limit: at 2.0 s with a limit of 2.5 s the
    // chunk is 0.5 s. The test above ensures that something is left.
    Picos chunk = std::min<Picos>(kSecond, limit - board.now());
    if (!replay.clip_chunk(board, chunk)) return out;  // the end of the recording
    RunResult r{StopReason::kDeadline, 0, {}};
    if (script) {
      const Picos due = script->deadline();
      // A deadline that is not in the future is left out, as it would leave no time to run.
      if (due > board.now()) chunk = std::min(chunk, due - board.now());
      // The condition ends the chunk early, so the script can act as soon as its step is ready.
      r = board.run_until([&] { return script->step_ready(board); }, chunk);
    } else {
      r = board.run_for(chunk);
    }
    // Told before the reason is judged, so that the last chunk is reported too.
    replay.chunk_done(board, r.reason);
    // These reasons end a chunk, not the run.
    if (r.reason == StopReason::kDeadline || r.reason == StopReason::kCondition ||
        r.reason == StopReason::kWaitingForInput)
      continue;
    if (r.reason == StopReason::kStopped) {
      out.why = session.quit_requested() ? "left with the quit key"
                                         : "stopped by signal " + std::to_string(stop_signal());
      return out;
    }
    port.notice(r.message.empty() ? std::string("the run stopped") : r.message);
    // Only a halt or a violation is expected to get this far, and whatever is not a halt counts as
    // a violation.
    out.code = r.reason == StopReason::kHalted ? kExitHalted : kExitViolation;
    out.why = r.reason == StopReason::kHalted ? "the firmware halted" : "a violation";
    return out;
  }
}

// A script takes precedence over the chosen serial kind and gets a console without input.
std::unique_ptr<ConsolePort> open_port(const Options& o) {
  if (!o.script_file.empty()) return open_output_console();
  switch (o.serial) {
    case SerialKind::kStdio:
      return open_stdio_console();
    case SerialKind::kPty: {
      std::string path;
      auto port = open_pty_console(path);
      say("console on " + path);
      return port;
    }
    case SerialKind::kTcp: {
      auto port = open_tcp_console(o.tcp_port, !o.tcp_nowait);
      say("console on 127.0.0.1:" + std::to_string(o.tcp_port));
      return port;
    }
  }
  return nullptr;
}

// Session keeps a reference to o, so this copy has to live until the end of the function.
int run(const Options& given) {
  Options o = given;
  ReplaySession replay;
  // A negative result means go on; zero or more is the exit code to leave with.
  if (const int refused = replay.prepare(o); refused >= 0) return refused;
  if (o.gdb_port && !o.script_file.empty()) {
    say("--gdb and --script do not go together: a script is no debugger's target");
    return kExitUsage;
  }
  if ((!o.record_path.empty() || !o.replay_path.empty()) && !o.script_file.empty()) {
    say("--record and --replay do not go together with --script");
    return kExitUsage;
  }
  std::unique_ptr<ScriptRunner> script;
  if (!o.script_file.empty()) {
    try {
      // Loaded before the console is opened, so a mistake in the script is reported on a terminal
      // still in its normal mode.
      script = std::make_unique<ScriptRunner>(load_script(o.script_file), o.script_file);
    } catch (const ScriptError& e) {
      say(e.what());
      return kExitUsage;
    }
  }

  Board board(BoardOptions{o.clock, o.strict, false});
  install_vxc5l_devices(board);
  try {
    board.load_elf(o.firmware);
  } catch (const LoadError& e) {
    say(e.what());
    return kExitBadImage;
  }

  // Declared after the board, so they are destroyed before it; the trace file's name lookup refers
  // to the board.
  std::unique_ptr<ConsolePort> port;
  std::unique_ptr<BatteryFile> battery;
  std::unique_ptr<TraceFile> trace;
  std::unique_ptr<VcdWriter> vcd;
  try {
    port = open_port(o);
    battery = setup_rtc(board, o.rtc, o.rtc_file);
    if (!o.trace_file.empty()) {
      trace = std::make_unique<TraceFile>(
          o.trace_file, o.trace_format,
          [&board](std::uint32_t addr) { return board.register_name(addr); });
      trace->attach(board);
    }
    if (!o.vcd_file.empty()) vcd = std::make_unique<VcdWriter>(o.vcd_file);
    replay.attach(board, *port);
  } catch (const std::exception& e) {
    // Closing the console first puts a raw terminal back, so the message prints properly. If
    // opening the console was what failed, port is empty and this does nothing.
    port.reset();
    say(e.what());
    return kExitUsage;
  }
  std::fflush(stderr);

  Session session(o, board, *port, replay);
  session.wire(script.get());
  LedDisplay led_display(o.led, *port);
  if (auto* led = board.find_device<LedModel>()) {
    // The display and the VCD file share one gate, so a change the replay session holds back
    // reaches neither.
    led->add_observer([&](Picos t, bool lit) {
      if (!replay.shows(InputJournal::Output::kLed)) return;
      led_display.show(t, lit);
      if (vcd) vcd->change(t, lit);
    });
  }

  std::unique_ptr<GdbSession> gdb;
  if (o.gdb_port) {
    // The debugger session runs its own loop and reaches the console, the quit flag and the output
    // files through these callbacks. They capture locals by reference, so it must not be run after
    // this function returns.
    GdbSession::Host host{*port, [&](std::chrono::nanoseconds t) { session.poll_host(t); },
                          [&] { return session.quit_requested() || stop_signalled(); },
                          [&] { return session.skip_standby(); }, trace.get(),
                          [&] { return (trace && trace->failed()) || (vcd && vcd->failed()); }};
    try {
      gdb = std::make_unique<GdbSession>(board, *o.gdb_port, std::move(host));
    } catch (const std::exception& e) {
      port.reset();
      say(e.what());
      return kExitUsage;
    }
    port->notice("debugger server on 127.0.0.1:" + std::to_string(gdb->port()));
  }

  set_signal_target(&board);
  auto host_start = std::chrono::steady_clock::now();
  Outcome outcome;
  bool ran = false;
  // Signals are checked before and after the wait. One that comes in either phase leaves the board
  // without power, and ran stays false.
  if (!stop_signalled() && port->wait_for_user(stop_signalled) && !stop_signalled()) {
    host_start = std::chrono::steady_clock::now();
    board.power_on();
    replay.powered_on(board);
    ran = true;
    if (gdb) {
      // For the debugger session 0 means no limit, unlike limit_time(), which gives the end of the
      // clock.
      const Picos limit = o.time_limit_ns ? limit_time(o) : 0;
      outcome.code = gdb->run(o.gdb_wait, replay.debugger_limit(limit));
      if (limit && board.now() >= limit) outcome.why = "time limit of " + exact_seconds(limit) + " reached";
    } else {
      outcome = run_board(o, board, *port, script.get(), trace.get(), vcd.get(), session, replay);
    }
    outcome.code = replay.finish(board, outcome.code);
  }
  // From here on a signal must not reach the board, which is about to be torn down.
  set_signal_target(nullptr);
  const auto host_time = std::chrono::steady_clock::now() - host_start;

  led_display.finish();
  // Errors are collected, not printed, because the terminal may still be raw. They come out after
  // port.reset().
  std::vector<std::string> errors;
  std::string error;
  if (vcd && !vcd->finish(board.now(), error)) errors.push_back(error);
  if (trace && !trace->finish(error)) errors.push_back(error);
  // A board that never ran changed nothing: its battery file stays as it is.
  if (battery && ran && !battery->save(board, error)) errors.push_back(error);
  port.reset();  // restores the terminal before the last words

  int code = outcome.code;
  for (const auto& e : errors) say(e);
  // A failed file changes only a clean result: a halt keeps its code 3.
  if (!errors.empty() && code == kExitClean) code = kExitWriteFailed;
  if (script) {
    // A script cut off by the end of the run is told why; it may count that as a failure, which is
    // asked next.
    if (!script->done()) script->on_run_end(code, outcome.why.empty() ? "stopped" : outcome.why);
    if (script->failed()) {
      // A failed script overrides the code the run itself gave.
      say("script failed at " + script->failure());
      code = kExitScriptFailed;
    }
  } else if (code == kExitClean && outcome.why.rfind("time limit", 0) == 0) {
    // Without a script nothing else has told the operator that the limit ended the run. The test
    // above compares the start of the text only.
    say(outcome.why);
  }
  if (o.stats) {
    const double host_s = std::chrono::duration<double>(host_time).count();
    // Guards against a division by zero. Example: 50,000,000 instructions in 2 s give 25.0.
    const double mips = host_s > 0 ? static_cast<double>(board.instructions()) / host_s / 1e6 : 0.0;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "stats: virtual time %s, %llu instructions, host time %.3f s, %.1f million "
                  "instructions per host second, %zu violations and guest errors",
                  describe_seconds(board.now()).c_str(),
                  static_cast<unsigned long long>(board.instructions()), host_s, mips,
                  board.violations().size());
    say(buf);
  }
  return code;
}

}  // namespace

// Help goes to stdout with a clean exit, while a mistake in the arguments goes to stderr with
// kExitUsage.
int run_emulator(const std::vector<std::string>& args) {
  ParseResult parsed = parse_options(args);
  if (!parsed.options) {
    say(parsed.error);
    return kExitUsage;
  }
  if (parsed.options->help) {
    std::fputs(usage_text().c_str(), stdout);
    return kExitClean;
  }
  return run(*parsed.options);
}

}  // namespace vxc5l::app
