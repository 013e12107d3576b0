// Clock, bus, pin and module standby set-up on the real image, through the
// peripheral trace: every access with its width, value and order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "models/bsc.h"
#include "models/cpg.h"
#include "models/ports.h"
#include "support/board_fixture.h"

namespace vxc5l {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::uint32_t kKey = std::uint32_t{BscModel::kWriteGuardKey} << 16;

// The eight banks the pin set-up sequence writes.
constexpr std::uint32_t kSetupBanks[] = {0xFCFE3300, 0xFCFE3400, 0xFCFE3500, 0xFCFE3600,
                                         0xFCFE3A00, 0xFCFE7000, 0xFCFE7100, 0xFCFE7200};

// A different, mixed bit pattern in every port register, so that a write that
// changes more than its pin's bit shows.
std::uint16_t pattern(std::uint32_t addr) {
  const unsigned r = (addr >> 2) % 16;
  const auto p = static_cast<std::uint16_t>(0xA5C3u ^ (addr & 0xFFFFu));
  return static_cast<std::uint16_t>((p << r) | (p >> (16 - r)));
}

void preset_ports(Board& board) {
  auto& ports = board.device<PortsModel>();
  for (std::uint32_t bank : PortsModel::kBanks)
    for (unsigned port = 0; port < PortsModel::kPortCount; ++port) {
      const std::uint32_t addr = PortsModel::address(bank, port);
      ports.set_reg(addr, pattern(addr));
    }
}

// What the port registers must see: the pin set-up sequence played on a copy
// of their contents.
struct PinModel {
  std::map<std::uint32_t, std::uint16_t> reg;
  std::vector<Access> trace;

  PinModel() {
    for (std::uint32_t bank : PortsModel::kBanks)
      for (unsigned port = 0; port < PortsModel::kPortCount; ++port)
        reg[PortsModel::address(bank, port)] = pattern(PortsModel::address(bank, port));
  }
  void write_bit(std::uint32_t bank, unsigned port, unsigned pin, unsigned bit) {
    const std::uint32_t addr = PortsModel::address(bank, port);
    const std::uint16_t old_value = reg[addr];
    const auto new_value = static_cast<std::uint16_t>((old_value & ~(1u << pin)) | (bit << pin));
    trace.push_back(R(16, addr, old_value));
    trace.push_back(W(16, addr, new_value));
    reg[addr] = new_value;
  }
  void set_up_pin(unsigned port, unsigned pin, unsigned f0, unsigned f1, unsigned f2) {
    write_bit(0xFCFE7000, port, pin, 0);
    write_bit(0xFCFE7100, port, pin, 0);
    write_bit(0xFCFE3300, port, pin, 1);
    write_bit(0xFCFE3400, port, pin, 0);
    write_bit(0xFCFE7200, port, pin, 0);
    write_bit(0xFCFE7100, port, pin, 0);
    write_bit(0xFCFE3500, port, pin, f0);
    write_bit(0xFCFE3600, port, pin, f1);
    write_bit(0xFCFE3A00, port, pin, f2);
    write_bit(0xFCFE7200, port, pin, 1);
    write_bit(0xFCFE3400, port, pin, 1);
  }
};

PinModel cs0_pins() {
  PinModel m;
  for (auto [port, pin] : {std::pair{9u, 1u}, {9u, 0u}, {8u, 15u}, {8u, 14u}, {8u, 13u}, {7u, 6u}})
    m.set_up_pin(port, pin, 0, 0, 0);
  return m;
}

// Every port register holds what the sequence left there: the pins' bits as
// set up, every other bit as preset.
void expect_ports_as(Board& board, const PinModel& m) {
  const auto& ports = board.device<PortsModel>();
  for (const auto& [addr, value] : m.reg) {
    SCOPED_TRACE(::testing::Message() << std::hex << addr);
    EXPECT_EQ(ports.reg(addr), value);
  }
}

std::vector<Access> area_accesses(unsigned area) {
  switch (area) {
    case 0:
      return {W(32, 0x3FFFC004, 0x10000C00), W(32, 0x3FFFC028, 0x00000B40)};
    case 1:
      return {W(32, 0x3FFFC008, 0x10000C00), W(32, 0x3FFFC02C, 0x00000B40)};
    case 2:
      return {W(32, 0x3FFFC00C, 0x00004C00), W(32, 0x3FFFC030, 0x00000480),
              W(16, BscModel::kSdramModeCs2, 0)};
    case 3:
      return {W(32, 0x3FFFC010, 0x00004C00),    W(32, 0x3FFFC034, 0x00002492),
              W(32, 0x3FFFC04C, 0x00120812),    W(32, 0x3FFFC058, kKey | 0x0020),
              W(32, 0x3FFFC050, kKey | 0x0010), W(16, BscModel::kSdramModeCs3, 0)};
    default:
      return {};
  }
}

std::vector<Access> all_accesses(const Board& board) {
  return accesses(board.trace(), 0, 0xFFFFFFFF);
}

// --- start-up up to the board start-up entry ---------------------------------------

TEST_F(BootTest, PeripheralBasicInitIsAllThatRunsBeforeMain) {
  preset_ports(board());
  const RunResult r = board().run_to_symbol("$Sub$$main", kSecond);
  ASSERT_EQ(r.reason, StopReason::kCondition) << r.message;

  const PinModel pins = cs0_pins();
  std::vector<Access> expected = {
      W(32, 0x3FFFFF80, 0x00000001), R(32, 0x3FFFFF80, 0x00000001), W(16, 0xFCFE0010, 0x1035),
      W(16, 0xFCFE0014, 0x0001),     W(8, 0xFCFE0408, 0x0F),        R(8, 0xFCFE0408, 0x0F),
  };
  expected.insert(expected.end(), pins.trace.begin(), pins.trace.end());
  const std::vector<Access> area0 = area_accesses(0);
  expected.insert(expected.end(), area0.begin(), area0.end());
  ASSERT_EQ(pins.trace.size(), 2u * 66u);
  EXPECT_THAT(all_accesses(board()), ElementsAreArray(expected));

  // The pins of area 0 go through the file-local twin, not the shared module.
  for (const TraceEntry& e : board().trace()) {
    if (e.addr >= 0xFCFE3000 && e.addr < 0xFCFE8000) {
      EXPECT_THAT(board().function_at(e.pc), HasSubstr("BasicIO_RegWrite_16"));
    }
  }

  expect_ports_as(board(), pins);
}

// --- module standby and pins ---------------------------------------------------

TEST_F(FirmwareTest, StbInitWritesTwelveRegistersEachReadBack) {
  const std::pair<std::uint32_t, std::uint32_t> settings[] = {
      {0xFCFE0024, 0x6A}, {0xFCFE0420, 0x00}, {0xFCFE0424, 0x00}, {0xFCFE0428, 0x00},
      {0xFCFE042C, 0x00}, {0xFCFE0430, 0x24}, {0xFCFE0434, 0x01}, {0xFCFE0438, 0x00},
      {0xFCFE043C, 0x00}, {0xFCFE0440, 0xC0}, {0xFCFE0444, 0xF0}, {0xFCFE0470, 0xF9},
  };
  std::vector<Access> expected;
  for (auto [addr, value] : settings) {
    expected.push_back(W(8, addr, value));
    expected.push_back(R(8, addr, value));
  }
  board().clear_trace();
  call("STB_Init");
  EXPECT_THAT(all_accesses(board()), ElementsAreArray(expected));

  // The modules the drivers use run afterwards.
  const auto& cpg = board().device<CpgModel>();
  EXPECT_FALSE(cpg.module_stopped(0xFCFE042C, 0));  // RTC
  EXPECT_FALSE(cpg.module_stopped(0xFCFE0428, 1));  // interval timer 0
  EXPECT_FALSE(cpg.module_stopped(0xFCFE0424, 5));  // serial channel 2
}

TEST_F(FirmwareTest, PortInitSetsUpEightPinsAndNothingElse) {
  preset_ports(board());
  PinModel pins;
  pins.set_up_pin(7, 2, 0, 0, 0);
  pins.set_up_pin(7, 3, 0, 0, 0);
  pins.set_up_pin(7, 4, 0, 0, 0);
  pins.set_up_pin(7, 5, 0, 0, 0);
  pins.set_up_pin(7, 7, 0, 0, 0);
  pins.set_up_pin(3, 7, 0, 1, 1);
  pins.set_up_pin(5, 8, 1, 0, 1);
  pins.set_up_pin(7, 1, 0, 0, 0);
  ASSERT_EQ(pins.trace.size(), 2u * 88u);

  board().clear_trace();
  call("PORT_Init");
  EXPECT_THAT(all_accesses(board()), ElementsAreArray(pins.trace));

  std::set<std::uint32_t> touched;
  for (const TraceEntry& e : board().trace()) {
    touched.insert(e.addr);
    EXPECT_THAT(board().function_at(e.pc), HasSubstr("VXC_IO_RegWrite_16"));
  }
  std::set<std::uint32_t> expected_touched;
  for (std::uint32_t bank : kSetupBanks)
    for (unsigned port : {3u, 5u, 7u}) expected_touched.insert(PortsModel::address(bank, port));
  EXPECT_EQ(touched, expected_touched);

  // Port 7 pins 0 and 6 among the bits that keep their preset values.
  expect_ports_as(board(), pins);
}

// --- bus controller --------------------------------------------------------------

TEST_F(FirmwareTest, BscInitRunsTheSelectedAreasInAscendingOrder) {
  const std::uint32_t masks[] = {0x00, 0x30, 0xC0, 0x01, 0x02, 0x04, 0x08, 0x0C, 0x05, 0x3F, 0xFF};
  const auto snap = board().snapshot();
  for (std::uint32_t mask : masks) {
    SCOPED_TRACE(::testing::Message() << "area mask 0x" << std::hex << mask);
    board().restore(*snap);
    board().clear_trace();
    std::vector<Access> expected;
    for (unsigned area = 0; area < 6; ++area) {
      if ((mask >> area) & 1u) {
        const std::vector<Access> a = area_accesses(area);
        expected.insert(expected.end(), a.begin(), a.end());
      }
    }
    call("V_BSC_Init", {mask});
    EXPECT_THAT(all_accesses(board()), ElementsAreArray(expected));
    EXPECT_EQ(board().device<BscModel>().rejected_writes(), 0u);
  }
}

// The start-up's order: area 3 first (common SDRAM registers past the write
// guard, its mode), then area 2's mode.
TEST_F(FirmwareTest, SdramAreasAreSetUpPastTheWriteGuard) {
  call("V_BSC_Init", {0x08});
  call("V_BSC_Init", {0x04});
  const auto& bsc = board().device<BscModel>();
  EXPECT_EQ(bsc.peek(0x3FFFC04C), 0x00120812u);
  EXPECT_EQ(bsc.peek(0x3FFFC058), 0x0020u);
  EXPECT_EQ(bsc.peek(0x3FFFC050), 0x0010u);
  EXPECT_EQ(bsc.rejected_writes(), 0u);
  EXPECT_EQ(bsc.sdram_mode(3), 0u);
  EXPECT_EQ(bsc.sdram_mode(2), 0u);
  EXPECT_THAT(board().violations(), IsEmpty());
}

// Area 3's set-up waits out its settling loop before the first register write;
// area 2's starts writing at once.
TEST_F(FirmwareTest, Cs3WaitsBeforeItsFirstWrite) {
  constexpr Picos kInstruction = 2500;
  auto instructions_before_first_write = [&](std::string_view function) {
    board().clear_trace();
    const Picos start = board().now();
    call(function);
    EXPECT_FALSE(board().trace().empty());
    return board().trace().empty() ? 0 : (board().trace().front().time - start) / kInstruction;
  };
  // 101 tests of the counter, each a load, a store and a compare at least.
  EXPECT_GE(instructions_before_first_write("Userdef_BSC_CS3Init"), 3u * 101u);
  EXPECT_LT(instructions_before_first_write("Userdef_BSC_CS2Init"), 20u);
}

}  // namespace
}  // namespace vxc5l
