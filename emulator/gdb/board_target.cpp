/*
 * Connects a GDB session to the emulated board: register, memory and point requests are translated
 * into calls on the board and its debug object, and execution advances in chunks under a small
 * state machine. resume(), attach(), detach(), kill() and report_now() only set the state and
 * flags; advance() does the running and turns the way a run ended into what the session is told.
 * The flags set beside request_stop() matter because advance() uses them to tell whose stop
 * request ended the run. monitor() serves the text commands and depends on optional hooks for the
 * trace and the standby skip.
 */
#include "gdb/board_target.h"

#include <cstdio>
#include <cstring>

#include "core/time_text.h"
#include "gdb/registers.h"
#include "models/rtc.h"

namespace vxc5l::gdb {
namespace {

// Register bytes travel least significant first: 78 56 34 12 loads as 0x12345678. The span may
// hold at most eight bytes, as a longer one would shift by 64 bits or more.
std::uint64_t load_le(std::span<const std::uint8_t> in) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < in.size(); ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

void store_le(std::uint64_t v, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Meant for the three banked classes only: any class other than SP and LR falls through to SPSR.
uc_arm_reg banked_reg(RegClass cls) {
  switch (cls) {
    case RegClass::kBankedSp:
      return UC_ARM_REG_SP;
    case RegClass::kBankedLr:
      return UC_ARM_REG_LR;
    default:
      return UC_ARM_REG_SPSR;
  }
}

std::string seconds(Picos t) { return seconds_text(t, 9) + " s"; }

// Strips spaces and tabs at both ends, but a newline only at the end.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

constexpr const char* kMonitorHelp =
    "monitor commands of the emulated VX/C5L board:\n"
    "  help           this text\n"
    "  reset          power-on reset: every model to its reset state, the core at\n"
    "                 the reset vector (virtual time goes on)\n"
    "  time           virtual time and instructions executed since power-on\n"
    "  trace on|off   start or stop the peripheral access trace\n"
    "  rtc            the RTC's counters, run state, flags and alarm\n"
    "  standby skip   in deep standby, jump ahead to the RTC alarm's wake-up\n";

}  // namespace

BoardTarget::BoardTarget(Board& board, Hooks hooks)
    : board_(board), debug_(board.debug()), hooks_(std::move(hooks)) {}

BoardTarget::~BoardTarget() {
  debug_.clear();
}

// --- registers ------------------------------------------------------------------

std::string BoardTarget::features_xml(std::string_view annex) const {
  return annex == "target.xml" ? target_description() : std::string();
}

unsigned BoardTarget::register_count() const {
  return kRegisterCount;
}

unsigned BoardTarget::register_size(unsigned regno) const {
  return regno < kRegisterCount ? register_bytes(register_info(regno)) : 0;
}

bool BoardTarget::read_register(unsigned regno, std::span<std::uint8_t> out) {
  // The caller's buffer must have exactly the register's size; an unknown number is refused before
  // register_info() is asked about it.
  if (regno >= kRegisterCount || out.size() != register_size(regno)) return false;
  const RegInfo& r = register_info(regno);
  std::uint64_t v = 0;
  switch (r.cls) {
    case RegClass::kCore:
      v = board_.reg(r.index);
      break;
    case RegClass::kCpsr:
      v = board_.cpsr();
      break;
    case RegClass::kVfpD:
      v = debug_.vfp_d(r.index);
      break;
    case RegClass::kFpscr:
      v = debug_.fpscr();
      break;
    case RegClass::kBankedSp:
    case RegClass::kBankedLr:
    case RegClass::kBankedSpsr:
      v = debug_.banked(r.mode, banked_reg(r.cls));
      break;
  }
  store_le(v, out);
  return true;
}

bool BoardTarget::write_register(unsigned regno, std::span<const std::uint8_t> in) {
  if (regno >= kRegisterCount || in.size() != register_size(regno)) return false;
  const RegInfo& r = register_info(regno);
  const std::uint64_t v = load_le(in);
  const auto v32 = static_cast<std::uint32_t>(v);
  switch (r.cls) {
    case RegClass::kCore:
      // With CPSR.T set, 0x8000 is passed on as 0x8001; with T clear, 0x8001 becomes 0x8000. The
      // CPSR is read at this moment, so a T bit written later has no part in the value passed
      // here.
      if (r.index == 15) {
        // The state (ARM or Thumb) is CPSR.T's, not the address's.
        board_.set_reg(15, (v32 & ~1u) | ((board_.cpsr() & (1u << 5)) ? 1u : 0u));
      } else {
        board_.set_reg(r.index, v32);
      }
      break;
    case RegClass::kCpsr:
      board_.set_cpsr(v32);
      break;
    case RegClass::kVfpD:
      debug_.set_vfp_d(r.index, v);
      break;
    case RegClass::kFpscr:
      debug_.set_fpscr(v32);
      break;
    case RegClass::kBankedSp:
    case RegClass::kBankedLr:
    case RegClass::kBankedSpsr:
      // User mode has no SPSR, so the write is refused instead of being passed on.
      if (r.cls == RegClass::kBankedSpsr && r.mode == CpuMode::kUser) return false;
      debug_.set_banked(r.mode, banked_reg(r.cls), v32);
      break;
  }
  return true;
}

// --- memory -----------------------------------------------------------------------

std::size_t BoardTarget::read_memory(std::uint32_t addr, std::span<std::uint8_t> out) {
  if (debug_.read_memory(addr, out)) return out.size();
  // As much as can be read: bisect on the readable prefix.
  std::size_t good = 0, bad = out.size();
  // `good` is a length known to be readable (0 to begin with) and `bad` one that failed. If 10 of
  // 16 bytes can be read, the probes are 8 (good), 12 (bad), 10 (good) and 11 (bad), which leaves
  // 10. This relies on every prefix of a readable range being readable too.
  while (bad - good > 1) {
    const std::size_t mid = good + (bad - good) / 2;
    if (debug_.read_memory(addr, out.first(mid))) {
      good = mid;
    } else {
      bad = mid;
    }
  }
  // The last probe may have been one that failed, so the good prefix is read once more to leave
  // its bytes in `out`.
  if (good > 0) debug_.read_memory(addr, out.first(good));
  return good;
}

bool BoardTarget::write_memory(std::uint32_t addr, std::span<const std::uint8_t> in) {
  return debug_.write_memory(addr, in);
}

// --- breakpoints and watchpoints --------------------------------------------------

bool BoardTarget::supports_point(PointKind) const {
  return true;
}

bool BoardTarget::insert_point(PointKind kind, std::uint32_t addr, std::uint32_t len) {
  // One bit per point kind, so that a software and a hardware breakpoint at one address can share
  // a single breakpoint in the debug object.
  const auto bit = 1u << static_cast<unsigned>(kind);
  switch (kind) {
    case PointKind::kSoftware:
    case PointKind::kHardware: {
      // Bit 0 is dropped so that a Thumb address and its even form find the same entry;
      // remove_point() does the same.
      addr &= ~1u;
      unsigned& kinds = break_kinds_[addr];
      // Only the first kind at an address adds the real breakpoint. The look-up above has already
      // created an entry, which must go again if adding fails, or a later insert would find a
      // stale one. Inserting the same kind twice changes nothing and succeeds.
      if (kinds == 0 && !debug_.add_breakpoint(addr)) {
        break_kinds_.erase(addr);
        return false;
      }
      kinds |= bit;
      return true;
    }
    // Watchpoints have no record here: the debug object is given the address, length and kind, and
    // its answer is returned as it is.
    case PointKind::kWrite:
      return debug_.add_watchpoint(addr, len, WatchKind::kWrite);
    case PointKind::kRead:
      return debug_.add_watchpoint(addr, len, WatchKind::kRead);
    case PointKind::kAccess:
      return debug_.add_watchpoint(addr, len, WatchKind::kAccess);
  }
  return false;
}

bool BoardTarget::remove_point(PointKind kind, std::uint32_t addr, std::uint32_t len) {
  const auto bit = 1u << static_cast<unsigned>(kind);
  switch (kind) {
    case PointKind::kSoftware:
    case PointKind::kHardware: {
      addr &= ~1u;
      auto it = break_kinds_.find(addr);
      // A kind that was not inserted is refused, even if the other kind holds a breakpoint at this
      // address.
      if (it == break_kinds_.end() || !(it->second & bit)) return false;
      it->second &= ~bit;
      // The real breakpoint stays until the last kind using it is gone.
      if (it->second == 0) {
        break_kinds_.erase(it);
        debug_.remove_breakpoint(addr);
      }
      return true;
    }
    case PointKind::kWrite:
      return debug_.remove_watchpoint(addr, len, WatchKind::kWrite);
    case PointKind::kRead:
      return debug_.remove_watchpoint(addr, len, WatchKind::kRead);
    case PointKind::kAccess:
      return debug_.remove_watchpoint(addr, len, WatchKind::kAccess);
  }
  return false;
}

// --- running ------------------------------------------------------------------------

bool BoardTarget::resume(Resume how) {
  switch (how) {
    case Resume::kContinue:
      state_ = State::kContinuing;
      // Makes the next advance() tell debug_.resume() that this is the first chunk after a
      // continue; the chunks after it pass false.
      first_chunk_ = true;
      return true;
    case Resume::kStep:
      state_ = State::kStepping;
      return true;
    default:
      return false;
  }
}

void BoardTarget::interrupt() {
  // advance() reports the stop to the debugger because of this flag; without it the same stop
  // would count as the host's.
  interrupt_ = true;
  board_.request_stop();
}

void BoardTarget::attach() {
  attached_ = true;
  debug_.set_catch_exceptions(true);
  // A stop from an earlier session must not be taken for the present one.
  last_stop_ = StopEvent{};
  // A target that is already halted needs no stop request; setting attach_stop_ there would leave
  // it to swallow a later stop.
  if (state_ != State::kHalted) {
    // It stops at the end of the running slice (or before the next one).
    attach_stop_ = true;
    board_.request_stop();
  }
}

void BoardTarget::detach() {
  // The points and their record are cleared together: an entry left in break_kinds_ would make a
  // later insert at that address succeed without adding a breakpoint.
  debug_.clear();
  break_kinds_.clear();
  debug_.set_catch_exceptions(false);
  attached_ = false;
  attach_stop_ = interrupt_ = false;
  // The board runs on freely without a debugger, except after kill(), which must stay halted.
  if (!killed_) state_ = State::kFree;
}

void BoardTarget::kill() {
  // If a run is under way, its kStopped result reaches advance() with this flag set and is passed
  // on as a host stop, ahead of the attach and interrupt cases.
  killed_ = true;
  state_ = State::kHalted;
  board_.request_stop();
}

// Translates the end of a run into a GDB stop. Cases that set nothing, such as a completed step or
// a step that ended at a deadline, keep StopEvent's defaults.
StopEvent BoardTarget::stop_event(const RunResult& r) {
  StopEvent ev;
  switch (r.reason) {
    case StopReason::kDebug: {
      const DebugStop& s = debug_.stop();
      switch (s.kind) {
        case DebugStop::Kind::kBreakpoint: {
          auto it = break_kinds_.find(s.addr);
          // An address with no entry counts as a software breakpoint, and so does one that holds
          // both kinds.
          const bool soft = it == break_kinds_.end() ||
                            (it->second & (1u << static_cast<unsigned>(PointKind::kSoftware)));
          ev.reason = soft ? StopEvent::Reason::kSwBreak : StopEvent::Reason::kHwBreak;
          break;
        }
        case DebugStop::Kind::kWatchpoint:
          ev.reason = s.watch == WatchKind::kWrite  ? StopEvent::Reason::kWatch
                      : s.watch == WatchKind::kRead ? StopEvent::Reason::kRWatch
                                                    : StopEvent::Reason::kAWatch;
          ev.data_addr = s.addr;
          break;
        case DebugStop::Kind::kStep:
          break;
        case DebugStop::Kind::kException: {
          // An undefined instruction is reported as SIGILL and the aborts as SIGSEGV; the message
          // also names the banked link register, lr_und or lr_abt, that holds the return address.
          const bool undefined = s.exception == CpuException::kUndefined;
          ev.signal = undefined ? kSigIll : kSigSegv;
          const char* what = undefined                                     ? "undefined instruction"
                             : s.exception == CpuException::kPrefetchAbort ? "prefetch abort"
                                                                           : "data abort";
          char text[96];
          std::snprintf(text, sizeof text,
                        "%s: stopped at its vector 0x%08x (the return address is in lr_%s)", what,
                        s.addr, undefined ? "und" : "abt");
          ev.message = text;
          break;
        }
      }
      break;
    }
    case StopReason::kViolation:
      ev.signal = kSigSegv;
      ev.message = r.message;
      break;
    case StopReason::kHalted:
      ev.signal = kSigTrap;
      ev.message = r.message;
      break;
    case StopReason::kStopped:
      ev.signal = kSigInt;
      break;
    default:
      break;
  }
  return ev;
}

// Queues a stop that no run produced. The next advance() delivers it before running anything, and
// the stepping state set here is replaced by kHalted at that point.
void BoardTarget::report_now(StopEvent stop) {
  reported_ = std::move(stop);
  state_ = State::kStepping;  // moving, as far as the session's loop is concerned
}

// Runs the board once according to state_ and sorts the result into four outcomes: nothing to
// report, a stop for the debugger, a stop for the host, or the end of the run. Where it returns
// early after running, state_ stays as it was, so the next call carries on; the exception is the
// attach stop, which halts.
BoardTarget::Advance BoardTarget::advance(Picos chunk) {
  Advance out;
  if (reported_) {
    state_ = State::kHalted;
    out.kind = Advance::Kind::kStopped;
    out.stop = std::move(*reported_);
    // Moving out of the optional leaves it engaged, so without the reset the same stop would be
    // delivered again.
    reported_.reset();
    last_stop_ = out.stop;
    // The remembered stop keeps its reason and signal but not the text, which goes out only with
    // the first report.
    last_stop_.message.clear();
    return out;
  }
  RunResult r{StopReason::kDeadline, board_.now(), {}};
  switch (state_) {
    case State::kHalted:
      return out;
    case State::kFree:
      r = board_.run_for(chunk);
      break;
    case State::kContinuing:
      r = debug_.resume(chunk, first_chunk_);
      first_chunk_ = false;
      break;
    case State::kStepping:
      // A step takes no account of `chunk`.
      r = debug_.step();
      break;
  }
  out.result = r;
  const bool stepping = state_ == State::kStepping;
  switch (r.reason) {
    case StopReason::kDeadline:
    case StopReason::kCondition:
    case StopReason::kWaitingForInput:
      // A free or continuing run just goes on with the next chunk, but a step must be answered, so
      // it falls through to the stop report even if no debug stop ended it.
      if (!stepping) return out;
      break;
    case StopReason::kStopped:
      // One kStopped result can have several causes, tested in this order: kill, attach, the
      // debugger's interrupt, and otherwise the host. An attach also uses up a pending interrupt,
      // so that it does not surface as a second stop.
      if (killed_) {
        out.kind = Advance::Kind::kHostStop;
        return out;
      }
      if (attach_stop_) {
        // The debugger asks why with '?': nothing to report now.
        attach_stop_ = interrupt_ = false;
        state_ = State::kHalted;
        last_stop_ = StopEvent{};
        return out;
      }
      if (!interrupt_) {
        out.kind = Advance::Kind::kHostStop;
        return out;
      }
      interrupt_ = false;
      break;
    case StopReason::kDebug:
      break;
    case StopReason::kViolation:
    case StopReason::kHalted:
      // With no debugger attached a violation or halt ends the run; with one it becomes an
      // ordinary stop, so the state can be examined.
      if (!attached_) {
        out.kind = Advance::Kind::kEnded;
        return out;
      }
      break;
  }
  // Every case that left the switch by break is a stop the debugger hears about.
  state_ = State::kHalted;
  out.kind = Advance::Kind::kStopped;
  out.stop = stop_event(r);
  last_stop_ = out.stop;
  last_stop_.message.clear();
  return out;
}

// --- monitor --------------------------------------------------------------------------

std::string BoardTarget::monitor(std::string_view command) {
  const std::string cmd = trimmed(command);
  if (cmd == "help" || cmd.empty()) return kMonitorHelp;
  if (cmd == "reset") {
    board_.reset(ResetKind::kPowerOn);
    // The earlier stop reason no longer describes the core after a reset. state_ is not touched.
    last_stop_ = StopEvent{};
    return "power-on reset: the core is at the reset vector\n";
  }
  if (cmd == "time") {
    return "virtual time " + seconds(board_.now()) + ", " + std::to_string(board_.instructions()) +
           " instructions\n";
  }
  if (cmd == "trace on" || cmd == "trace off") {
    // The hooks may be empty, and calling an empty std::function would throw.
    if (!hooks_.trace) return "the trace is not available here\n";
    return hooks_.trace(cmd == "trace on");
  }
  if (cmd == "rtc") {
    const auto* rtc = board_.find_device<RtcModel>();
    if (!rtc) return "this board has no RTC\n";
    const RtcCounters c = rtc->counter_registers();
    const RtcAlarm a = rtc->alarm_registers();
    // If the register gives no value, both flags are shown as 0.
    const std::uint32_t flags = rtc->peek(RtcModel::kControl1).value_or(0);
    char text[512];
    // The fields are printed in hex, digit for digit as the registers hold them: a minute register
    // of 0x59 shows as 59.
    std::snprintf(text, sizeof text,
                  "counters %04x-%02x-%02x %02x:%02x:%02x (day of week %x), %s\n"
                  "flags: carry %u, alarm %u\n"
                  "alarm registers: second %02x minute %02x hour %02x week %02x day %02x "
                  "month %02x year %04x%s\n",
                  c.year, c.month, c.day, c.hour, c.minute, c.second, c.week,
                  rtc->running() ? "counting" : "stopped", (flags & RtcModel::kCarryFlag) ? 1u : 0u,
                  (flags & RtcModel::kAlarmFlag) ? 1u : 0u, a.second, a.minute, a.hour, a.week,
                  a.day, a.month, a.year, a.year_enabled ? " (year compared)" : "");
    std::string out = text;
    // An empty result means no match lies ahead for the count as it now stands, which gets its own
    // sentence in place of a time.
    if (auto next = rtc->next_alarm_time()) {
      out += "the alarm matches next at virtual time " + seconds(*next) + "\n";
    } else {
      out += "the alarm does not match while the count goes on as it is\n";
    }
    return out;
  }
  if (cmd == "standby skip") {
    if (!hooks_.skip_standby) return "skipping deep standby is not available here\n";
    return hooks_.skip_standby();
  }
  return "unknown monitor command '" + cmd + "' (monitor help lists them)\n";
}

}  // namespace vxc5l::gdb
