// The firmware's interpreter is linked as its own object; the time entry's
// file is included here, so that its file-local conversion can be called.
#include "command_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command.h"

// The firmware's retarget header (on the include path) declares the C
// library's own stream hooks, which the host has already; its guard keeps it
// out.
#define RETARGET_H
extern "C" char_t* gets_bounded(char_t* s, size_t size, bool_t* too_long);

#include "../../firmware/common/src/samples/sample_rtc/sample_rtc_command.cpp"

extern "C" {
// Nothing in the host builds reads a line, talks to the RTC or sleeps.
char_t* gets_bounded(char_t*, size_t, bool_t*) {
  std::abort();
}
void V_RTC_Init(void) {
  std::abort();
}
void V_RTC_Open(void) {
  std::abort();
}
void V_RTC_Close(void) {
  std::abort();
}
int32_t V_RTC_SetCnt(const rtc_time_t*) {
  std::abort();
}
int32_t V_RTC_GetCnt(rtc_time_t*) {
  std::abort();
}
int32_t V_RTC_SetAlarm(const rtc_time_t*, const rtc_alarm_enb_t*) {
  std::abort();
}
int32_t V_RTC_GetAlarm(rtc_time_t*, rtc_alarm_enb_t*) {
  std::abort();
}
uint8_t VXC_IO_RegRead_8(volatile uint8_t*, uint8_t, uint8_t) {
  std::abort();
}
void Sample_RTC_TransitionDeepStandby(void) {
  std::abort();
}
}

namespace command_harness {
namespace {

bool g_called = false;
Call g_call;
int32_t g_result = 0;
// Where a silenced interpreter prints: one stream for the whole process, as
// opening one for every fuzz input costs the run more than the line itself.
FILE* g_sink = nullptr;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "interpreter contract broken: %s\n", what);
  std::abort();
}

int32_t record(int32_t argc, char_t** argv) {
  if (argc < 1 || argc > COMMAND_ARGC) fail("argc out of range");
  g_called = true;
  g_call.argc = argc;
  g_call.words.clear();
  for (int32_t i = 0; i < COMMAND_ARGC; ++i) {
    if (argv[i] == nullptr) fail("null argv entry");
    if (i > 0 && argv[i] - argv[i - 1] != COMMAND_MAX_ARGLENGTH) fail("argv entry is not its slot");
    if (std::memchr(argv[i], '\0', COMMAND_MAX_ARGLENGTH) == nullptr) fail("slot not terminated");
    if (i >= argc && argv[i][0] != '\0') fail("unused argv entry not empty");
    g_call.words.emplace_back(argv[i]);
  }
  return g_result;
}

// Upper case, as the interpreter leaves the command word.
const command_list_t kTable[] = {
    {"X", record, nullptr},
    {"A", record, nullptr},
    {"RTC", record, nullptr},
    {"HELP", record, nullptr},
    {"\xE1"
     "B",
     record, nullptr},
    {nullptr, nullptr, nullptr},
};

}  // namespace

Outcome run_line(const std::string& line, int32_t command_result) {
  CommandSetCmdList(kTable);

  Outcome out;
  g_called = false;
  g_call = {};
  g_result = command_result;

  const std::string copy = line;
  char* text = nullptr;
  std::size_t text_size = 0;
  FILE* const saved = stdout;
  FILE* const capture = g_sink != nullptr ? g_sink : open_memstream(&text, &text_size);
  if (capture == nullptr) fail("no capture stream");
  stdout = capture;
  out.result = CommandExe(copy.c_str());
  std::fflush(capture);
  stdout = saved;
  if (capture != g_sink) std::fclose(capture);
  if (text != nullptr) {
    out.output.assign(text, text_size);
    std::free(text);
  }
  if (copy != line) fail("line changed");
  out.called = g_called;
  out.call = g_call;
  return out;
}

int32_t run_without_table(const std::string& line) {
  FILE* const saved = stdout;
  FILE* const sink = std::fopen("/dev/null", "w");
  stdout = sink;
  const int32_t result = CommandExe(line.c_str());
  stdout = saved;
  std::fclose(sink);
  return result;
}

Number conv_str_to_num(const std::string& text) {
  Number n{0, 12345};
  n.result = RTC_ConvStrToNum(text.c_str(), &n.num);
  return n;
}

int check_range(uint32_t item, int32_t value) {
  return static_cast<int>(RTC_InputTimeChkRange(item, value));
}

void silence_output() {
  if (g_sink == nullptr) g_sink = std::fopen("/dev/null", "w");
  if (g_sink == nullptr) fail("no /dev/null");
}

void check_one(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\0'));

  const Outcome out = run_line(line, 7);
  if (out.called && out.result != 7) fail("command result not passed through");
  if (!out.called && out.result != COMMAND_SUCCESS) fail("result without a command");
  if (out.called && out.call.words[0].size() >= COMMAND_MAX_ARGLENGTH) fail("word too long");

  // Oracle for the conversion: spaces, one sign, digits, saturated.
  const Number n = conv_str_to_num(line);
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  long long sign = 1;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) sign = (line[i++] == '-') ? -1 : 1;
  bool digits = false;
  long long value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    digits = true;
    value = value * 10 + (line[i] - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  if (n.result != (digits ? 0 : -1)) fail("conversion result");
  if (n.num != (digits ? static_cast<int32_t>(sign * value) : 0)) fail("conversion value");
}

}  // namespace command_harness
