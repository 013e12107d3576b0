// The GDB server's packet handling on its own: the framing and the packet
// dispatch over a target that is plain memory and registers, for the
// sanitizer run and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gdb_packet_harness {

// Feeds `size` bytes to a fresh server in pieces the first byte chooses, and
// checks that everything it sent is well framed. Returns what it sent.
std::string check_one(const std::uint8_t* data, std::size_t size);

}  // namespace gdb_packet_harness
