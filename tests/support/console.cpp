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

Console::Console(Board& board) : board_(board), serial_(board.device<Scif2Model>()) {}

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

std::size_t Console::position() {
  // A power-on reset clears the output history.
  if (pos_ > serial_.output().size()) pos_ = 0;
  return pos_;
}

std::string_view Console::unread() const {
  const std::string& out = serial_.output();
  return pos_ > out.size() ? std::string_view(out) : std::string_view(out).substr(pos_);
}

std::string Console::sent() const {
  return std::string(unread()) + serial_.in_flight();
}

std::string Console::take() {
  const std::size_t from = position();
  pos_ = serial_.output().size();
  return serial_.output().substr(from);
}

std::string Console::until(std::string_view needle, Picos timeout) {
  std::size_t found = std::string::npos;
  auto seen = [&] {
    const std::string& out = serial_.output();
    found = out.find(needle, position());
    return found != std::string::npos;
  };
  if (!seen()) last_run_ = board_.run_until(seen, timeout);
  if (found == std::string::npos) {
    ADD_FAILURE() << "console: no \"" << escaped(needle)
                  << "\" (run ended: " << reason_name(last_run_.reason) << " " << last_run_.message
                  << "); unread output: \"" << escaped(unread()) << "\"";
    return take();
  }
  const std::size_t from = position();
  pos_ = found + needle.size();
  return serial_.output().substr(from, pos_ - from);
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
  type(std::string(input) + "\r");
  return until_input_wait(timeout);
}

}  // namespace vxc5l
