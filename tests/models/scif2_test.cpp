#include "models/scif2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "models/cpg.h"
#include "models/test_context.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kBase = Scif2Model::kBase;
constexpr std::uint32_t kStatus = kBase + Scif2Model::kStatus;
constexpr std::uint32_t kLine = kBase + Scif2Model::kLineStatus;
constexpr std::uint32_t kRx = kBase + Scif2Model::kRxData;
constexpr std::uint32_t kTx = kBase + Scif2Model::kTxData;
constexpr Picos kChar = Scif2Model::kCharTime;

class Scif2Test : public ::testing::Test {
 protected:
  std::uint32_t r(std::uint32_t addr, unsigned width) {
    std::uint32_t v = 0;
    EXPECT_TRUE(scif_.read(addr, width, v)) << std::hex << addr;
    return v;
  }
  void w(std::uint32_t addr, std::uint32_t value, unsigned width) {
    EXPECT_TRUE(scif_.write(addr, width, value)) << std::hex << addr;
  }
  // The firmware's way to take a character: read it, then clear bits 0 and 1.
  std::uint8_t receive() {
    const auto c = static_cast<std::uint8_t>(r(kRx, 1));
    w(kStatus, r(kStatus, 2) & ~0x0003u, 2);
    return c;
  }
  std::string drain() {
    std::string s;
    while (r(kStatus, 2) & Scif2Model::kStatusRxData) s.push_back(static_cast<char>(receive()));
    return s;
  }

  TestContext board_;
  Scif2Model& scif_ =
      static_cast<Scif2Model&>(board_.add_device(std::make_unique<Scif2Model>(board_)));
};

// For the tests that let time pass.
class Scif2TimedTest : public Scif2Test {
 protected:
  Scif2TimedTest() {
    board_.power_on();
    board_.power_down_core();  // nothing to execute: time runs from event to event
    scif_.add_transmit_observer([this](std::uint8_t b) { line_.push_back(static_cast<char>(b)); });
  }
  std::string line_;  // what reached the line: the model keeps none of it
};

TEST_F(Scif2Test, RegistersAtTheirWidthsOnly) {
  struct Reg {
    std::uint32_t offset;
    unsigned width;
  };
  const Reg regs[] = {{0x00, 2}, {0x04, 1}, {0x08, 2}, {0x0C, 1}, {0x10, 2},
                      {0x14, 1}, {0x18, 2}, {0x20, 2}, {0x24, 2}, {0x28, 2}};
  for (const Reg& reg : regs) {
    SCOPED_TRACE(::testing::Message() << "offset 0x" << std::hex << reg.offset);
    std::uint32_t v = 0;
    EXPECT_TRUE(scif_.read(kBase + reg.offset, reg.width, v));
    for (unsigned width : {1u, 2u, 4u}) {
      if (width == reg.width) continue;
      EXPECT_FALSE(scif_.read(kBase + reg.offset, width, v));
      EXPECT_FALSE(scif_.write(kBase + reg.offset, width, 0));
    }
  }
  for (std::uint32_t offset : {0x02u, 0x06u, 0x0Au, 0x0Eu, 0x12u, 0x1Cu, 0x1Eu, 0x2Cu}) {
    std::uint32_t v = 0;
    EXPECT_FALSE(scif_.read(kBase + offset, 2, v)) << std::hex << offset;
    EXPECT_FALSE(scif_.read(kBase + offset, 1, v)) << std::hex << offset;
  }
  EXPECT_FALSE(scif_.write(kRx, 1, 0x41));  // the received character is read only
}

TEST_F(Scif2Test, SetUpRegistersArePlainStorage) {
  const std::vector<std::pair<std::uint32_t, unsigned>> regs = {{0x00, 2}, {0x04, 1}, {0x08, 2},
                                                                {0x18, 2}, {0x20, 2}, {0x28, 2}};
  for (auto [offset, width] : regs) {
    const std::uint32_t value = width == 1 ? 0xA5 : 0xA5C3;
    w(kBase + offset, value, width);
    EXPECT_EQ(r(kBase + offset, width), value) << std::hex << offset;
  }
  // Above the overrun flag, 0x24 is storage too.
  w(kLine, 0xFFFE, 2);
  EXPECT_EQ(r(kLine, 2), 0xFFFEu);
}

TEST_F(Scif2Test, ResetStatusShowsAnIdleTransmitter) {
  EXPECT_EQ(r(kStatus, 2), 0x0060u);
  EXPECT_EQ(r(kLine, 2), 0x0000u);
}

// Each reception error raises its own flag, which clears only when written 0
// after being read as 1.
TEST_F(Scif2Test, ErrorFlagsClearOnlyByWritingZeroAfterReadingOne) {
  struct Case {
    RxError kind;
    std::uint32_t addr;
    std::uint16_t bit;
  };
  const Case cases[] = {{RxError::kParity, kStatus, 0x0004},
                        {RxError::kFraming, kStatus, 0x0008},
                        {RxError::kBreak, kStatus, 0x0010},
                        {RxError::kReceive, kStatus, 0x0080},
                        {RxError::kOverrun, kLine, 0x0001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    scif_.reset(ResetKind::kPowerOn);
    scif_.inject_error(c.kind);
    w(c.addr, 0, 2);  // not read as 1 yet: stays
    EXPECT_EQ(scif_.reg(c.addr) & c.bit, c.bit);
    EXPECT_EQ(r(c.addr, 2) & c.bit, c.bit);
    w(c.addr, c.bit, 2);  // writing 1 leaves it
    EXPECT_EQ(scif_.reg(c.addr) & c.bit, c.bit);
    w(c.addr, 0, 2);
    EXPECT_EQ(scif_.reg(c.addr) & c.bit, 0u);
    // The other register's flags are untouched.
    EXPECT_EQ(scif_.reg(kStatus) & 0x009Cu, 0u);
    EXPECT_EQ(scif_.reg(kLine) & 0x0001u, 0u);
  }
}

TEST_F(Scif2Test, FlagSetAfterTheReadSurvivesTheClear) {
  const std::uint32_t seen = r(kStatus, 2);  // no error yet
  scif_.inject_error(RxError::kFraming);
  w(kStatus, seen & ~0x009Cu, 2);
  EXPECT_EQ(scif_.reg(kStatus) & 0x0008u, 0x0008u);
  // A clear uses up the read: the next 0 needs a new read.
  w(kStatus, r(kStatus, 2) & ~0x0008u, 2);
  scif_.inject_error(RxError::kFraming);
  w(kStatus, 0x0000, 2);
  EXPECT_EQ(scif_.reg(kStatus) & 0x0008u, 0x0008u);
}

TEST_F(Scif2Test, FifoKeepsSixteenBytesInOrderAndOverrunsBeyond) {
  scif_.host_write_unpaced("0123456789abcdefX");
  EXPECT_EQ(scif_.rx_fifo_level(), 16u);
  EXPECT_EQ(r(kLine, 2) & 1u, 1u);
  // Bit 1 stays while characters wait, however often it is cleared.
  EXPECT_EQ(drain(), "0123456789abcdef");
  EXPECT_EQ(r(kStatus, 2) & 0x0003u, 0u);
  EXPECT_EQ(r(kStatus, 2) & 0x009Cu, 0u);  // overrun shows in 0x24 alone
}

// With its module standby bit set the channel does not answer: the access is
// reported and changes nothing.
TEST_F(Scif2Test, ChannelInModuleStandbyIsReported) {
  auto& cpg = static_cast<CpgModel&>(board_.add_device(std::make_unique<CpgModel>(board_)));
  cpg.connect_module_clock(Scif2Model::kStandbyRegister, Scif2Model::kStandbyBit,
                           scif_.module_clock());
  // Reset value: every module stopped.
  w(kTx, 0x41, 1);
  std::uint32_t v = 0xFFFF;
  EXPECT_TRUE(scif_.read(kStatus, 2, v));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(board_.violations().size(), 2u);
  EXPECT_FALSE(scif_.transmitting());

  cpg.poke(Scif2Model::kStandbyRegister, 0xDF);  // channel 2 supplied
  w(kTx, 0x41, 1);
  EXPECT_TRUE(scif_.transmitting());
  EXPECT_EQ(r(kStatus, 2) & 0x0020u, 0x0020u);
  EXPECT_EQ(board_.violations().size(), 2u);
}

TEST_F(Scif2Test, ByteFFIsAnOrdinaryCharacter) {
  scif_.host_write_unpaced("\xFF");
  EXPECT_EQ(r(kStatus, 2) & 0x0003u, 0x0003u);
  EXPECT_EQ(receive(), 0xFF);
}

// Polling the status tells the board what it waits for: the operator (idle),
// or an event of the line itself (busy: a host character on its way, a
// transmitter still sending or without room), when time may jump there. A
// character already received is no wait, unless there is no room to send.
TEST_F(Scif2TimedTest, StatusPollsHintWhatTheFirmwareWaitsFor) {
  struct Case {
    const char* what;
    std::string host;      // queued at the line rate
    std::string unpaced;   // already in the FIFO
    std::string transmit;  // written to 0x0C
    unsigned idle, busy;   // hints after three status reads
  };
  const Case cases[] = {
      {"nothing anywhere", "", "", "", 2, 0},
      {"a host character on the line", "a", "", "", 0, 2},
      {"the transmitter has no room", "", "", "xy", 0, 3},
      {"the transmitter busy with room", "", "", "x", 0, 2},
      {"received while the transmitter has no room", "", "a", "xy", 0, 2},
      {"a character received", "", "a", "", 0, 0},
      {"received while more is on the line", "b", "a", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board_.power_on();
    scif_.host_write(c.host);
    scif_.host_write_unpaced(c.unpaced);
    for (char ch : c.transmit) w(kTx, static_cast<std::uint8_t>(ch), 1);
    const unsigned idle0 = board_.idle_hints(), busy0 = board_.busy_wait_hints();
    for (int i = 0; i < 3; ++i) (void)r(kStatus, 2);
    EXPECT_EQ(board_.idle_hints() - idle0, c.idle);
    EXPECT_EQ(board_.busy_wait_hints() - busy0, c.busy);
  }
  // Reading the status to write it back is no poll, however often it comes.
  board_.power_on();
  scif_.host_write("a");
  const unsigned busy0 = board_.busy_wait_hints();
  for (int i = 0; i < 3; ++i) w(kStatus, r(kStatus, 2) & ~0x0003u, 2);
  EXPECT_EQ(board_.busy_wait_hints(), busy0);
}

TEST_F(Scif2TimedTest, HostBytesArriveOnePerCharacterTime) {
  ASSERT_EQ(kChar, 86'805'555u);  // 10 bits at 115200 baud
  const Picos t0 = board_.now();
  scif_.host_write("abc");
  EXPECT_TRUE(scif_.host_pending());
  EXPECT_EQ(scif_.rx_fifo_level(), 0u);
  board_.run_for(kChar - 1);
  EXPECT_EQ(scif_.rx_fifo_level(), 0u);
  board_.run_for(1);
  EXPECT_EQ(scif_.rx_fifo_level(), 1u);
  board_.run_for(2 * kChar);
  EXPECT_EQ(scif_.rx_fifo_level(), 3u);
  EXPECT_FALSE(scif_.host_pending());
  EXPECT_EQ(board_.now() - t0, 3 * kChar);
  EXPECT_EQ(drain(), "abc");
}

// A paste larger than the FIFO: the sender is held while it is full and
// resumes as the firmware reads, without an overrun.
TEST_F(Scif2TimedTest, FlowControlHoldsTheHostWhileTheFifoIsFull) {
  std::string paste;
  for (int i = 0; i < 40; ++i) paste.push_back(static_cast<char>('A' + i % 26));
  scif_.host_write(paste);
  board_.run_for(30 * kChar);
  EXPECT_EQ(scif_.rx_fifo_level(), 16u);
  EXPECT_TRUE(scif_.host_pending());
  std::string got;
  while (got.size() < paste.size()) {
    got += drain();
    board_.run_for(kChar);
  }
  EXPECT_EQ(got, paste);
  EXPECT_EQ(r(kLine, 2) & 1u, 0u);
  EXPECT_FALSE(scif_.host_pending());
}

TEST_F(Scif2TimedTest, QueuedErrorArrivesInTurn) {
  scif_.host_write("a");
  scif_.host_write_error(RxError::kParity);
  scif_.host_write("b");
  board_.run_for(kChar);
  EXPECT_EQ(r(kStatus, 2) & 0x009Cu, 0u);
  board_.run_for(kChar);
  EXPECT_EQ(r(kStatus, 2) & 0x009Cu, 0x0004u);
  board_.run_for(kChar);
  EXPECT_EQ(drain(), "ab");  // the bad character itself is not kept
}

TEST_F(Scif2TimedTest, TransmitterPacesAtTheLineRateWithOneCharacterWaiting) {
  std::string observed;
  scif_.add_transmit_observer([&](std::uint8_t b) { observed.push_back(static_cast<char>(b)); });
  auto clear_tx_flags = [&] { w(kStatus, r(kStatus, 2) & 0xFF9Fu, 2); };

  w(kTx, 'x', 1);
  clear_tx_flags();
  // The first character went straight to the line: room for the next at once.
  EXPECT_EQ(r(kStatus, 2) & 0x0060u, 0x0020u);
  w(kTx, 'y', 1);
  clear_tx_flags();
  EXPECT_EQ(r(kStatus, 2) & 0x0060u, 0x0000u);
  EXPECT_EQ(line_, "");

  board_.run_for(kChar);
  EXPECT_EQ(line_, "x");
  EXPECT_EQ(r(kStatus, 2) & 0x0060u, 0x0020u);  // 'y' moved on: room again, not idle
  board_.run_for(kChar);
  EXPECT_EQ(line_, "xy");
  EXPECT_EQ(r(kStatus, 2) & 0x0060u, 0x0060u);
  EXPECT_EQ(observed, "xy");
}

TEST_F(Scif2TimedTest, ResetsClearTheChannelAndDropWhatWasInFlight) {
  w(kTx, 'z', 1);
  board_.run_for(kChar);
  for (ResetKind kind : {ResetKind::kDeepStandbyWake, ResetKind::kPowerOn}) {
    SCOPED_TRACE(static_cast<int>(kind));
    w(kBase + 0x08, 0x0030, 2);
    scif_.host_write_unpaced("ab");
    scif_.host_write("cd");
    scif_.inject_error(RxError::kOverrun);
    w(kTx, 'q', 1);  // in flight: lost with the reset
    scif_.reset(kind);
    EXPECT_EQ(r(kStatus, 2), 0x0060u);
    EXPECT_EQ(r(kLine, 2), 0u);
    EXPECT_EQ(r(kBase + 0x08, 2), 0u);
    EXPECT_EQ(scif_.rx_fifo_level(), 0u);
    EXPECT_FALSE(scif_.host_pending());
    board_.run_for(3 * kChar);
    EXPECT_EQ(scif_.rx_fifo_level(), 0u);
    EXPECT_EQ(line_, "z");
  }
}

TEST_F(Scif2TimedTest, SnapshotRestoresFifoAndTransmitter) {
  scif_.host_write_unpaced("ab");
  w(kTx, 'o', 1);
  const std::any saved = scif_.save();
  board_.run_for(kChar);
  (void)drain();
  w(kTx, 'p', 1);
  scif_.restore(saved);
  EXPECT_EQ(scif_.in_flight(), "o");
  EXPECT_EQ(drain(), "ab");
}

// The output goes to the observers as it leaves the line; a removed observer
// hears nothing more.
TEST_F(Scif2TimedTest, RemovedObserverHearsNothingMore) {
  std::string heard;
  const auto handle =
      scif_.add_transmit_observer([&](std::uint8_t b) { heard.push_back(static_cast<char>(b)); });
  w(kTx, 'a', 1);
  board_.run_for(kChar);
  scif_.remove_transmit_observer(handle);
  for (int i = 0; i < 3; ++i) {
    w(kTx, 'b', 1);
    board_.run_for(kChar);
  }
  EXPECT_EQ(heard, "a");
  EXPECT_EQ(line_, "abbb");
}

}  // namespace
}  // namespace vxc5l
