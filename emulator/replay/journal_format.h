// The recording file of --record / --replay: everything that entered the
// board from the host during a run, in a small line-oriented text format.
//
//   vxc5l-recording 1 *8c2f5b1e
//   image sha256 <64 hex digits> *...
//   option strict yes *...
//   option standby wait *...
//   option clock realtime *...
//   battery none *...                   or  battery "<the file's content>"
//   rtc "<the RTC's registers at power-on, in the battery file's format>" *...
//   input 1234567500 493827 "help\x0d" *...
//   error 2234567500 893827 framing *...
//   skip 3000000000 1200000 *...
//   mark 4000000000 1600000 *...
//   end 5000000000 2000000 0 *...
//
// The first line names the format and its version. Every line ends in " *"
// and the CRC-32 (IEEE 802.3, 8 hex digits) of its text before the " *",
// computed on from the previous line's CRC (0 for the first line): a byte
// changed anywhere, a line dropped or two lines swapped all break a check.
// Quoted text is printable ASCII; '"', '\', '*' and every other byte are
// written \xHH, so '*' appears only before a check.
//
// Timed entries carry the virtual time in picoseconds and the count of
// executed instructions at which the board took them:
//   input  bytes from the host's terminal, handed to the serial line
//   error  a character received with a reception error (parity, framing,
//          break, receive, overrun), in line order after the bytes before it
//   skip   the operator skipped the wait of deep standby (Ctrl-T)
//   mark   nothing came in; the board was here (a check, once a second)
//   end    the run ended here, with that exit status
// A run that is killed leaves no end line; a replay of it goes as far as its
// last complete line.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/device.h"
#include "models/scif2.h"

namespace vxc5l {

inline constexpr std::string_view kRecordingMagic = "vxc5l-recording";
inline constexpr int kRecordingVersion = 1;

enum class JournalKind { kBytes, kLineError, kSkip, kMark };

struct JournalEntry {
  JournalKind kind = JournalKind::kBytes;
  Picos time = 0;
  std::uint64_t icount = 0;
  std::string bytes;                 // kBytes
  RxError error = RxError::kFraming;  // kLineError
  bool operator==(const JournalEntry&) const = default;
};

struct RecordingEnd {
  Picos time = 0;
  std::uint64_t icount = 0;
  int status = 0;
};

struct Recording {
  std::string image_sha256;
  std::vector<std::pair<std::string, std::string>> options;
  std::optional<std::string> battery;  // the battery file's content when the run began
  std::string rtc;                     // the RTC's registers right after power-on
  std::vector<JournalEntry> entries;
  std::optional<RecordingEnd> end;  // empty: the recording was cut short
  std::size_t lines = 0;            // complete lines read

  const std::string* option(std::string_view name) const;
  // Where the recording stops: its end, or the last complete timed entry.
  Picos last_time() const;
  std::uint64_t last_icount() const;
};

// One line naming what is wrong with the file.
class RecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Recording parse_recording(std::string_view text);  // throws RecordingError
Recording read_recording(const std::string& path);  // throws RecordingError

std::string_view rx_error_name(RxError kind);
std::optional<RxError> rx_error_from_name(std::string_view name);

// Writes a recording as the run goes: every line reaches the file with one
// write() as soon as it is known, so a killed run leaves complete lines.
class RecordingWriter {
 public:
  explicit RecordingWriter(const std::string& path);  // throws std::runtime_error
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  void header(std::string_view image_sha256,
              const std::vector<std::pair<std::string, std::string>>& options,
              const std::optional<std::string>& battery);
  void rtc(std::string_view battery_text);
  void entry(const JournalEntry& e);
  void end(const RecordingEnd& e);

  // False once a write failed; error() says why. Later lines are not written.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  void line(const std::string& content);

  std::string path_;
  int fd_ = -1;
  std::uint32_t chain_ = 0;
  std::string error_;
};

// Helpers of the format, exposed for its tests.
std::uint32_t recording_crc(std::string_view text, std::uint32_t seed);
std::string quote_bytes(std::string_view bytes);

}  // namespace vxc5l
