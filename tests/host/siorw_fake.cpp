/*
 * Stands in for the character channel beneath SioRead and SioWrite and checks their rules on
 * arbitrary input. Received characters come from a script and sent ones collect in a string, both
 * global to the process, so one check must finish before another starts. check_one first reads the
 * script dry or up to an error, checking each result, then writes the same bytes out and compares
 * them with output it works out itself.
 */
#include "siorw_fake.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "siochar.h"
#include "siorw.h"

namespace siorw_fake {
namespace {

std::vector<int> script;
// Index of the next entry to hand out; it never passes the script's size, which keeps the
// subtraction in input_left from wrapping.
std::size_t next = 0;
std::string sent;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "siorw invariant broken: %s\n", what);
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fail(what);
}

// On the line every line feed follows a carriage return.
void check_line_ends(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\n')
      expect(i > 0 && out[i - 1] == '\r', "line feed sent without carriage return");
}

}  // namespace

// Replaces the script but leaves recorded output alone, so a caller has to drain that separately.
void set_input(std::vector<int> s) {
  script = std::move(s);
  next = 0;
}

std::size_t input_left() {
  return script.size() - next;
}

std::string take_output() {
  return std::exchange(sent, {});
}

void check_one(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  // Nine bits in all: bytes 0x2C and 0x01 give 0x12C, a read of 300 entries.
  const auto reading_b = static_cast<std::uint32_t>(data[0] | ((data[1] & 1u) << 8));
  const bool zero_is_error = (data[1] & 0x80u) != 0;

  std::vector<int> in;
  in.reserve(size - 2);
  // An error enters the script as -1, the same value IoGetchar gives once the script is used up.
  for (std::size_t i = 2; i < size; ++i) in.push_back(zero_is_error && data[i] == 0 ? -1 : data[i]);
  set_input(in);
  (void)take_output();

  // Exactly reading_b entries: the sanitizer catches a store past them.
  auto* buffer = new int[reading_b == 0 ? 1 : reading_b];
  // The round limit ends the loop even if reads keep succeeding without using up input.
  for (std::size_t round = 0; round <= in.size() + 1; ++round) {
    const std::size_t left_before = input_left();
    const std::int32_t got = SioRead(STDIN, buffer, reading_b);
    if (reading_b == 0) {
      expect(got == 0 && input_left() == left_before, "empty read consumed input");
      break;
    }
    if (got == SIORW_ERROR) break;
    expect(got > 0 && static_cast<std::uint32_t>(got) <= reading_b, "result out of range");
    for (std::int32_t i = 0; i < got; ++i)
      expect(buffer[i] >= 0 && buffer[i] <= 0xFF, "stored entry");
    // A read may return fewer entries than asked for only because a line ended, so its last entry
    // must be the line feed.
    if (static_cast<std::uint32_t>(got) < reading_b)
      expect(buffer[got - 1] == '\n', "short read without line end");
  }
  delete[] buffer;
  check_line_ends(take_output());

  // Output: the entries (low 8 bits) with a carriage return before each line
  // feed that does not follow one.
  std::vector<int> entries;
  entries.reserve(size - 2);
  for (std::size_t i = 2; i < size; ++i) {
    const int c = data[i];
    // 'A' (0x41) goes in as 0x341 and must still come out as 0x41, which shows that the upper bits
    // are dropped.
    entries.push_back(c >= 'A' && c <= 'Z' ? c | 0x300 : c);  // only the low 8 bits go out
  }
  expect(SioWrite(STDIN, entries.data(), static_cast<std::uint32_t>(entries.size())) == SIORW_ERROR,
         "write to standard input accepted");
  expect(take_output().empty(), "rejected write sent something");
  // The result counts entries, not bytes sent, so added carriage returns must not show in it.
  expect(SioWrite(STDOUT, entries.data(), static_cast<std::uint32_t>(entries.size())) ==
             static_cast<std::int32_t>(entries.size()),
         "write result");
  std::string want;
  want.reserve(2 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Two line feeds in a row become CR LF CR LF, while an existing CR LF stays as it is.
    if (entries[i] == '\n' && (i == 0 || entries[i - 1] != '\r')) want.push_back('\r');
    want.push_back(static_cast<char>(entries[i] & 0xFF));
  }
  expect(take_output() == want, "written bytes");
}

}  // namespace siorw_fake

extern "C" int_t IoGetchar(void) {
  using namespace siorw_fake;
  return next < script.size() ? script[next++] : -1;
}

extern "C" void IoPutchar(int_t buffer) {
  // Going through unsigned makes the mask well defined for negative values too.
  siorw_fake::sent.push_back(static_cast<char>(static_cast<unsigned>(buffer) & 0xFFu));
}
