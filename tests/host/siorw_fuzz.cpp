// libFuzzer entry for the line discipline.
#include <cstddef>
#include <cstdint>

#include "siorw_fake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  siorw_fake::check_one(data, size);
  return 0;
}
