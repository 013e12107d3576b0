// libFuzzer entry for the command interpreter and the answer conversion.
#include <cstddef>
#include <cstdint>

#include "command_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  command_harness::silence_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  command_harness::check_one(data, size);
  return 0;
}
