/*
 * Reads and writes a recording as text, one entry per line, each line closed by a CRC that is
 * seeded with the CRC of the line before. Reading goes from read_recording() to parse_recording(),
 * which verifies a line's check before it splits the line into words and interprets them; a
 * rejected line throws RecordingError. Writing goes through RecordingWriter::line(), which keeps
 * the same running CRC. The parser wants the image and the RTC ahead of the first input, mark or
 * end, so header() and rtc() must be called before entry() and end().
 */
#include "replay/journal_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/time_text.h"

namespace vxc5l {
namespace {

constexpr std::size_t kCheckLength = 8;  // hex digits after " *"

// Each slot holds the result of shifting one byte value through the reflected CRC-32 polynomial,
// eight steps. The table is built on the first call and shared afterwards.
const std::array<std::uint32_t, 256>& crc_table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

std::string hex8(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Lower case only, which is what hex8() and quote_bytes() write; an upper-case digit makes a check
// or an escape invalid.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string line_label(std::size_t n) { return "line " + std::to_string(n); }

// The words of a line's text: plain words, and one quoted string at most,
// decoded.
struct Words {
  std::vector<std::string> plain;
  std::optional<std::string> quoted;
};

// Gives nullopt for a second quoted string, an unclosed quote, a bad escape, a raw byte outside
// printable ASCII within quotes, or text stuck to the closing quote. Where the quoted string stood
// among the plain words is not kept. A quote in the middle of a plain word is an ordinary
// character of that word.
std::optional<Words> split_words(std::string_view text) {
  Words w;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (text[i] == '"') {
      if (w.quoted) return std::nullopt;
      std::string out;
      ++i;
      for (;;) {
        if (i >= text.size()) return std::nullopt;
        const char c = text[i];
        if (c == '"') break;
        if (c == '\\') {
          // An escape fills i to i + 3, so that last index must lie inside the text: one starting
          // at 6 needs a text of at least 10 characters.
          if (i + 3 >= text.size()) return std::nullopt;
          if (text[i + 1] != 'x' || !is_hex(text[i + 2]) || !is_hex(text[i + 3])) return std::nullopt;
          unsigned v = 0;
          std::from_chars(text.data() + i + 2, text.data() + i + 4, v, 16);
          out.push_back(static_cast<char>(v));
          i += 4;
          continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
          return std::nullopt;
        out.push_back(c);
        ++i;
      }
      ++i;  // the closing quote
      if (i < text.size() && text[i] != ' ') return std::nullopt;
      w.quoted = std::move(out);
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    w.plain.emplace_back(text.substr(start, i - start));
  }
  return w;
}

// The whole string must be used up, so "12a" fails, as does a value too large for T. Twenty
// characters are enough for the largest 64-bit number, 18446744073709551615.
template <class T>
bool parse_number(const std::string& s, T& out) {
  if (s.empty() || s.size() > 20) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Overload resolution prefers this plain function to the template, so a Picos is read by
// parse_picos().
bool parse_number(const std::string& s, Picos& out) { return parse_picos(s, out); }

}  // namespace

// The inversion on the way in undoes the one on the way out, so a result can seed the next piece:
// the CRC of "ab" equals the CRC of "b" seeded with the CRC of "a". A seed of 0 starts afresh.
std::uint32_t recording_crc(std::string_view text, std::uint32_t seed) {
  const auto& t = crc_table();
  std::uint32_t c = ~seed;
  for (char ch : text) c = t[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return ~c;
}

// The star is escaped along with quotes, backslashes and unprintable bytes, because the parser
// takes the first star on a line as the start of its check. The bytes a, star, newline come out as
// "a\x2a\x0a".
std::string quote_bytes(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\' && c != '*') {
      out.push_back(ch);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

std::string_view rx_error_name(RxError kind) {
  switch (kind) {
    case RxError::kParity: return "parity";
    case RxError::kFraming: return "framing";
    case RxError::kBreak: return "break";
    case RxError::kReceive: return "receive";
    case RxError::kOverrun: return "overrun";
  }
  // Reached only by a value that is none of the enumerators.
  return "framing";
}

std::optional<RxError> rx_error_from_name(std::string_view name) {
  // Searching through rx_error_name() keeps the spelling in one place; a new kind has to be added
  // to this list as well, or its name will not be read back.
  for (RxError k : {RxError::kParity, RxError::kFraming, RxError::kBreak, RxError::kReceive,
                    RxError::kOverrun}) {
    if (rx_error_name(k) == name) return k;
  }
  return std::nullopt;
}

// The first of several options with the same name wins. The pointer leads into this recording's
// own options, so it must not outlive them.
const std::string* Recording::option(std::string_view name) const {
  for (const auto& [key, value] : options)
    if (key == name) return &value;
  return nullptr;
}

// A recording without an end line, as a stopped run leaves it, falls back to its last entry, and
// to 0 without entries.
Picos Recording::last_time() const {
  if (end) return end->time;
  return entries.empty() ? 0 : entries.back().time;
}

std::uint64_t Recording::last_icount() const {
  if (end) return end->icount;
  return entries.empty() ? 0 : entries.back().icount;
}

// Takes the lines in order, carrying the CRC chain and the last time and count from one to the
// next. An unfinished last line is dropped and what came before it is kept; other irregularities
// throw.
Recording parse_recording(std::string_view text) {
  Recording rec;
  std::uint32_t chain = 0;
  bool have_image = false, have_rtc = false, have_battery = false;
  std::size_t n = 0;
  Picos last_time = 0;
  std::uint64_t last_icount = 0;

  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    const bool complete = nl != std::string_view::npos;
    text.remove_prefix(complete ? nl + 1 : text.size());
    ++n;

    if (n == 1) {
      // Named before it is checked, so that another file or version is said as such.
      if (raw.substr(0, kRecordingMagic.size() + 1) != std::string(kRecordingMagic) + " ")
        throw RecordingError("not a recording (its first line does not begin with \"" +
                             std::string(kRecordingMagic) + "\")");
      std::string_view rest = raw.substr(kRecordingMagic.size() + 1);
      const std::string version(rest.substr(0, rest.find(' ')));
      int v = 0;
      if (!parse_number(version, v))
        throw RecordingError("not a recording (no version on its first line)");
      if (v != kRecordingVersion)
        throw RecordingError("a recording of format version " + version +
                             "; this emulator reads version " + std::to_string(kRecordingVersion));
    }

    // The check: " *" and 8 hex digits at the end of the line.
    const std::size_t star = raw.find('*');  // quoted text never holds one
    // In "mark 5 9 *0123abcd" the star is at 9 and the line is 18 long, which leaves 18 - 9 - 1 =
    // 8 digits.
    const bool has_check = star != std::string_view::npos && star >= 1 && raw[star - 1] == ' ' &&
                           raw.size() - star - 1 == kCheckLength &&
                           std::all_of(raw.begin() + static_cast<std::ptrdiff_t>(star) + 1,
                                       raw.end(), is_hex);
    if (!complete) {
      // What a run left when it was stopped in the middle of a line: a line
      // without its end. A whole line whose end was replaced is damage.
      const bool whole_line = star != std::string_view::npos &&
                              raw.size() - star - 1 >= kCheckLength;
      // With eight or more characters after the star the line was written whole, so it goes on to
      // the check although its newline is absent. A shorter tail ends the parse without an error
      // and is not counted in rec.lines.
      if (!whole_line) break;
    }
    if (!has_check)
      throw RecordingError(line_label(n) + " has no check: the file was changed or damaged");
    // Leaves out the space before the star, since line() computes the CRC before it appends " *".
    const std::string_view body = raw.substr(0, star - 1);
    std::uint32_t want = 0;
    std::from_chars(raw.data() + star + 1, raw.data() + raw.size(), want, 16);
    const std::uint32_t got = recording_crc(body, chain);
    if (got != want)
      throw RecordingError(line_label(n) + " fails its check: the file was changed or damaged");
    // Seeding the next line with this value ties each line to those before it, so a line removed
    // from the middle or two swapped ones make a later check fail.
    chain = got;
    if (rec.end) throw RecordingError(line_label(n) + " follows the end of the recording");

    const auto words = split_words(body);
    auto malformed = [&](const std::string& why) {
      return RecordingError(line_label(n) + " is malformed: " + why);
    };
    if (!words || words->plain.empty()) throw malformed("not an entry of this format");
    const auto& w = words->plain;
    const std::string& kind = w[0];
    // The version was dealt with above, and the magic is no entry kind, so the first line must not
    // reach the comparisons below.
    if (n == 1) {
      rec.lines = n;
      continue;
    }
    if (kind == "image") {
      if (w.size() != 3 || w[1] != "sha256" || w[2].size() != 64 ||
          !std::all_of(w[2].begin(), w[2].end(), is_hex) || words->quoted)
        throw malformed("image needs sha256 and 64 hex digits");
      rec.image_sha256 = w[2];
      have_image = true;
    } else if (kind == "option") {
      if (w.size() != 3 || words->quoted) throw malformed("option needs a name and a value");
      rec.options.emplace_back(w[1], w[2]);
    } else if (kind == "battery") {
      // Only the bare word means no battery; a quoted "none" is battery text with that content.
      if (w.size() == 2 && w[1] == "none" && !words->quoted) {
        rec.battery.reset();
      } else if (w.size() == 1 && words->quoted) {
        rec.battery = *words->quoted;
      } else {
        throw malformed("battery needs none or quoted text");
      }
      have_battery = true;
    } else if (kind == "rtc") {
      if (w.size() != 1 || !words->quoted) throw malformed("rtc needs quoted text");
      rec.rtc = *words->quoted;
      have_rtc = true;
    } else if (kind == "input" || kind == "error" || kind == "skip" || kind == "mark" ||
               kind == "end") {
      if (!have_image || !have_rtc) throw malformed(kind + " before the image and the RTC");
      Picos t = 0;
      std::uint64_t count = 0;
      if (w.size() < 3 || !parse_number(w[1], t) || !parse_number(w[2], count))
        throw malformed(kind + " needs a time in picoseconds and an instruction count");
      // Equal values pass, since several inputs can be taken at one instant. InputJournal looks
      // only at the next entry when it schedules, so it depends on this order.
      if (t < last_time || count < last_icount)
        throw malformed(kind + " goes back in time");
      last_time = t;
      last_icount = count;
      if (kind == "end") {
        // Read as a signed number, so a negative status is accepted.
        int status = 0;
        if (w.size() != 4 || words->quoted || !parse_number(w[3], status))
          throw malformed("end needs an exit status");
        rec.end = RecordingEnd{t, count, status};
      } else {
        JournalEntry e;
        e.time = t;
        e.icount = count;
        if (kind == "input") {
          if (w.size() != 3 || !words->quoted || words->quoted->empty())
            throw malformed("input needs quoted bytes");
          e.kind = JournalKind::kBytes;
          e.bytes = *words->quoted;
        } else if (kind == "error") {
          const auto err = w.size() == 4 ? rx_error_from_name(w[3]) : std::nullopt;
          if (!err || words->quoted) throw malformed("error needs the kind of reception error");
          e.kind = JournalKind::kLineError;
          e.error = *err;
        } else {
          if (w.size() != 3 || words->quoted) throw malformed(kind + " takes a time and a count only");
          e.kind = kind == "skip" ? JournalKind::kSkip : JournalKind::kMark;
        }
        rec.entries.push_back(std::move(e));
      }
    } else {
      throw malformed("unknown entry '" + kind + "'");
    }
    rec.lines = n;
  }
  if (n == 0) throw RecordingError("not a recording (the file is empty)");
  if (!have_image || !have_rtc || !have_battery)
    throw RecordingError("the recording ends before the board was powered on");
  return rec;
}

Recording read_recording(const std::string& path) {
  // Checked before reading: a device or a pipe would be read without end.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) throw RecordingError("cannot read " + path + ": " + ec.message());
  if (!std::filesystem::is_regular_file(status)) throw RecordingError("not a recording (not a regular file)");
  // Binary mode hands over the bytes as they are in the file, which the checks are computed on.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RecordingError("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw RecordingError("cannot read " + path);
  return parse_recording(text.str());
}

// --- writing ------------------------------------------------------------------------

RecordingWriter::RecordingWriter(const std::string& path) : path_(path) {
  // An existing file at this path is emptied here, before the first line is written. O_CLOEXEC
  // keeps the descriptor from being passed on to programs the process executes.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("cannot write the recording " + path + ": " + std::strerror(errno));
}

RecordingWriter::~RecordingWriter() {
  if (fd_ >= 0) ::close(fd_);
}

// The content must hold no star and no newline, as the parser would take them for the check and
// the end of the line. Each line goes straight to write() without a buffer in the process, so a
// run that is killed leaves at most its last line unfinished.
void RecordingWriter::line(const std::string& content) {
  if (!ok()) return;
  chain_ = recording_crc(content, chain_);
  std::string text = content + " *" + hex8(chain_) + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n > 0) {
      // A write may take only part of the text; the loop goes on with what remains.
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // The failure is kept as text rather than thrown, so the caller has to ask for it.
      error_ = "cannot write the recording " + path_ + ": " +
               (n < 0 ? std::strerror(errno) : "nothing written");
      return;
    }
  }
}

void RecordingWriter::header(std::string_view image_sha256,
                             const std::vector<std::pair<std::string, std::string>>& options,
                             const std::optional<std::string>& battery) {
  line(std::string(kRecordingMagic) + " " + std::to_string(kRecordingVersion));
  line("image sha256 " + std::string(image_sha256));
  // Name and value go out unquoted, so neither may be empty or hold a space or a star: the parser
  // expects exactly three words.
  for (const auto& [key, value] : options) line("option " + key + " " + value);
  line(battery ? "battery " + quote_bytes(*battery) : std::string("battery none"));
}

void RecordingWriter::rtc(std::string_view battery_text) { line("rtc " + quote_bytes(battery_text)); }

void RecordingWriter::entry(const JournalEntry& e) {
  // Time before count, the order in which the parser reads them for each kind of entry.
  const std::string at = picos_text(e.time) + " " + std::to_string(e.icount);
  switch (e.kind) {
    case JournalKind::kBytes:
      line("input " + at + " " + quote_bytes(e.bytes));
      break;
    case JournalKind::kLineError:
      line("error " + at + " " + std::string(rx_error_name(e.error)));
      break;
    case JournalKind::kSkip:
      line("skip " + at);
      break;
    case JournalKind::kMark:
      line("mark " + at);
      break;
  }
}

// Must be the last call that writes a line, because the parser refuses whatever follows an end.
void RecordingWriter::end(const RecordingEnd& e) {
  line("end " + picos_text(e.time) + " " + std::to_string(e.icount) + " " +
       std::to_string(e.status));
}

}  // namespace vxc5l
