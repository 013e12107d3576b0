// The test's terminal on the board's serial console: type into it, read what
// the firmware sent, run until some text or until the firmware waits for the
// operator.
//
//   Console console(board);
//   console.until("SAMPLE> ");
//   EXPECT_EQ(console.line("rtc"), "rtc\r\nRTC SAMPLE> ");
//
// The serial model keeps no output: a Console captures what reaches the line
// from its construction on, bounded to kCaptureLimit bytes (the oldest go
// first), so several Console objects do not disturb each other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/board.h"
#include "models/scif2.h"

namespace vxc5l {

class Console {
 public:
  // Virtual time; the firmware idles while it waits for input, so a timeout
  // costs host time only when the firmware spins.
  static constexpr Picos kDefaultTimeout = 5 * kSecond;

  static constexpr std::size_t kCaptureLimit = std::size_t{4} << 20;

  explicit Console(Board& board);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Board& board() const { return board_; }
  Scif2Model& serial() const { return serial_; }

  // Typed text, sent at the line rate and held back while the receive FIFO is
  // full: any amount arrives without loss.
  void type(std::string_view text);
  // Straight into the receive FIFO; more than it holds overruns.
  void type_unpaced(std::string_view text);
  // A reception error now / as a bad character after what was typed before.
  void inject_error(RxError kind);
  void type_error(RxError kind);

  // Output not yet read through this console; reading it marks it read.
  std::string take();
  std::string_view unread() const;
  // The unread output and what the transmitter still holds, without marking
  // anything read: all a function called by symbol has sent when it returns.
  std::string sent() const;
  // Everything the firmware sent since this console was attached (within the
  // capture's bound).
  const std::string& all() const { return out_; }
  // Marks everything sent so far as read.
  void skip() { (void)take(); }

  // Runs until the unread output contains `needle`; returns the unread output
  // up to and including it (what follows stays unread). On timeout, records a
  // test failure and returns all unread output.
  std::string until(std::string_view needle, Picos timeout = kDefaultTimeout);
  // Runs until the firmware polls the console with nothing to receive and
  // nothing left to send; returns the unread output. Records a failure when the
  // run stops for any other reason.
  std::string until_input_wait(Picos timeout = kDefaultTimeout);
  // Types `input` and a carriage return, then until_input_wait().
  std::string line(std::string_view input, Picos timeout = kDefaultTimeout);

  // How the last until*/line run ended.
  const RunResult& last_run() const { return last_run_; }

 private:
  void captured(std::uint8_t byte);

  Board& board_;
  Scif2Model& serial_;
  std::size_t observer_;
  std::string out_;
  std::size_t pos_ = 0;
  RunResult last_run_{StopReason::kCondition, 0, {}};
};

// Printable form of console bytes for failure messages: "\r", "\n", "\x08".
std::string escaped(std::string_view bytes);

}  // namespace vxc5l
