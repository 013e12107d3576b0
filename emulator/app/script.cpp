/*
 * Parses a console script into steps and plays them against the emulated serial port in virtual
 * time. The parser checks each line completely, so the runner meets only well-formed steps. Output
 * bytes gather in a window through on_output; update searches it for the current step's text,
 * sends answers and moves on, while begin_step sends text at once and restarts the step's clock.
 * start must come first, since update does not handle send steps. The end of the run goes to
 * on_run_end, which settles an exit step; a failure is kept as one line of text.
 */
#include "app/script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "app/options.h"
#include "core/time_text.h"
#include "models/scif2.h"

namespace vxc5l::app {
namespace {

constexpr std::size_t kMaxScriptFile = 1 << 20;
constexpr std::uint32_t kMaxRepeat = 1'000'000;

// Makes console bytes fit for a one-line message. The escapes are ones that LineReader::quoted
// reads back, so shown text can be pasted into a script: a tab comes out as \x09.
std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and print with too many hex
    // digits.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (b < 0x20 || b >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string seconds_text(Picos t) { return exact_seconds_text(t, 0) + " s"; }

// A cursor over one line: each method consumes what it reads from the front of `rest`. `rest` only
// views the script text, which must outlive the reader.
struct LineReader {
  std::string_view rest;
  std::string where;

  [[noreturn]] void error(const std::string& what) const { throw ScriptError(where + ": " + what); }

  void skip_blanks() {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  }
  // A # outside quotes starts a comment that runs to the end of the line.
  bool at_end() {
    skip_blanks();
    return rest.empty() || rest.front() == '#';
  }
  // Returns an empty string at the end of the line or at a comment; callers turn that into their
  // own error.
  std::string word() {
    skip_blanks();
    std::size_t n = 0;
    while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t' && rest[n] != '#') ++n;
    std::string w(rest.substr(0, n));
    rest.remove_prefix(n);
    return w;
  }
  std::string quoted() {
    skip_blanks();
    if (rest.empty() || rest.front() != '"') error("a text in double quotes is needed here");
    rest.remove_prefix(1);
    std::string out;
    // A # in here is plain text, since comments are not looked for between quotes.
    while (!rest.empty() && rest.front() != '"') {
      char c = rest.front();
      rest.remove_prefix(1);
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash as the last character falls through to the missing-quote error.
      if (rest.empty()) break;
      const char e = rest.front();
      rest.remove_prefix(1);
      switch (e) {
        case 'r': out.push_back('\r'); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case 'x': {
          unsigned v = 0;
          auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(2, rest.size()), v, 16);
          // Both digits are required: \x4 followed by the closing quote stops after one digit and
          // is refused, while \x41 gives "A".
          if (ec != std::errc() || end != rest.data() + 2) error("\\x needs two hex digits");
          out.push_back(static_cast<char>(v));
          rest.remove_prefix(2);
          break;
        }
        default: error(std::string("unknown escape \\") + e);
      }
    }
    if (rest.empty()) error("the text has no closing quote");
    rest.remove_prefix(1);
    return out;
  }
  std::uint32_t repeat() {
    const std::string w = word();
    std::uint32_t n = 0;
    // Skips the leading x; the min keeps the start within an empty word, which the size check
    // below then refuses.
    auto [p, ec] = std::from_chars(w.data() + std::min<std::size_t>(1, w.size()), w.data() + w.size(), n);
    if (w.size() < 2 || w[0] != 'x' || ec != std::errc() || p != w.data() + w.size() || n == 0 ||
        n > kMaxRepeat)
      error("a repeat is x1 to x" + std::to_string(kMaxRepeat) + ", not '" + w + "'");
    return n;
  }
  Picos duration() {
    const std::string w = word();
    std::string_view number = w;
    std::uint64_t divide = 1;
    // ms and us are tested before the plain s, because they end in s as well.
    if (number.size() > 2 && number.substr(number.size() - 2) == "ms") {
      number.remove_suffix(2);
      divide = 1000;
    } else if (number.size() > 2 && number.substr(number.size() - 2) == "us") {
      number.remove_suffix(2);
      divide = 1000 * 1000;
    } else if (number.size() > 1 && number.back() == 's') {
      number.remove_suffix(1);
    } else {
      error("a duration such as 2s, 500ms or 20us is needed, not '" + w + "'");
    }
    // The number read as seconds, exact to the picosecond, then in its unit.
    const std::optional<Picos> as_seconds = parse_seconds(number);
    // For 500ms the number is read as 500 s, which is 500,000,000,000,000 ps, and divided by 1000
    // to 500,000,000,000 ps, or half a second.
    const Picos value = as_seconds ? *as_seconds / divide : 0;
    // The remainder test refuses digits the division would drop. 0.5us is 500 ns and passes;
    // 0.0005us is 500 ps and fails the whole-nanosecond test.
    if (!as_seconds || *as_seconds % divide != 0 || value == 0 || value % kNanosecond != 0 ||
        value > kMaxTimeLimitSeconds * kSecond)
      error("bad duration '" + w + "': a positive decimal number of s, ms or us, at most a century, "
            "to the nanosecond");
    return value;
  }
};

}  // namespace

// Throws ScriptError at the first bad line, with the name and line number in front. Blank and
// comment lines make no step but are counted, so the numbers match an editor's.
std::vector<ScriptStep> parse_script_text(const std::string& text, const std::string& name) {
  std::vector<ScriptStep> steps;
  std::size_t start = 0;
  int line_no = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline is still read; `start` then lands past the end and stops the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Accepts files with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    ++line_no;
    LineReader r{line, name + ":" + std::to_string(line_no)};
    if (r.at_end()) continue;
    ScriptStep step{};
    step.line = line_no;
    step.source = std::string(line);
    const std::string keyword = r.word();
    if (keyword == "expect") {
      step.kind = ScriptStep::Kind::kExpect;
      step.text = r.quoted();
      if (step.text.empty()) r.error("expect needs a text that is not empty");
      // A longer text might never match, because on_output can cut the window down to
      // kScriptWindow bytes.
      if (step.text.size() > kScriptWindow) r.error("the text is longer than the console window");
      step.duration = r.duration();
    } else if (keyword == "send") {
      step.kind = ScriptStep::Kind::kSend;
      step.text = r.quoted();
      // The count is optional here, unlike for answer; without it the step keeps ScriptStep's
      // default.
      if (!r.at_end()) step.repeat = r.repeat();
    } else if (keyword == "answer") {
      step.kind = ScriptStep::Kind::kAnswer;
      step.text = r.quoted();
      if (step.text.empty()) r.error("answer needs a text to wait for that is not empty");
      if (step.text.size() > kScriptWindow) r.error("the text is longer than the console window");
      step.answer = r.quoted();
      step.repeat = r.repeat();
      step.duration = r.duration();
    } else if (keyword == "wait") {
      step.kind = ScriptStep::Kind::kWait;
      step.duration = r.duration();
    } else if (keyword == "exit") {
      step.kind = ScriptStep::Kind::kExit;
      const std::string w = r.word();
      // The whole word has to be a number, so 3x is refused even though it starts with a valid
      // one.
      auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), step.status);
      if (w.empty() || ec != std::errc() || p != w.data() + w.size() || step.status < 0 ||
          step.status > 255)
        r.error("exit needs a status from 0 to 255, not '" + w + "'");
    } else {
      r.error("unknown step '" + keyword + "' (expect, send, answer, wait or exit)");
    }
    // at_end has skipped the blanks, so the message starts at the first unexpected character.
    if (!r.at_end()) r.error("unexpected '" + std::string(r.rest) + "' after the step");
    // Exit is settled by the end of the run, so a step after it could not be reached.
    if (!steps.empty() && steps.back().kind == ScriptStep::Kind::kExit)
      r.error("nothing can follow an exit step");
    steps.push_back(std::move(step));
  }
  return steps;
}

std::vector<ScriptStep> load_script(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then rejects.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw ScriptError("--script " + path + ": " + std::strerror(errno));
  struct stat st {};
  std::string text;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<std::size_t>(st.st_size) <= kMaxScriptFile) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxScriptFile)
      text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Thrown only after the close, so the descriptor does not leak.
  if (!regular) throw ScriptError("--script " + path + ": not a regular file");
  if (text.size() > kMaxScriptFile) throw ScriptError("--script " + path + ": too large for a script");
  return parse_script_text(text, path);
}

ScriptRunner::ScriptRunner(std::vector<ScriptStep> steps, std::string name)
    : steps_(std::move(steps)), name_(std::move(name)) {}

void ScriptRunner::start(Board& board) { begin_step(board); }

// Sends every send step at the current position without waiting, then prepares the next step that
// waits for something. The window is kept: output that came before the step began, for instance
// during a wait, can still match it.
void ScriptRunner::begin_step(Board& board) {
  while (next_ < steps_.size() && steps_[next_].kind == ScriptStep::Kind::kSend) {
    const ScriptStep& s = steps_[next_];
    auto& scif = board.device<Scif2Model>();
    for (std::uint32_t i = 0; i < s.repeat; ++i) scif.host_write(s.text);
    ++next_;
  }
  // Taken after the sends; time-outs and waits count from here in virtual time.
  step_start_ = board.now();
  searched_ = 0;
  answered_ = 0;
}

// Only collects the byte; matching is left to update.
void ScriptRunner::on_output(char byte) {
  window_.push_back(byte);
  // Trimming at twice the size keeps the erase rare: with kScriptWindow at W, byte 2W+1 drops W+1
  // bytes and leaves the newest W.
  if (window_.size() > 2 * kScriptWindow) {
    const std::size_t drop = window_.size() - kScriptWindow;
    window_.erase(0, drop);
    // searched_ is an offset into the window, so it moves back with the erased bytes.
    searched_ = searched_ > drop ? searched_ - drop : 0;
  }
}

// Tells whether update could move on now, without changing any state. A passed time-out of expect
// or answer does not count as ready; deadline gives that moment.
bool ScriptRunner::step_ready(const Board& board) const {
  if (done()) return true;
  const ScriptStep& s = steps_[next_];
  switch (s.kind) {
    case ScriptStep::Kind::kExpect:
    case ScriptStep::Kind::kAnswer:
      return window_.size() >= s.text.size() &&
             window_.find(s.text, searched_ > s.text.size() ? searched_ - s.text.size() : 0) !=
                 std::string::npos;
    case ScriptStep::Kind::kWait:
      return board.now() >= step_start_ + s.duration;
    case ScriptStep::Kind::kSend:
      return true;
    case ScriptStep::Kind::kExit:
      // Only on_run_end can complete an exit step.
      return false;
  }
  return false;
}

// The virtual time at which the current step times out or its wait is over. 0 means that nothing
// is left to do, and the maximum that an exit step has no time limit.
Picos ScriptRunner::deadline() const {
  if (done()) return 0;
  const ScriptStep& s = steps_[next_];
  if (s.kind == ScriptStep::Kind::kExit) return std::numeric_limits<Picos>::max();
  return step_start_ + s.duration;
}

bool ScriptRunner::waiting_for_exit() const {
  return !done() && steps_[next_].kind == ScriptStep::Kind::kExit;
}

// Carries out as many steps as the output and the time allow, then returns at the first that must
// wait. One call can finish several steps when their texts are already in the window.
void ScriptRunner::update(Board& board) {
  while (!done()) {
    const ScriptStep& s = steps_[next_];
    if (s.kind == ScriptStep::Kind::kExpect || s.kind == ScriptStep::Kind::kAnswer) {
      // Goes back by the text's length, so a text split between two calls is found: with 100 bytes
      // searched and a text of 5, the search resumes at 95.
      const std::size_t from = searched_ > s.text.size() ? searched_ - s.text.size() : 0;
      const std::size_t at = window_.find(s.text, from);
      if (at != std::string::npos) {
        // Output up to the end of the match is used up, so the next step or round needs a new
        // occurrence after it.
        window_.erase(0, at + s.text.size());
        if (s.kind == ScriptStep::Kind::kAnswer) {
          board.device<Scif2Model>().host_write(s.answer);
          // With x3 the first two matches stay on this step and the third goes on to the next.
          if (++answered_ < s.repeat) {
            step_start_ = board.now();  // the time-out counts for each answer
            searched_ = 0;
            continue;
          }
        }
        ++next_;
        begin_step(board);
        continue;
      }
      searched_ = window_.size();
      // Tested after the search, so a text that is there when the deadline comes still counts.
      if (board.now() >= step_start_ + s.duration)
        fail(s, "not seen within " + seconds_text(s.duration) + " of virtual time");
      return;
    }
    if (s.kind == ScriptStep::Kind::kWait) {
      if (board.now() < step_start_ + s.duration) return;
      ++next_;
      begin_step(board);
      continue;
    }
    return;  // exit: the run has to end by itself
  }
}

// Takes the end of the run as the last event. A finished script accepts any status; otherwise the
// current step must be an exit with this very status, or the script fails.
void ScriptRunner::on_run_end(int status, const std::string& why) {
  if (done()) return;
  const ScriptStep& s = steps_[next_];
  if (s.kind == ScriptStep::Kind::kExit && s.status == status) {
    ++next_;
    return;
  }
  fail(s, "the run ended (" + why + ", exit status " + std::to_string(status) + ")" +
              (s.kind == ScriptStep::Kind::kExit ? "" : " before this step was done"));
}

void ScriptRunner::fail(const ScriptStep& step, const std::string& what) {
  failed_ = true;
  // Keeps the message short: only the newest 400 bytes of the window are shown, and those start
  // after the last match.
  constexpr std::size_t kShown = 400;
  const std::string_view shown = std::string_view(window_).substr(
      window_.size() > kShown ? window_.size() - kShown : 0);
  // answered_ counts finished rounds, so a failure after one answer of three reads "answer 2 of
  // 3".
  const std::string round =
      step.kind == ScriptStep::Kind::kAnswer
          ? " (answer " + std::to_string(answered_ + 1) + " of " + std::to_string(step.repeat) + ")"
          : std::string();
  failure_ = name_ + ":" + std::to_string(step.line) + ": " + step.source + round + ": " + what +
             "; the console showed: \"" + printable(shown) + "\"";
}

}  // namespace vxc5l::app
