/*
 * Lets a test talk to the firmware over the serial channel. An observer collects each transmitted
 * byte in out_, and pos_ marks how far the test has read. The waiting calls run the board, then
 * hand out the unread text and move pos_ past it, so no output is returned twice.
 */
#include "support/console.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vxc5l {

namespace {

const char* reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::kCondition:
      return "condition";
    case StopReason::kDeadline:
      return "deadline";
    case StopReason::kWaitingForInput:
      return "waiting for input";
    case StopReason::kHalted:
      return "halted";
    case StopReason::kViolation:
      return "violation";
    case StopReason::kStopped:
      return "stopped";
    case StopReason::kDebug:
      return "debug stop";
  }
  return "?";
}

}  // namespace

std::string escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Plain char may be signed; without the cast, byte 0xFF would be printed as \xFFFFFFFF.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Console::Console(Board& board)
    : board_(board),
      serial_(board.device<Scif2Model>()),
      observer_(serial_.add_transmit_observer([this](std::uint8_t b) { captured(b); })) {}

// The observer holds `this`, so it must not outlive the console.
Console::~Console() { serial_.remove_transmit_observer(observer_); }

void Console::captured(std::uint8_t byte) {
  out_.push_back(static_cast<char>(byte));
  if (out_.size() > kCaptureLimit) {
    // Half of it goes at once, so that a long run does not move bytes per byte.
    const std::size_t drop = out_.size() - kCaptureLimit / 2;
    // With a limit of 100, the 101st byte drops 51 and leaves 50. A pos_ of 80 becomes 29 and
    // still marks the same byte; a pos_ of 30 becomes 0, and the unread bytes before the cut are
    // lost.
    out_.erase(0, drop);
    pos_ = pos_ > drop ? pos_ - drop : 0;
  }
}

void Console::type(std::string_view text) {
  serial_.host_write(text);
}

void Console::type_unpaced(std::string_view text) {
  serial_.host_write_unpaced(text);
}

void Console::inject_error(RxError kind) {
  serial_.inject_error(kind);
}

void Console::type_error(RxError kind) {
  serial_.host_write_error(kind);
}

std::string_view Console::unread() const { return std::string_view(out_).substr(pos_); }

std::string Console::sent() const {
  // Adds characters the transmitter has accepted but not yet finished sending, which no observer
  // has seen.
  return std::string(unread()) + serial_.in_flight();
}

std::string Console::take() {
  std::string fresh = out_.substr(pos_);
  pos_ = out_.size();
  return fresh;
}

std::string Console::until(std::string_view needle, Picos timeout) {
  std::size_t found = std::string::npos;
  auto seen = [&] {
    found = out_.find(needle, pos_);
    return found != std::string::npos;
  };
  // The text may already have been captured; then the board does not run and last_run_ keeps its
  // earlier result.
  if (!seen()) last_run_ = board_.run_until(seen, timeout);
  if (found == std::string::npos) {
    ADD_FAILURE() << "console: no \"" << escaped(needle)
                  << "\" (run ended: " << reason_name(last_run_.reason) << " " << last_run_.message
                  << "); unread output: \"" << escaped(unread()) << "\"";
    // Uses up the unread output, so a later wait cannot match text from before this failure.
    return take();
  }
  const std::size_t from = pos_;
  // Output after the needle stays unread: waiting for "> " in "ok> abc" returns "ok> " and leaves
  // "abc".
  pos_ = found + needle.size();
  return out_.substr(from, pos_ - from);
}

std::string Console::until_input_wait(Picos timeout) {
  last_run_ = board_.run_until_input_wait(timeout);
  if (last_run_.reason != StopReason::kWaitingForInput) {
    ADD_FAILURE() << "console: the firmware did not wait for input (run ended: "
                  << reason_name(last_run_.reason) << " " << last_run_.message
                  << "); unread output: \"" << escaped(unread()) << "\"";
  }
  return take();
}

std::string Console::line(std::string_view input, Picos timeout) {
  // Output still unread from before the input is part of the returned text; call take() first to
  // leave it out.
  type(std::string(input) + "\r");
  return until_input_wait(timeout);
}

}  // namespace vxc5l
