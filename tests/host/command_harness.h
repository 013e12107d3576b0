// Host builds of the command interpreter and of the time entry's answer
// conversion: the firmware sources compiled as they are, with the console and
// the RTC replaced by stubs that nothing here reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace command_harness {

// What the recording command saw of its last call.
struct Call {
  int32_t argc = 0;
  std::vector<std::string> words;  // all eight slots
};

struct Outcome {
  int32_t result = 0;
  bool called = false;
  Call call;
  std::string output;  // what the interpreter printed
};

// Runs `line` through CommandExe with a table of the commands X, A, RTC, HELP
// and 0xE1 'B', each recording its call and returning `command_result`. Aborts if the interpreter
// breaks its contract (argc out of 1..8, an argv entry that is not its slot or not terminated
// within it, the unused entries not empty, the line changed).
Outcome run_line(const std::string& line, int32_t command_result = 0);

// CommandExe before any table is installed (only meaningful first).
int32_t run_without_table(const std::string& line);

struct Number {
  int32_t result;
  int32_t num;
};
Number conv_str_to_num(const std::string& text);

// 0 in range, 1 the skip marker, 2 invalid; items in the order they are asked.
int check_range(uint32_t item, int32_t value);

// One fuzz input: the bytes up to the first NUL as a line through the
// interpreter and through the conversion, with their invariants checked.
void check_one(const std::uint8_t* data, std::size_t size);

// Sends the interpreter's messages nowhere (fuzzing).
void silence_output();

}  // namespace command_harness
