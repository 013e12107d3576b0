// libFuzzer entry for the GDB server's framing and packet dispatch.
#include <cstddef>
#include <cstdint>

#include "gdb_packet_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gdb_packet_harness::check_one(data, size);
  return 0;
}
