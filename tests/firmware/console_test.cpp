// The console's line discipline on the real image: what the operator types,
// what goes back to the terminal and what a line read yields. Functions are
// called by symbol while the test types into the console.
#include "support/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAreArray;

constexpr std::uint32_t kStdin = 0, kStdout = 1, kStderr = 2;
constexpr std::uint32_t kError = 0xFFFFFFFF;  // -1 in r0
constexpr std::uint8_t kGuard = 0xEE;

class ConsoleTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    call("IoInitScif2");
    console_.emplace(board());
    console_->skip();
    scratch_ = board().scratch_address();
  }

  Console& console() { return *console_; }

  std::vector<int> entries(std::uint32_t count) {
    std::vector<int> out;
    for (std::uint32_t i = 0; i < count; ++i)
      out.push_back(static_cast<int>(board().read32(scratch_ + 4 * i)));
    return out;
  }
  void put_entries(const std::vector<int>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      board().write32(scratch_ + 4 * static_cast<std::uint32_t>(i),
                      static_cast<std::uint32_t>(values[i]));
  }
  // A line buffer of `size` bytes at the scratch area, followed by guard bytes.
  std::uint32_t line_buffer(std::uint32_t size) {
    const std::vector<std::uint8_t> fill(size + 64, kGuard);
    board().write_virtual(scratch_, fill);
    return scratch_;
  }
  std::vector<std::uint8_t> bytes(std::uint32_t offset, std::uint32_t count) {
    return board().read_virtual(scratch_ + offset, count);
  }
  std::string c_string(std::uint32_t addr) {
    std::string s;
    for (char c; (c = static_cast<char>(
                      board().read8(addr + static_cast<std::uint32_t>(s.size())))) != '\0';)
      s.push_back(c);
    return s;
  }

  // The line read into `s`; its too-long flag lies behind the buffer and its
  // guard bytes, preset to a value the read never stores.
  std::uint32_t flag() const { return scratch_ + 0x800; }
  std::uint32_t gets(std::uint32_t s, std::uint32_t size, Picos timeout = kSecond) {
    board().write32(flag(), 0xAAAAAAAAu);
    return call("gets_bounded", {s, size, flag()}, timeout);
  }
  std::uint32_t too_long() { return board().read32(flag()); }

  std::optional<Console> console_;
  std::uint32_t scratch_ = 0;
};

// --- the line discipline, one read of up to 256 entries -----------------------

struct DisciplineCase {
  const char* name;
  std::string typed;
  std::string echoed;
  std::vector<int> stored;  // ends with the line feed that the carriage return stores
};

void PrintTo(const DisciplineCase& c, std::ostream* os) {
  *os << c.name;
}

class LineDisciplineTest : public ConsoleTest,
                           public ::testing::WithParamInterface<DisciplineCase> {};

TEST_P(LineDisciplineTest, EchoAndStoredLine) {
  const DisciplineCase& c = GetParam();
  console().type(c.typed);
  const std::uint32_t got = call("SioRead", {kStdin, scratch_, 256});
  EXPECT_EQ(escaped(console().sent()), escaped(c.echoed));
  ASSERT_EQ(got, c.stored.size());
  EXPECT_THAT(entries(got), ElementsAreArray(c.stored));
  EXPECT_FALSE(console().serial().host_pending());
}

const DisciplineCase kDisciplineCases[] = {
    {"Printable", "rtc\r", "rtc\r\n", {'r', 't', 'c', '\n'}},
    {"SpaceAndTilde", " ~\r", " ~\r\n", {' ', '~', '\n'}},
    {"Backspace", "ab\bc\r", "ab\b \bc\r\n", {'a', 'c', '\n'}},
    {"BackspaceOnEmptyLineSendsNothing", "\b\bx\r", "x\r\n", {'x', '\n'}},
    {"BackspaceRemovesOneByteOfATwoByteCharacter",
     "\x82\xA0\b\r",
     "\x82\xA0\b \b\r\n",
     {0x82, '\n'}},
    {"DeleteAndTabIgnored", "a\x7F\tb\r", "ab\r\n", {'a', 'b', '\n'}},
    {"ControlAndSingleHighBytesIgnored",
     "\x00\x01\x07\x0B\x0C\x0E\x1F\xA0\xDF\xFE\xFFz\r"s,
     "z\r\n",
     {'z', '\n'}},
    {"LineFeedIgnoredAtTheStart", "\nab\r", "ab\r\n", {'a', 'b', '\n'}},
    {"LeadAndSecondByte", "\x82\xA0\r", "\x82\xA0\r\n", {0x82, 0xA0, '\n'}},
    {"LeadByteRangeEnds",
     "\x80\x41\x9F\x42\xE0\x43\xFD\x44\r",
     "\x80\x41\x9F\x42\xE0\x43\xFD\x44\r\n",
     {0x80, 0x41, 0x9F, 0x42, 0xE0, 0x43, 0xFD, 0x44, '\n'}},
    {"FEStartsNoCharacter", "\xFE\x41\r", "A\r\n", {0x41, '\n'}},
    {"CarriageReturnAsSecondByteDoesNotEndTheLine",
     "\x82\rX\r",
     "\x82\rX\r\n",
     {0x82, '\r', 'X', '\n'}},
    {"LineFeedAsSecondByteGoesOutAsCrLf", "\x82\n\r", "\x82\r\n\r\n", {0x82, '\n', '\n'}},
    {"BackspaceAndTabAsSecondBytes",
     "\x82\b\x82\t\r",
     "\x82\b\x82\t\r\n",
     {0x82, '\b', 0x82, '\t', '\n'}},
    {"NulAsSecondByte", "\xE0\x00\r"s, "\xE0\x00\r\n"s, {0xE0, 0x00, '\n'}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LineDisciplineTest, ::testing::ValuesIn(kDisciplineCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A lead byte as the last entry of a full read pairs with the first byte of the
// next read.
TEST_F(ConsoleTest, TwoByteCharacterAcrossTwoReads) {
  console().type("a\x82\r\r");
  EXPECT_EQ(call("SioRead", {kStdin, scratch_, 2}), 2u);
  EXPECT_THAT(entries(2), ElementsAreArray(std::vector<int>{'a', 0x82}));
  EXPECT_EQ(call("SioRead", {kStdin, scratch_, 256}), 2u);
  EXPECT_THAT(entries(2), ElementsAreArray(std::vector<int>{'\r', '\n'}));
  EXPECT_EQ(escaped(console().sent()), escaped("a\x82\r\r\n"));
}

TEST_F(ConsoleTest, LineFeedAloneCannotEndALine) {
  console().type("ab\n");
  const Board::CallResult r = board().call("SioRead", {kStdin, scratch_, 256}, 10 * kMillisecond);
  EXPECT_FALSE(r.returned());
  EXPECT_EQ(escaped(console().sent()), "ab");
}

// --- file numbers ---------------------------------------------------------------

TEST_F(ConsoleTest, WriteAcceptsStandardOutputAndErrorOnly) {
  put_entries({'o', 'k'});
  const struct {
    std::uint32_t file_no;
    std::uint32_t result;
    std::string sent;
  } cases[] = {{kStdin, kError, ""}, {3, kError, ""}, {kStdout, 2, "ok"}, {kStderr, 2, "ok"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_no);
    const std::size_t before = console().sent().size();
    EXPECT_EQ(call("SioWrite", {c.file_no, scratch_, 2}), c.result);
    EXPECT_EQ(console().sent().substr(before), c.sent);
  }
}

TEST_F(ConsoleTest, ReadAcceptsStandardInputOnly) {
  put_entries({0x55, 0x55});
  console().type_unpaced("a\r");
  for (std::uint32_t file_no : {kStdout, kStderr, 7u}) {
    SCOPED_TRACE(file_no);
    EXPECT_EQ(call("SioRead", {file_no, scratch_, 256}), kError);
    EXPECT_EQ(console().serial().rx_fifo_level(), 2u);  // nothing read
    EXPECT_EQ(console().sent(), "");
    EXPECT_THAT(entries(2), ElementsAreArray(std::vector<int>{0x55, 0x55}));
  }
}

// --- output ---------------------------------------------------------------------

TEST_F(ConsoleTest, WriteSendsCarriageReturnBeforeLineFeedsOfTheSameCall) {
  const struct {
    std::vector<int> entries;
    std::string sent;
  } cases[] = {
      {{'a', '\n', 'b'}, "a\r\nb"},
      {{'\n'}, "\r\n"},
      {{'\n', '\n'}, "\r\n\r\n"},
      {{'\r', '\n'}, "\r\n"},
      {{'\r'}, "\r"},
      {{0x141, 0x2FF}, "A\xFF"},
      {{'x', '\r', 'y', '\n'}, "x\ry\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.sent));
    put_entries(c.entries);
    const std::size_t before = console().sent().size();
    const auto n = static_cast<std::uint32_t>(c.entries.size());
    EXPECT_EQ(call("SioWrite", {kStdout, scratch_, n}), n);
    EXPECT_EQ(escaped(console().sent().substr(before)), escaped(c.sent));
  }
}

TEST_F(ConsoleTest, FputcWritesOneCharacterAndReturnsIt) {
  EXPECT_EQ(call("fputc", {'\n', 0}), static_cast<std::uint32_t>('\n'));
  EXPECT_EQ(call("fputc", {'Q', 0}), static_cast<std::uint32_t>('Q'));
  EXPECT_EQ(escaped(console().sent()), "\\r\\nQ");
}

// printf reaches the terminal character by character, also without a line
// end (a prompt), and its line feeds go out as carriage return plus line feed.
TEST_F(ConsoleTest, PrintfGoesStraightToTheTerminal) {
  const std::uint32_t fmt = scratch_, arg = scratch_ + 64;
  board().write_virtual(
      fmt, std::vector<std::uint8_t>{'%', '4', 's', ' ', '%', '0', '2', 'd', '\n', 'R', 'T',
                                     'C', ' ', 'S', 'A', 'M', 'P', 'L', 'E', '>',  ' ', 0});
  board().write_virtual(arg, std::vector<std::uint8_t>{'J', 'a', 'n', 0});
  (void)call("printf", {fmt, arg, 7});
  EXPECT_EQ(escaped(console().sent()), escaped(" Jan 07\r\nRTC SAMPLE> "));
}

// The library's own stream functions see what fgetc gives: the line up to its
// line feed, never more, and an error once standard input has failed.
TEST_F(ConsoleTest, SystemCallReadGivesWhatFgetcGives) {
  console().type("abc\r");
  EXPECT_EQ(call("_read", {0, scratch_, 2}), 2u);
  EXPECT_EQ(bytes(0, 2), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(call("_read", {0, scratch_, 64}), 2u);  // stops at the line end
  EXPECT_EQ(bytes(0, 2), (std::vector<std::uint8_t>{'c', '\n'}));
  console().type_error(RxError::kBreak);
  console().type("x");
  EXPECT_EQ(call("_read", {0, scratch_, 64}), kError);
  EXPECT_EQ(call("fgetc", {0}, kMillisecond), kError);
}

TEST_F(ConsoleTest, SystemCallWriteGoesThroughFputc) {
  board().write_virtual(scratch_, std::vector<std::uint8_t>{'a', '\n', 'b', 0xFF});
  EXPECT_EQ(call("_write", {1, scratch_, 4}), 4u);
  EXPECT_EQ(call("_write", {2, scratch_, 1}), 1u);
  EXPECT_EQ(escaped(console().sent()), escaped("a\r\nb\xFF" "a"));
}

// --- the bounded line read --------------------------------------------------------

TEST_F(ConsoleTest, LinesOfACrLfTerminal) {
  console().type("one\r\ntwo\r\n");
  const std::uint32_t s = line_buffer(256);
  EXPECT_EQ(gets(s, 256), s);
  EXPECT_EQ(c_string(s), "one");
  EXPECT_EQ(too_long(), 0u);
  EXPECT_EQ(gets(s, 256), s);
  EXPECT_EQ(c_string(s), "two");
  EXPECT_EQ(too_long(), 0u);
  EXPECT_EQ(escaped(console().sent()), escaped("one\r\ntwo\r\n"));
}

// At most size - 1 characters are stored; the rest of the line is read, echoed
// and dropped, the read says so, and nothing is written past the buffer.
TEST_F(ConsoleTest, OverlongLinesAreReportedAndCutAtTheBuffer) {
  board().set_trace(false);  // long polls
  const struct {
    std::uint32_t size;
    std::size_t length;
  } cases[] = {{256, 255}, {256, 256}, {256, 300}, {4, 3}, {4, 7}, {1, 0}, {1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << ", line of " << c.length);
    std::string line;
    for (std::size_t i = 0; i < c.length; ++i) line.push_back(static_cast<char>('!' + i % 90));
    const std::size_t before = console().sent().size();
    console().type(line + "\rnext\r");
    const std::uint32_t s = line_buffer(c.size);
    ASSERT_EQ(gets(s, c.size, 2 * kSecond), s);
    const std::size_t kept = std::min<std::size_t>(c.length, c.size - 1);
    EXPECT_EQ(c_string(s), line.substr(0, kept));
    EXPECT_EQ(too_long(), c.length > kept ? 1u : 0u);
    EXPECT_EQ(bytes(c.size, 64), std::vector<std::uint8_t>(64, kGuard));
    if (kept + 1 < c.size) {
      EXPECT_EQ(bytes(static_cast<std::uint32_t>(kept) + 1, 1)[0], kGuard);
    }
    // The line ended at its carriage return: the next read gets the next line.
    ASSERT_EQ(gets(s, 256), s);
    EXPECT_EQ(c_string(s), "next");
    EXPECT_EQ(too_long(), 0u);
    EXPECT_EQ(console().sent().substr(before), line + "\r\nnext\r\n");
  }
}

// A read without a buffer, without room or without a place for its flag
// returns a null pointer at once and leaves the typed line for the next read.
TEST_F(ConsoleTest, LineReadWithoutBufferOrFlagReadsNothing) {
  console().type("abc\r");
  const std::uint32_t s = line_buffer(256);
  const std::uint32_t cases[][3] = {{0, 256, flag()}, {s, 0, flag()}, {s, 256, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c[0] << ", " << c[1] << ", " << c[2]);
    board().write32(flag(), 0xAAAAAAAAu);
    EXPECT_EQ(call("gets_bounded", {c[0], c[1], c[2]}, kMillisecond), 0u);
    EXPECT_EQ(too_long(), 0xAAAAAAAAu);
    EXPECT_EQ(bytes(0, 256), std::vector<std::uint8_t>(256, kGuard));
  }
  EXPECT_EQ(gets(s, 256), s);
  EXPECT_EQ(c_string(s), "abc");
}

TEST_F(ConsoleTest, ReceptionErrorMidLineFailsTheReadForGood) {
  const std::uint32_t s = line_buffer(256);
  console().type("ab");
  console().type_error(RxError::kFraming);
  console().type("c");  // ends the wait in which the error arose
  EXPECT_EQ(gets(s, 256), 0u);
  EXPECT_EQ(bytes(0, 256 + 64), std::vector<std::uint8_t>(256 + 64, kGuard));
  EXPECT_EQ(console().sent(), "abc");  // the echo stays
  EXPECT_EQ(console().serial().reg(Scif2Model::kBase + Scif2Model::kStatus) & 0x009Cu, 0u);

  // Standard input stays failed: later reads return at once, reading nothing.
  console().type_unpaced("zz\r");
  EXPECT_EQ(call("fgetc", {0}, kMillisecond), kError);
  EXPECT_EQ(gets(s, 256, kMillisecond), 0u);
  EXPECT_EQ(console().serial().rx_fifo_level(), 3u);
  EXPECT_EQ(console().sent(), "abc");
}

// An error after the first full read of a long line: the line read returns
// what it stored, and that it is not the whole line.
TEST_F(ConsoleTest, ReceptionErrorAfterAFullReadEndsTheLine) {
  board().set_trace(false);
  const std::string line(300, 'k');
  console().type(line);
  console().type_error(RxError::kParity);
  console().type("!");
  const std::uint32_t s = line_buffer(256);
  EXPECT_EQ(gets(s, 256, 2 * kSecond), s);
  EXPECT_EQ(c_string(s), std::string(255, 'k'));
  EXPECT_EQ(too_long(), 1u);
  EXPECT_EQ(bytes(256, 64), std::vector<std::uint8_t>(64, kGuard));
  EXPECT_EQ(call("fgetc", {0}, kMillisecond), kError);
}

// The helpers every shell test relies on, on the running image: the run stops
// at the prompt, and typed text comes back as its echo once the firmware waits
// again with everything sent.
TEST_F(ConsoleTest, HelperStopsAtThePromptAndAfterTheEcho) {
  const std::string start = console().until("SAMPLE", kSecond);
  EXPECT_EQ(start.substr(start.size() - 6), "SAMPLE");
  EXPECT_EQ(console().until_input_wait(), "> ");
  EXPECT_EQ(console().last_run().reason, StopReason::kWaitingForInput);
  console().type("ab\b");
  EXPECT_EQ(escaped(console().until_input_wait()), escaped("ab\b \b"));
  EXPECT_EQ(console().take(), "");
}

}  // namespace
}  // namespace vxc5l
