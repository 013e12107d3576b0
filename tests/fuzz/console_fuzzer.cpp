#include "console_fuzzer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/time_text.h"
#include "models/deep_standby.h"
#include "models/rtc.h"
#include "models/scif2.h"

namespace vxc5l::fuzz {
namespace {

constexpr CpuMode kStackModes[] = {CpuMode::kSystem, CpuMode::kIrq, CpuMode::kFiq,
                                   CpuMode::kSupervisor, CpuMode::kAbort};
constexpr const char* kStackRegions[] = {"ARM_LIB_STACK", "IRQ_STACK", "FIQ_STACK", "SVC_STACK",
                                         "ABT_STACK"};
// What the firmware writes once it runs; the rest of its RAM (vector and
// handler copies, the translation table) is written at start-up only.
constexpr const char* kWritableData[] = {"DATA_HANDLER_JMPTBL", "DATA_RESET", "DATA"};
constexpr const char* kWritableZero[] = {"BSS_RESET", "ARM_LIB_HEAP", "BSS"};
// The loops in which the menus and the time entry stop after a failed line read.
constexpr const char* kReadFailureLoops[] = {"Sample_Main", "Sample_RTC_Main",
                                             "RTC_InputTimeAccept"};
// The commands that set the RTC counters: 1 (initialise) and 2 (set the time).
constexpr const char* kCounterSetters[] = {"Sample_RTC_Init", "Sample_RTC_SetTime"};

constexpr RxError kErrors[] = {RxError::kParity, RxError::kFraming, RxError::kBreak,
                               RxError::kReceive, RxError::kOverrun};
constexpr Picos kChunk = 50 * kMillisecond;
constexpr std::uint32_t kSampleEvery = 64;  // blocks between two stack pointer checks

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

std::string mode_name(CpuMode m) {
  switch (m) {
    case CpuMode::kSystem: return "System";
    case CpuMode::kIrq: return "IRQ";
    case CpuMode::kFiq: return "FIQ";
    case CpuMode::kSupervisor: return "Supervisor";
    case CpuMode::kAbort: return "Abort";
    default: return "another mode";
  }
}

}  // namespace

ConsoleFuzzer::ConsoleFuzzer(const ConsoleFuzzerOptions& options,
                             std::span<std::uint8_t> counters)
    : options_(options) {
  board_ = std::make_unique<Board>(BoardOptions{});
  install_vxc5l_devices(*board_);
  board_->load_elf(options_.elf);
  if (options_.plant_short_line_buffer) plant_short_line_buffer();

  for (const char* name : kStackRegions) stacks_.push_back(region(name, true));
  for (const char* name : kWritableData) {
    const Region r = region(name, false);
    writable_.push_back({r.base, r.limit - r.base});
  }
  for (const char* name : kWritableZero) {
    const Region r = region(name, true);
    writable_.push_back({r.base, r.limit - r.base});
  }
  for (const Region& r : stacks_) writable_.push_back({r.base, r.limit - r.base});

  // The snapshots come first, with no instrumentation in the way.
  boot();
  board_->device<Scif2Model>().add_transmit_observer(
      [this](std::uint8_t b) { output_ += static_cast<char>(b); });

  edges_ = std::make_unique<EdgeCounters>(*board_, counters);
  for (unsigned i = 0; i < std::size(kCounterSetters); ++i) {
    edges_->watch(i, board_->symbol_or_throw(kCounterSetters[i]));
  }
  edges_->set_sampler(
      kSampleEvery, [](void* self) { static_cast<ConsoleFuzzer*>(self)->sample_stack(); }, this);
  guard_ = std::make_unique<WriteGuard>(*board_, writable_);
  // Only the counters' accesses reach the sink: the console's cost nothing.
  const Window counters_window{RtcModel::kSecondCounter,
                               RtcModel::kYearCounter + 2 - RtcModel::kSecondCounter};
  board_->set_trace_sink([this](const TraceEntry& e) {
    if (e.kind != AccessKind::kWrite || counter_write_) return;
    if (setting_time_ || edges_->reached(0) || edges_->reached(1)) return;
    char text[64];
    std::snprintf(text, sizeof text, "RTC counter 0x%08x written with 0x%x", e.addr, e.value);
    counter_write_ = std::string(text) + " by " + board_->function_at(e.pc) +
                     " although no command to set the time ran";
  }, counters_window);
}

void ConsoleFuzzer::sample_stack() {
  if (stack_fault_ || starting_up_) return;
  const auto [cpsr, sp] = board_->cpsr_and_sp();
  const auto mode = static_cast<CpuMode>(cpsr & 0x1F);
  for (std::size_t i = 0; i < std::size(kStackModes); ++i) {
    if (kStackModes[i] != mode && !(mode == CpuMode::kUser && i == 0)) continue;
    if (sp < stacks_[i].base || sp > stacks_[i].limit) {
      stack_fault_ = mode_name(kStackModes[i]) + " stack pointer " + hex32(sp) + " outside " +
                     stacks_[i].name + " at " + board_->function_at(board_->reg(15));
      board_->request_stop();
    }
  }
}

ConsoleFuzzer::~ConsoleFuzzer() {
  guard_.reset();
  edges_.reset();
}

ConsoleFuzzer::Region ConsoleFuzzer::region(const std::string& name, bool zero_init) const {
  const std::string stem = "Image$$" + name + (zero_init ? "$$ZI$$" : "$$");
  return {name, board_->symbol_or_throw(stem + "Base"), board_->symbol_or_throw(stem + "Limit")};
}

// Moves the top menu's line buffer to 12 bytes before the end of BSS: the
// addresses Sample_Main loads with MOVW/MOVT pairs (ARM state) are rewritten.
void ConsoleFuzzer::plant_short_line_buffer() {
  const std::uint32_t buffer = board_->symbol_or_throw("sample_main_command_buf");
  const std::uint32_t moved = board_->symbol_or_throw("Image$$BSS$$ZI$$Limit") - 12;
  const std::uint32_t start = board_->symbol_or_throw("Sample_Main") & ~1u;
  const std::uint32_t size = board_->symbol_size("Sample_Main").value_or(0);
  const auto movw = [](std::uint32_t insn) { return (insn & 0x0FF00000) == 0x03000000; };
  const auto movt = [](std::uint32_t insn) { return (insn & 0x0FF00000) == 0x03400000; };
  const auto imm = [](std::uint32_t insn) { return ((insn >> 4) & 0xF000) | (insn & 0xFFF); };
  const auto with = [](std::uint32_t insn, std::uint32_t v) {
    return (insn & 0xFFF0F000) | ((v & 0xF000) << 4) | (v & 0xFFF);
  };
  int patched = 0;
  const std::uint32_t end = start + size;
  for (std::uint32_t at = start; at + 4 <= end; at += 4) {
    const std::uint32_t lo = board_->read32(at);
    if (!movw(lo) || imm(lo) != (buffer & 0xFFFF)) continue;
    // The MOVT that completes it: the next one to the same register (the
    // compiler may schedule other instructions between the two).
    for (std::uint32_t next = at + 4; next + 4 <= end; next += 4) {
      const std::uint32_t hi = board_->read32(next);
      if (!movt(hi) || ((hi >> 12) & 0xF) != ((lo >> 12) & 0xF)) continue;
      if (imm(hi) == buffer >> 16) {
        const std::uint32_t w_lo = with(lo, moved & 0xFFFF), w_hi = with(hi, moved >> 16);
        board_->write_physical(at, {reinterpret_cast<const std::uint8_t*>(&w_lo), 4});
        board_->write_physical(next, {reinterpret_cast<const std::uint8_t*>(&w_hi), 4});
        ++patched;
      }
      break;
    }
  }
  if (patched == 0) throw std::runtime_error("planted fault: the line buffer's address not found");
}

void ConsoleFuzzer::boot() {
  Scif2Model& serial = board_->device<Scif2Model>();
  RtcModel& rtc = board_->device<RtcModel>();
  const auto wait = [&](const char* what) {
    const RunResult r = board_->run_until_input_wait(5 * kSecond);
    if (r.reason != StopReason::kWaitingForInput) {
      throw std::runtime_error(std::string("fuzzer set-up: no prompt ") + what + ": " + r.message);
    }
  };
  for (int rtc_kind = 0; rtc_kind < 2; ++rtc_kind) {
    if (rtc_kind == 0) {
      rtc.set_power_on_state({2014, 12, 31, 3, 23, 59, 50}, true);
    } else {
      rtc.set_power_on_zero();
    }
    board_->power_on();
    wait("after power-on");
    const int base = rtc_kind * 4;
    snapshots_[base + 0] = board_->snapshot();
    serial.host_write("rtc\r");
    wait("of the RTC menu");
    snapshots_[base + 1] = board_->snapshot();
    serial.host_write("2\r");
    wait("of the time entry");
    snapshots_[base + 2] = board_->snapshot();
    board_->restore(*snapshots_[base + 1]);
    serial.host_write("6\r");
    wait("of the deep standby dialogue");
    snapshots_[base + 3] = board_->snapshot();
  }
}

std::optional<std::string> ConsoleFuzzer::run(std::span<const std::uint8_t> input) {
  if (input.empty()) return std::nullopt;
  const Board::Snapshot& snap = *snapshots_[input[0] & 7];
  if (full_restore_) {
    board_->restore(snap);
    if (guard_) guard_->drop_clean_pages();
    full_restore_ = false;
  } else {
    board_->restore_partial(snap, writable_);
  }
  Scif2Model& serial = board_->device<Scif2Model>();
  output_.clear();
  edges_->start_path();
  stack_fault_.reset();
  counter_write_.reset();
  error_sent_ = false;
  // The time entry's snapshot is taken inside command 2: the entry asked.
  setting_time_ = static_cast<Start>(input[0] & 3) == Start::kTimeEntry;

  // Kept from run to run with their room.
  std::vector<std::uint8_t>& sent = sent_;
  std::string& text = text_;
  sent.clear();
  text.clear();
  std::size_t queued = 0;
  std::optional<std::string> failure;
  const auto flush = [&] {
    serial.host_write(text);
    queued += text.size();
    text.clear();
  };
  for (std::size_t i = 1; i < input.size() && !failure; ++i) {
    const std::uint8_t b = input[i];
    if (b == kTimeByte) {
      flush();
      failure = settle(queued);
      queued = 0;
      if (failure || board_->halted()) break;
      const RunResult r = board_->run_for(kTimeStep);
      if (r.reason != StopReason::kDeadline) failure = settle(0);
    } else if (b == kErrorByte) {
      if (i + 1 >= input.size()) break;
      flush();
      serial.host_write_error(kErrors[input[++i] % std::size(kErrors)]);
      ++queued;
      error_sent_ = true;
    } else {
      text += static_cast<char>(b);
      sent.push_back(b);
    }
  }
  if (!failure && !board_->halted()) {
    flush();
    failure = settle(queued);
  }
  if (const auto hit = guard_->check()) {
    failure = "write outside the firmware's RAM regions: " + WriteGuard::describe(*hit);
  }
  if (!failure) failure = check_halt();
  if (!failure) failure = check_stacks();
  if (!failure) failure = check_output(sent);
  if (!failure && counter_write_) failure = counter_write_;
  if (failure) full_restore_ = true;
  return failure;
}

// Runs until the firmware waits for input with everything queued read, or
// stops after a failed line read.
std::optional<std::string> ConsoleFuzzer::settle(std::size_t bytes_queued) {
  const Picos budget = static_cast<Picos>(bytes_queued) * Scif2Model::kCharTime + kPromptBudget;
  const Picos end = board_->now() + budget;
  for (;;) {
    const RunResult r = board_->run_until_input_wait(std::min(kChunk, end - board_->now()));
    if (stack_fault_) return stack_fault_;
    switch (r.reason) {
      case StopReason::kWaitingForInput: return std::nullopt;
      case StopReason::kViolation: return "violation: " + r.message;
      case StopReason::kHalted: return "halted: " + r.message;
      case StopReason::kDeadline: break;
      default: return "run ended unexpectedly: " + r.message;
    }
    if (board_->halted()) return std::nullopt;  // the verdict is check_halt()'s
    if (board_->core_powered_down()) {
      skip_standby();
      const auto wake = board_->device<DeepStandbyModel>().wake_time();
      if (!wake) return "deep standby that no alarm ends";
      // The wake-up restarts the image: RAM is filled again, and there are no
      // stacks until its start-up has set them. The start-up writes the same
      // copies and table as before, so when the write guard finds nothing
      // else changed, the regions alone still need restoring.
      starting_up_ = true;
      const RunResult w = board_->run_for(*wake - board_->now());
      if (w.reason != StopReason::kDeadline) return "deep standby: " + w.message;
      const RunResult b = board_->run_until_input_wait(kPromptBudget);
      starting_up_ = false;
      if (b.reason != StopReason::kWaitingForInput) {
        return "no prompt after the wake from deep standby: " + b.message;
      }
      return std::nullopt;
    }
    if (board_->now() >= end) {
      return "no prompt within " + picos_text(budget / kMillisecond) + " ms at " +
             board_->function_at(board_->reg(15));
    }
  }
}

// Counting through hours of standby a second at a time costs more than all the
// rest of a run. For the alarm the firmware programs (second, minute and hour
// compared, nothing else) the counters go on as the chip would have counted
// them, to two seconds before the match; any other alarm is waited for.
void ConsoleFuzzer::skip_standby() {
  RtcModel& rtc = board_->device<RtcModel>();
  const RtcAlarm a = rtc.alarm_registers();
  const auto on = [](std::uint8_t reg) { return (reg & kAlarmEnable) != 0; };
  if (!on(a.second) || !on(a.minute) || !on(a.hour) || on(a.week) || on(a.day) || on(a.month) ||
      a.year_enabled || !rtc.running()) {
    return;
  }
  RtcDateTime t = rtc.counters();
  if (!valid_rtc_date_time(t)) return;
  constexpr int kDay = 24 * 3600;
  const int now = (t.hour * 60 + t.minute) * 60 + t.second;
  const int alarm = (from_bcd(a.hour & kAlarmHourMask) * 60 + from_bcd(a.minute & kAlarmMinuteMask)) *
                        60 +
                    from_bcd(a.second & kAlarmSecondMask);
  int ahead = ((alarm - now) % kDay + kDay) % kDay;
  if (ahead == 0) ahead = kDay;  // the match comes with a step, not before it
  if (ahead <= 2) return;
  int target = now + ahead - 2;
  if (target >= kDay) {
    target -= kDay;
    t.week = (t.week + 1) % 7;
    if (++t.day > days_in_month(t.month, t.year)) {
      t.day = 1;
      if (++t.month > 12) {
        t.month = 1;
        t.year = t.year >= 9999 ? 0 : t.year + 1;
      }
    }
  }
  t.hour = target / 3600;
  t.minute = target / 60 % 60;
  t.second = target % 60;
  rtc.set_counters(t);
}

std::optional<std::string> ConsoleFuzzer::check_halt() const {
  const auto halt = board_->halted();
  if (!halt) return std::nullopt;
  // The bare name: an optimised build adds parameters and clone suffixes.
  const std::string name = halt->function.substr(0, halt->function.find_first_of("( "));
  const bool read_loop = std::find(std::begin(kReadFailureLoops), std::end(kReadFailureLoops),
                                   name) != std::end(kReadFailureLoops);
  if (!halt->irq_masked && read_loop && error_sent_ &&
      output_.find("error: gets error") != std::string::npos) {
    return std::nullopt;
  }
  return "halted in " + board_->function_at(halt->pc) + (halt->irq_masked ? " (IRQ masked)" : "");
}

std::optional<std::string> ConsoleFuzzer::check_stacks() const {
  for (std::size_t i = 0; i < std::size(kStackModes); ++i) {
    const std::uint32_t sp = board_->banked_sp(kStackModes[i]);
    if (sp < stacks_[i].base || sp > stacks_[i].limit) {
      return mode_name(kStackModes[i]) + " stack pointer " + hex32(sp) + " outside " +
             stacks_[i].name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ConsoleFuzzer::check_output(std::span<const std::uint8_t> sent) const {
  bool seen[256] = {};
  for (std::uint8_t b : sent) seen[b] = true;
  for (std::size_t i = 0; i < output_.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(output_[i]);
    if ((b >= 0x20 && b <= 0x7E) || b == '\r' || b == '\n' || b == 0x08 || seen[b]) continue;
    char text[80];
    std::snprintf(text, sizeof text, "console output byte 0x%02x at %zu is neither text nor echo",
                  b, i);
    return std::string(text);
  }
  return std::nullopt;
}

}  // namespace vxc5l::fuzz
