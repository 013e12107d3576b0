/*
 * Shows the LED's level in the terminal's title or as notice lines. The constructor settles kAuto
 * once, show() acts on the settled mode, and finish() clears the title that show() may have left.
 */
#include "app/led_display.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/time_text.h"

namespace vxc5l::app {

LedDisplay::LedDisplay(LedMode mode, ConsolePort& port) : mode_(mode), port_(port) {
  if (mode_ == LedMode::kAuto)
    mode_ = port_.is_terminal() && isatty(STDERR_FILENO) ? LedMode::kTitle : LedMode::kOff;
}

void LedDisplay::show(Picos time, bool lit) {
  switch (mode_) {
    case LedMode::kTitle: {
      // OSC 0: the window title; the console's text and cursor stay as they are.
      std::string seq = std::string("\033]0;VX/C5L  LED ") + (lit ? "\u25CF on " : "\u25CB off") + "\007";
      (void)!::write(STDERR_FILENO, seq.data(), seq.size());
      break;
    }
    case LedMode::kStderr: {
      const std::string at = rounded_seconds_text(time, 6);
      port_.notice(std::string("LED ") + (lit ? "on " : "off") + " at " + at + " s");
      break;
    }
    case LedMode::kAuto:
    case LedMode::kOff:
      break;
  }
}

void LedDisplay::finish() {
  if (mode_ == LedMode::kTitle) {
    // sizeof counts the literal's closing NUL, so one is taken off and the NUL is not sent.
    static constexpr char kReset[] = "\033]0;\007";
    (void)!::write(STDERR_FILENO, kReset, sizeof kReset - 1);
  }
}

}  // namespace vxc5l::app
