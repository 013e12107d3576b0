// A scripted character channel for the host builds of the line discipline:
// IoGetchar hands out the script (-1 once it is used up), IoPutchar records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace siorw_fake {

void set_input(std::vector<int> script);
std::size_t input_left();
// Bytes sent since the last call.
std::string take_output();

// Runs the line discipline over one fuzz input and aborts on a broken
// invariant. Byte 0 and bit 0 of byte 1 give the read size (0 to 511); with
// bit 7 of byte 1 set, a 0x00 byte stands for a reception error; the rest are
// the received characters.
void check_one(const std::uint8_t* data, std::size_t size);

}  // namespace siorw_fake
