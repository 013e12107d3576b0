// The recording file: its digest of the image, its line format with a check
// on every line, and what a reader makes of damaged, foreign or cut files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/elf_image.h"
#include "replay/image_digest.h"
#include "replay/journal_format.h"
#include "replay/sha256.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Hashes the text in a single update, which gives the chunked test below its reference value. The
// cast is there because update takes unsigned bytes.
std::string sha256_hex(std::string_view text) {
  Sha256 h;
  h.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return Sha256::hex(h.finish());
}

TEST(ReplaySha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // SHA-256 adds a 0x80 byte and an 8-byte length to the message. With 55 bytes that makes exactly
  // 64, one block; 56 bytes spill the length into a second block, and 64 bytes fill one block so
  // that the padding needs another of its own.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // 55, 56 and 64 bytes: the padding's edge cases.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();

  // Fed in pieces that straddle the blocks, the same digest.
  const std::string text(1000, 'x');
  Sha256 h;
  // 37 does not divide 64, so block ends fall inside pieces: the first, at byte 64, lies in the
  // second piece (37 to 73). The 28th piece is the single byte left after 27 * 37 = 999, as substr
  // stops at the end of the text.
  for (std::size_t at = 0; at < text.size(); at += 37) {
    const std::string piece = text.substr(at, 37);
    h.update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  }
  EXPECT_EQ(Sha256::hex(h.finish()), sha256_hex(text));
}

TEST(ReplayImageDigest, CoversWhatTheImageLoadsAndNothingElse) {
  ElfImage image = read_elf(firmware_elf());
  const std::string digest = image_digest(image);
  EXPECT_EQ(digest.size(), 64u);

  // Each variant starts from a fresh copy of the image, so a changed digest can come only from the
  // one edit made to it.
  ElfImage other = image;
  other.symbols.clear();  // what a stripped file lacks
  other.code.clear();
  EXPECT_EQ(image_digest(other), digest);

  other = image;
  // Flips one bit in the first segment long enough to have a byte at 0x100. If no segment were
  // that long, nothing would change and the check after the loop would fail.
  for (auto& seg : other.segments) {
    if (seg.bytes.size() > 0x100) {
      seg.bytes[0x100] ^= 1;
      break;
    }
  }
  EXPECT_NE(image_digest(other), digest);
  other = image;
  other.segments.front().paddr += 4;
  EXPECT_NE(image_digest(other), digest);
  other = image;
  other.entry += 4;
  EXPECT_NE(image_digest(other), digest);
}

// A small recording with one line of each kind, written by the writer.
std::string sample_recording(const fs::path& path, bool with_end = true) {
  {
    // The inner block destroys the writer before the file is opened for reading, so the text
    // returned is what a finished writer leaves on disk.
    RecordingWriter w(path.string());
    w.header(std::string(64, 'a'), {{"strict", "yes"}, {"standby", "skip"}, {"clock", "virtual"}},
             std::string("battery text\n"));
    w.rtc("rtc text with \"quotes\", * and \\\n");
    w.entry({JournalKind::kBytes, 1000, 10, "help\r", RxError::kFraming});
    w.entry({JournalKind::kLineError, 2000, 20, "", RxError::kBreak});
    w.entry({JournalKind::kSkip, 3000, 30, "", RxError::kFraming});
    w.entry({JournalKind::kMark, 4000, 40, "", RxError::kFraming});
    if (with_end) w.end({5000, 50, 3});
    EXPECT_TRUE(w.ok()) << w.error();
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process id keeps test programs running at the same time off each other's files, and the name
// separates the tests within one process. Nothing is created here, and callers remove the file
// themselves.
fs::path temp_file(const char* name) {
  return fs::temp_directory_path() / (std::string("vxc5l-replay-") + std::to_string(::getpid()) +
                                      "-" + name);
}

TEST(ReplayFormat, WhatIsWrittenReadsBack) {
  const fs::path path = temp_file("roundtrip.rec");
  const std::string text = sample_recording(path);
  EXPECT_EQ(text.substr(0, 18), "vxc5l-recording 1 ");
  // The numbers are the entry's time and instruction count. The carriage return is written as
  // \x0d, and the star after the closing quote introduces the line's check.
  EXPECT_THAT(text, HasSubstr("input 1000 10 \"help\\x0d\" *"));

  const Recording r = read_recording(path.string());
  EXPECT_EQ(r.image_sha256, std::string(64, 'a'));
  ASSERT_NE(r.option("standby"), nullptr);
  EXPECT_EQ(*r.option("standby"), "skip");
  EXPECT_EQ(r.battery, std::optional<std::string>("battery text\n"));
  EXPECT_EQ(r.rtc, "rtc text with \"quotes\", * and \\\n");
  ASSERT_EQ(r.entries.size(), 4u);
  EXPECT_EQ(r.entries[0].bytes, "help\r");
  EXPECT_EQ(r.entries[1].kind, JournalKind::kLineError);
  EXPECT_EQ(r.entries[1].error, RxError::kBreak);
  EXPECT_EQ(r.entries[2].kind, JournalKind::kSkip);
  EXPECT_EQ(r.entries[3].kind, JournalKind::kMark);
  EXPECT_EQ(r.entries[3].icount, 40u);
  ASSERT_TRUE(r.end.has_value());
  EXPECT_EQ(r.end->status, 3);
  // The end record's time counts here, not that of the last entry, which is 4000.
  EXPECT_EQ(r.last_time(), 5000u);
  fs::remove(path);
}

TEST(ReplayFormat, EveryByteValueSurvivesQuoting) {
  std::string all;
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string quoted = quote_bytes(all);
  // A bare star could be taken for the start of the check and a bare newline for the end of the
  // line, so quoting has to escape both.
  EXPECT_EQ(quoted.find('*'), std::string::npos);
  EXPECT_EQ(quoted.find('\n'), std::string::npos);

  const fs::path path = temp_file("bytes.rec");
  {
    RecordingWriter w(path.string());
    w.header(std::string(64, 'b'), {}, std::nullopt);
    w.rtc("r");
    w.entry({JournalKind::kBytes, 1, 1, all, RxError::kFraming});
  }
  const Recording r = read_recording(path.string());
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].bytes, all);
  EXPECT_FALSE(r.battery.has_value());
  fs::remove(path);
}

// One byte changed anywhere, to anything, is refused: never read as another
// recording, never taken for a file cut short.
TEST(ReplayFormat, OneByteChangedAnywhereIsRefused) {
  const fs::path path = temp_file("edit.rec");
  const std::string text = sample_recording(path);
  fs::remove(path);
  for (std::size_t at = 0; at < text.size(); ++at) {
    // The flipped low bit gives a near miss, such as 'a' to '`'; the other four are characters
    // that carry meaning in the format or pass for a digit.
    for (char to : {static_cast<char>(text[at] ^ 0x01), '\n', ' ', '*', '0'}) {
      // Writing the same byte back would leave a valid recording, which must not throw.
      if (to == text[at]) continue;
      std::string edited = text;
      edited[at] = to;
      EXPECT_THROW(parse_recording(edited), RecordingError)
          << "byte " << at << " changed to 0x" << std::hex << (static_cast<unsigned>(to) & 0xFF);
    }
  }
  // Lines dropped or swapped break the chain of checks.
  const std::size_t first_nl = text.find('\n'), second_nl = text.find('\n', first_nl + 1);
  // The length takes in the closing newline: with newlines at 10 and 25 this is 15 bytes from 11,
  // up to and including 25.
  const std::string line2 = text.substr(first_nl + 1, second_nl - first_nl);
  EXPECT_THROW(parse_recording(text.substr(0, first_nl + 1) + text.substr(second_nl + 1)),
               RecordingError);
  std::string swapped = text;
  swapped.erase(first_nl + 1, line2.size());
  swapped.insert(swapped.find('\n', first_nl + 1) + 1, line2);
  EXPECT_THROW(parse_recording(swapped), RecordingError);
}

TEST(ReplayFormat, ACutFileKeepsItsCompleteLines) {
  const fs::path path = temp_file("cut.rec");
  const std::string text = sample_recording(path);
  fs::remove(path);
  const Recording whole = parse_recording(text);
  // The first entry starts here, so everything before it is the header and the clock text. The
  // last check of this test cuts five bytes earlier, which damages the line before the entries and
  // not just its newline.
  const std::size_t header_end = text.find("input ");
  // Stops short of text.size() - 1, because a file lacking just its final newline still holds a
  // whole end line, and the loop expects no end.
  for (std::size_t size = header_end; size < text.size() - 1; ++size) {
    const Recording cut = parse_recording(text.substr(0, size));
    // Counts one character past the cut, so a line that lost only its newline is still complete.
    // If a line's newline is at index 9, a cut to 9 bytes counts that line and a cut to 8 does
    // not.
    const std::size_t complete_lines =
        static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size) + 1, '\n'));
    EXPECT_FALSE(cut.end.has_value()) << size;
    EXPECT_EQ(cut.lines, complete_lines) << size;
    ASSERT_LE(cut.entries.size(), whole.entries.size());
    for (std::size_t i = 0; i < cut.entries.size(); ++i) EXPECT_EQ(cut.entries[i], whole.entries[i]);
  }
  // Cut before the board was powered on: nothing to replay.
  EXPECT_THROW(parse_recording(text.substr(0, header_end - 5)), RecordingError);
}

TEST(ReplayFormat, ForeignFilesAreNamedAsSuch) {
  struct Case {
    std::string text;
    const char* says;
  };
  const fs::path path = temp_file("foreign.rec");
  std::string v2 = sample_recording(path);
  fs::remove(path);
  // Index 16 is the version digit, after the 15 letters of the name and a space. The line's check
  // no longer matches either, so the expected message shows that the version is judged before the
  // check.
  v2[16] = '2';
  const Case cases[] = {
      {"", "not a recording"},
      {"\x7f" "ELF\x01\x01\x01", "not a recording"},
      {"vxc5l-recording\n", "not a recording"},
      {"vxc5l-recording x *00000000\n", "not a recording"},
      {v2, "version 2; this emulator reads version 1"},
      {"vxc5l-recording 1 *00000000\n", "line 1 fails its check"},
  };
  for (const auto& c : cases) {
    try {
      parse_recording(c.text);
      // Reached only if parsing did not throw. An exception of another type is not caught below
      // and fails the test as well.
      ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
    } catch (const RecordingError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says));
      // The message has to stay on one line, even when the file's text contains newlines.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
  EXPECT_THROW(read_recording("/nonexistent/dir/x.rec"), RecordingError);
}

}  // namespace
}  // namespace vxc5l
