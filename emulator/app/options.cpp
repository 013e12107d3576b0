/*
 * Turns the command line into an Options, or into one line saying what is wrong with it. One table
 * of rows drives both the CLI11 parser and the help text. parse_options() looks for a request for
 * help, lets CLI11 collect the values as raw strings, runs the check of each row that was given,
 * and last tests the rules that join several options. The parser is kept between calls, so it is
 * cleared first and a mutex is held until its results have been read.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>

#include "core/time_text.h"
#include "models/rtc.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>

namespace vxc5l::app {
namespace {

// One row per option: what the parser takes and what --help (and the
// README, which a test compares with it) shows.
struct OptionRow {
  const char* name;     // "--clock"
  const char* arg;      // "realtime|virtual"; nullptr for a flag
  const char* help;     // lines after the first are indented by the formatter
  // Checks and stores the value; returns "" or what is wrong with it.
  std::function<std::string(const std::string&, Options&)> take;
};

constexpr std::size_t kHelpColumn = 29;
constexpr std::size_t kHelpWidth = 79;

constexpr const char* kHeader =
    "usage: vxc5l-emu [options] FIRMWARE.elf\n"
    "\n"
    "Runs a VX/C5L firmware image on the emulated evaluation board.\n"
    "Options take their value as --option VALUE or --option=VALUE.\n"
    "\n";

constexpr const char* kFooter =
    "\n"
    "Exit status: 0 clean stop, 1 an output or battery file could not be\n"
    "written, 2 bad command line or script, 3 the firmware halted, 4 the firmware\n"
    "did something the chip would not accept, 5 the image cannot be loaded,\n"
    "6 a --script step failed.\n";

std::string quoted(const std::string& v) { return "'" + v + "'"; }

// A message of one line: control characters that came with the user's
// arguments are shown as escapes, so that nothing typed can break the line.
std::string one_line(const std::string& msg) {
  std::string out;
  for (const char c : msg) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control character.
    // The cast keeps it large, so UTF-8 text goes through unchanged, while a tab comes out as
    // \x09.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

// Takes the whole text as a decimal number from 1 to 65535 and leaves the port alone on failure.
// from_chars stops at the first character that is no digit, so "80x" is caught by the end test;
// "65536" fits an unsigned and is caught by the range test.
bool parse_port(std::string_view text, std::uint16_t& port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

std::string take_serial(const std::string& v, Options& o) {
  if (v == "stdio") {
    o.serial = SerialKind::kStdio;
    return {};
  }
  if (v == "pty") {
    o.serial = SerialKind::kPty;
    return {};
  }
  if (v.rfind("tcp:", 0) == 0) {
    // For "tcp:5000,nowait" this leaves "5000,nowait"; the comma splits it into the port 5000 and
    // the flag. Without a comma nowait stays false, the same as with ",wait".
    std::string_view rest = std::string_view(v).substr(4);
    bool nowait = false;
    if (const auto comma = rest.find(','); comma != std::string_view::npos) {
      const std::string_view flag = rest.substr(comma + 1);
      if (flag == "nowait") nowait = true;
      else if (flag != "wait") return "takes tcp:PORT,nowait or tcp:PORT,wait, not " + quoted(v);
      rest = rest.substr(0, comma);
    }
    if (!parse_port(rest, o.tcp_port)) return "tcp:PORT needs a port from 1 to 65535, not " + quoted(v);
    o.serial = SerialKind::kTcp;
    o.tcp_nowait = nowait;
    return {};
  }
  return "takes stdio, pty or tcp:PORT[,nowait], not " + quoted(v);
}

// Builds a row's check for an option with fixed words. The match is exact, so case counts, and the
// field keeps its value when no word fits. The member pointer lets one template serve options with
// different enum types.
template <class T>
std::function<std::string(const std::string&, Options&)> choice(
    std::vector<std::pair<const char*, T>> table, T Options::*field, const char* accepted) {
  return [table = std::move(table), field, accepted](const std::string& v, Options& o) {
    for (const auto& [word, value] : table) {
      if (v == word) {
        o.*field = value;
        return std::string();
      }
    }
    return std::string("takes ") + accepted + ", not " + quoted(v);
  };
}

std::function<std::string(const std::string&, Options&)> path(std::string Options::*field) {
  return [field](const std::string& v, Options& o) {
    // parse_options() reads an empty script or recording name as "option not given", so an empty
    // one must not get in.
    if (v.empty()) return std::string("needs a file name");
    o.*field = v;
    return std::string();
  };
}

const std::vector<OptionRow>& option_rows() {
  // The order of the rows matters in three ways: it is the order of the help text, the index into
  // the vectors of Parser, and the order in which parse_options() runs the checks.
  static const std::vector<OptionRow> table = {
      {"--clock", "realtime|virtual",
       "pace the board to the host clock (default), or run as\n"
       "fast as the host allows, repeatably",
       [](const std::string& v, Options& o) {
         // Kept apart from the value, because parse_options() must tell a realtime that was asked
         // for from the default one when a script is given.
         o.clock_given = true;
         return choice<ClockMode>({{"realtime", ClockMode::kRealtime}, {"virtual", ClockMode::kVirtual}},
                                  &Options::clock, "realtime or virtual")(v, o);
       }},
      {"--serial", "stdio|pty|tcp:PORT[,nowait]",
       "the console on serial channel 2: this terminal (default;\n"
       "Ctrl-] leaves), a pseudo-terminal whose path is printed\n"
       "(for picocom, screen, minicom), or TCP 127.0.0.1:PORT;\n"
       "tcp:PORT holds the board at power-on until the first\n"
       "client connects, tcp:PORT,nowait starts at once and shows\n"
       "the next client the last 64 KiB the board printed",
       take_serial},
      {"--rtc", "zero|now|YYYY-MM-DDTHH:MM:SS",
       "the RTC at power-on: counters 0 and stopped (a chip without\n"
       "backup battery), the host's local time running (default),\n"
       "or that time running",
       [](const std::string& v, Options& o) {
         if (v == "zero") o.rtc.kind = RtcStart::Kind::kZero;
         else if (v == "now") o.rtc.kind = RtcStart::Kind::kNow;
         else if (!parse_rtc_date_time(v)) return "takes zero, now or YYYY-MM-DDTHH:MM:SS, not " + quoted(v);
         else o.rtc = {RtcStart::Kind::kGiven, v};
         return std::string();
       }},
      {"--rtc-file", "PATH",
       "a battery-backed RTC: counters, run state and alarm are\n"
       "restored from PATH (with the time since counted in) and\n"
       "saved there when the emulator stops; a missing file\n"
       "starts as --rtc says; one emulator at a time per file",
       path(&Options::rtc_file)},
      {"--standby", "wait|skip",
       "in deep standby, wait for the RTC alarm (default with the\n"
       "realtime clock) or jump straight to it; Ctrl-T in the\n"
       "terminal skips ahead once",
       [](const std::string& v, Options& o) {
         if (v == "wait") o.standby = StandbyMode::kWait;
         else if (v == "skip") o.standby = StandbyMode::kSkip;
         else return "takes wait or skip, not " + quoted(v);
         return std::string();
       }},
      {"--led", "auto|title|stderr|off",
       "the heartbeat LED: in the terminal's title, as lines on\n"
       "stderr, or not at all (auto: title on a terminal)",
       choice<LedMode>({{"auto", LedMode::kAuto}, {"title", LedMode::kTitle},
                        {"stderr", LedMode::kStderr}, {"off", LedMode::kOff}},
                       &Options::led, "auto, title, stderr or off")},
      {"--vcd", "FILE", "write the LED level over virtual time as a VCD file", path(&Options::vcd_file)},
      {"--trace", "FILE",
       "write every peripheral access (virtual time, instruction\n"
       "count, PC, function, R/W, width, address, value, register);\n"
       "a run of identical polling reads is one entry with its count",
       path(&Options::trace_file)},
      {"--trace-format", "text|jsonl",
       "the trace as aligned text columns (default) or one JSON\n"
       "object per line",
       choice<TraceFormat>({{"text", TraceFormat::kText}, {"jsonl", TraceFormat::kJsonl}},
                           &Options::trace_format, "text or jsonl")},
      {"--time-limit", "SECONDS",
       "stop cleanly after exactly that much virtual time: a decimal\n"
       "number from 0.000000001 to 3155760000 (a century; the board's\n"
       "own clock lasts some 5 * 10^18 years)",
       [](const std::string& v, Options& o) {
         o.time_limit_ns = parse_time_limit(v);
         if (!o.time_limit_ns)
           return "takes a decimal number of seconds from 0.000000001 to 3155760000, not " + quoted(v);
         return std::string();
       }},
      {"--script", "FILE",
       "run a console session from FILE (steps: expect, send, wait,\n"
       "exit; see README) instead of a terminal; the board's output\n"
       "goes to stdout; the clock is virtual unless --clock says",
       path(&Options::script_file)},
      {"--stats", nullptr,
       "at exit, print virtual time, instructions, host time, million\n"
       "instructions per host second, violations and guest errors",
       [](const std::string&, Options& o) {
         o.stats = true;
         return std::string();
       }},
      {"--gdb", "PORT", "serve the GDB remote protocol on 127.0.0.1:PORT",
       [](const std::string& v, Options& o) {
         std::uint16_t port = 0;
         if (!parse_port(v, port)) return "takes a port from 1 to 65535, not " + quoted(v);
         o.gdb_port = port;
         return std::string();
       }},
      {"--gdb-wait", nullptr, "hold the board at the reset vector until a debugger attaches",
       [](const std::string&, Options& o) {
         o.gdb_wait = true;
         return std::string();
       }},
      {"--record", "FILE", "record every input of the run", path(&Options::record_path)},
      {"--replay", "FILE", "run a recording again", path(&Options::replay_path)},
      {"--replay-live", nullptr, "after the recording, the console passes to you",
       [](const std::string&, Options& o) {
         o.replay_live = true;
         return std::string();
       }},
      {"--lenient", nullptr,
       "report accesses the chip would not accept and go on\n"
       "(default: stop the run as failed)",
       [](const std::string&, Options& o) {
         o.strict = false;
         return std::string();
       }},
      {"--help", nullptr, "this text", [](const std::string&, Options& o) {
         o.help = true;
         return std::string();
       }},
  };
  return table;
}

// Finds the row whose name starts the message, which may be a bare option or a CLI11 error text
// such as "--vcd: ...". The name must end there or at a colon: "--gdb-wait" begins with "--gdb"
// too, but goes on with a dash, so the search moves on to its own row.
const OptionRow* row_named(std::string_view message) {
  for (const OptionRow& s : option_rows()) {
    const std::string_view name = s.name;
    if (message.substr(0, name.size()) == name &&
        (message.size() == name.size() || message[name.size()] == ':'))
      return &s;
  }
  return nullptr;
}

}  // namespace

std::optional<std::uint64_t> parse_time_limit(std::string_view text) {
  const std::optional<Picos> t = parse_seconds(text);
  // Half a nanosecond is refused instead of rounded. The upper limit is about 3.16 * 10^18 ns,
  // which is below 2^64, so the cast that follows loses nothing.
  if (!t || *t == 0 || *t % kNanosecond != 0 || *t > kMaxTimeLimitSeconds * kSecond) return std::nullopt;
  return static_cast<std::uint64_t>(*t / kNanosecond);
}

// The words of `text` in lines of at most `width` characters.
std::string wrapped(std::string_view text, std::size_t width) {
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    if (end == at) break;
    const std::string_view word = text.substr(at, end - at);
    // The 1 is the space between the words. With a width of 50, a line of 45 takes a word of 4 and
    // not one of 5. An empty line takes a word of whatever length, so a long one overflows and the
    // loop still moves on.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    at = end;
  }
  return out + line;
}

std::string usage_text() {
  std::ostringstream out;
  out << kHeader;
  for (const OptionRow& s : option_rows()) {
    std::string name = s.name;
    if (s.arg) name += std::string(" ") + s.arg;
    // wrapped() reads the line breaks in the table as spaces, so the text is filled anew to 79 -
    // 29 = 50 characters, whatever its lines were in the source.
    CLI::detail::format_help(out, name, wrapped(s.help, kHelpWidth - kHelpColumn), kHelpColumn);
  }
  out << kFooter;
  return out.str();
}

namespace {

// The parser for the table above, built once: CLI11 takes a new command line
// on an app that has parsed before once its results are cleared, and building
// one costs far more than a parse.
struct Parser {
  CLI::App app{"", "vxc5l-emu"};
  // One slot for each row, at the row's index. CLI11 holds references to these strings, so the
  // vector must keep its size once the options are added.
  std::vector<std::string> values = std::vector<std::string>(option_rows().size());
  std::vector<bool> flags = std::vector<bool>(option_rows().size());
  std::vector<const CLI::Option*> options = std::vector<const CLI::Option*>(option_rows().size());
  std::string firmware;

  Parser() {
    // Called without a name, this removes CLI11's own help option, which would clash with the
    // --help row of the table.
    app.set_help_flag();
    // Unknown words are collected, not refused, so that parse_options() can report them in its own
    // words.
    app.allow_extras();
    for (std::size_t i = 0; i < option_rows().size(); ++i) {
      const OptionRow& s = option_rows()[i];
      if (s.arg) {
        // A repeated option would otherwise be an error; this way "--led off --led title" gives
        // title.
        options[i] = app.add_option(s.name, values[i])
                         ->option_text(s.arg)
                         ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      } else {
        // An element of vector<bool> is no real bool to bind to, so a callback sets it. It
        // captures this, so a Parser must stay where it was built.
        app.add_flag_function(s.name, [this, i](std::int64_t) { flags[i] = true; });
      }
    }
    app.add_option("FIRMWARE", firmware);
  }

  // Everything a parse leaves behind, as after construction.
  void clear() {
    // CLI11 forgets its counts and results here but leaves the bound strings alone; without the
    // lines below, a firmware name would carry over to a later call that gives none.
    app.clear();
    for (std::string& v : values) v.clear();
    flags.assign(flags.size(), false);
    firmware.clear();
  }
};

}  // namespace

ParseResult parse_options(const std::vector<std::string>& args) {
  Options o;
  // Help wins over everything else on the line.
  for (const std::string& a : args) {
    // What follows "--" is an operand. Before it the search does not look at context: "--trace
    // --help" asks for help too, not for a file of that name.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      o.help = true;
      return ParseResult{o, {}};
    }
  }
  static Parser parser;
  static std::mutex parser_mutex;
  const std::lock_guard<std::mutex> lock(parser_mutex);
  parser.clear();
  CLI::App& app = parser.app;
  // CLI11 takes the arguments in reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  auto fail = [](const std::string& msg) { return ParseResult{std::nullopt, one_line(msg)}; };
  // A flag takes no value: CLI11 would read "--flag=text" as a number.
  for (const std::string& a : args) {
    const auto eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == std::string::npos) continue;
    // "--clock=virtual" passes, since its row has an argument; "--stats=5" is refused here.
    const OptionRow* s = row_named(a.substr(0, eq));
    if (s && !s->arg) return fail(std::string(s->name) + " takes no value");
  }
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    // ArgumentMismatch is a kind of ParseError, so it has to be caught first. When its text starts
    // with an option's name, a missing value reads "--vcd needs FILE".
    if (const OptionRow* s = row_named(e.what())) return fail(std::string(s->name) + " needs " + s->arg);
    return fail(e.what());
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(std::string("bad command line: ") + e.what());
  }
  o.firmware = parser.firmware;
  for (const std::string& extra : app.remaining()) {
    if (!extra.empty() && extra[0] == '-') return fail("unknown option " + quoted(extra) + " (see --help)");
    return fail("only one firmware image, not also " + quoted(extra));
  }
  // Errors come up in the order of the table, not of the command line: with a bad --gdb before a
  // bad --clock, --clock is reported. Flags pass an empty string, which their checks ignore.
  for (std::size_t i = 0; i < option_rows().size(); ++i) {
    const OptionRow& s = option_rows()[i];
    const bool seen = s.arg ? parser.options[i]->count() > 0 : parser.flags[i];
    if (!seen) continue;
    std::string why = s.take(parser.values[i], o);
    if (!why.empty()) return fail(std::string(s.name) + " " + why);
  }
  if (o.help) return ParseResult{o, {}};
  if (o.firmware.empty()) return fail("no firmware image given (see --help)");
  if (!o.script_file.empty() && o.serial != SerialKind::kStdio)
    return fail("--script drives the console itself: it takes no --serial pty or tcp");
  if (o.gdb_wait && !o.gdb_port) return fail("--gdb-wait needs --gdb PORT");
  if (o.replay_live && o.replay_path.empty()) return fail("--replay-live needs --replay FILE");
  if (!o.record_path.empty() && !o.replay_path.empty())
    return fail("--record and --replay do not go together");
  // Must follow the checks above, which set clock_given: "--script s.txt" alone runs virtual, and
  // with "--clock realtime" it stays realtime.
  if (!o.script_file.empty() && !o.clock_given) o.clock = ClockMode::kVirtual;
  return ParseResult{o, {}};
}

}  // namespace vxc5l::app
