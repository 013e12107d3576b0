// The test harness around the emulated board.
//
//   FirmwareTest  each test starts from the real image booted up to the board
//                 start-up entry `$Sub$$main`, restored from a snapshot that is
//                 taken once per process; the peripheral trace is on.
//   BootTest      a freshly powered-on board with the image loaded, at the
//                 reset vector.
//
//   TEST_F(FirmwareTest, SomeDriverEntry) {
//     board().clear_trace();
//     EXPECT_EQ(call("Some_Function", {1, 2}), 0u);
//     EXPECT_THAT(writes(0xFCFEC000, 0xFCFEC0FF), ElementsAre(W(8, 0xFCFEC014, 0x01)));
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/board.h"

namespace vxc5l {

// The firmware image the build made (VXC5L_FIRMWARE_ELF).
std::filesystem::path firmware_elf();

// A board with every model of the chip and the image loaded, powered on.
std::unique_ptr<Board> make_firmware_board(BoardOptions options = {});

// --- trace filtering ---------------------------------------------------------

// One peripheral access without its time and PC, for comparisons.
struct Access {
  AccessKind kind;
  unsigned width;  // bytes
  std::uint32_t addr;
  std::uint32_t value;
  friend bool operator==(const Access&, const Access&) = default;
};
void PrintTo(const Access& a, std::ostream* os);  // "W16 0xfcfe3010=0x0400"

constexpr Access R(unsigned bits, std::uint32_t addr, std::uint32_t value) {
  return {AccessKind::kRead, bits / 8, addr, value};
}
constexpr Access W(unsigned bits, std::uint32_t addr, std::uint32_t value) {
  return {AccessKind::kWrite, bits / 8, addr, value};
}

// Accesses to physical addresses first..last (inclusive), in order.
std::vector<Access> accesses(const std::vector<TraceEntry>& trace, std::uint32_t first,
                             std::uint32_t last);
std::vector<Access> writes(const std::vector<TraceEntry>& trace, std::uint32_t first,
                           std::uint32_t last);
std::vector<Access> reads(const std::vector<TraceEntry>& trace, std::uint32_t first,
                          std::uint32_t last);

// --- fixtures ------------------------------------------------------------------

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Board& board() { return *board_; }

  // Runs for `duration`; a violation or halt is recorded as a test failure.
  RunResult run_for(Picos duration);
  // Calls a firmware function and records a failure when it does not return.
  std::uint32_t call(std::string_view function, std::initializer_list<std::uint32_t> args = {},
                     Picos timeout = kSecond);

  std::vector<Access> accesses(std::uint32_t first, std::uint32_t last) const;
  std::vector<Access> writes(std::uint32_t first, std::uint32_t last) const;
  std::vector<Access> reads(std::uint32_t first, std::uint32_t last) const;

 private:
  Board* board_ = nullptr;
};

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  Board& board() { return *board_; }

 private:
  std::unique_ptr<Board> board_;
};

// --- small programs for the core's own tests ------------------------------------

// Assembles (GNU as, Cortex-A9 with VFPv3) and links `source` with its text
// at `text_address`; returns the ELF path. Cached per source, per process.
std::filesystem::path assemble(std::string_view source, std::uint32_t text_address = 0);

}  // namespace vxc5l
