// --script FILE: a console session from a file of steps, run in virtual time.
//
//   # a comment; blank lines are skipped
//   expect "SAMPLE> " 2s     wait until the console shows the text, at most 2 s
//   send "rtc\r"             type the text (at the line rate, nothing lost)
//   send "help\r" x1000      type it 1000 times over
//   answer "SAMPLE> " "help\r" x1000 1s
//                            1000 times: wait for the text (at most 1 s each
//                            time), then type the answer
//   wait 1.5s                let 1.5 s of virtual time pass
//   exit 0                   the run must then end by itself with this status
//
// Texts are in double quotes with \r \n \t \\ \" and \xHH. Durations are a
// decimal number with the unit s, ms or us. expect looks at what the console
// showed after the previous expect's text. A session without an exit step
// ends cleanly after its last step.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/board.h"

namespace vxc5l::app {

struct ScriptStep {
  enum class Kind { kExpect, kSend, kAnswer, kWait, kExit } kind;
  std::string text;     // expect, send; answer: what is waited for
  std::string answer;   // answer: what is typed each time
  Picos duration = 0;   // expect (timeout), wait
  int status = 0;       // exit
  std::uint32_t repeat = 1;  // send, answer
  int line = 0;         // in the file
  std::string source;   // the line as written, for reports
};

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ScriptError with a one-line reason ("FILE:LINE: ...").
std::vector<ScriptStep> parse_script_text(const std::string& text, const std::string& name);
std::vector<ScriptStep> load_script(const std::string& path);

// Runs the steps against a board; the command's run loop asks it how far to
// run next and tells it what happened.
class ScriptRunner {
 public:
  ScriptRunner(std::vector<ScriptStep> steps, std::string name);

  // Takes the steps that need no time (send) and starts the next one.
  void start(Board& board);
  void on_output(char byte);
  // True when the board should stop running now (a step is done or due).
  bool step_ready(const Board& board) const;
  // The latest virtual time to run to before looking again.
  Picos deadline() const;
  // After a run: moves on past finished steps, fails an overdue one.
  void update(Board& board);
  // The run ended by itself with `status` (a limit, a halt, a violation).
  void on_run_end(int status, const std::string& why);

  bool done() const { return next_ >= steps_.size() || failed_; }
  bool failed() const { return failed_; }
  bool waiting_for_exit() const;
  const std::string& failure() const { return failure_; }

 private:
  void begin_step(Board& board);
  void fail(const ScriptStep& step, const std::string& what);

  std::vector<ScriptStep> steps_;
  std::string name_;
  std::size_t next_ = 0;
  Picos step_start_ = 0;
  std::uint32_t answered_ = 0;  // of the current answer step
  std::string window_;        // output since the last expect's match (bounded)
  std::size_t searched_ = 0;  // window_ before this holds no match
  bool failed_ = false;
  std::string failure_;
};

inline constexpr std::size_t kScriptWindow = 64 * 1024;

}  // namespace vxc5l::app
