// The protocol layer's writes: what one read of the connection brings is
// answered in one write, acknowledgements before their replies, in the order
// of the packets; what the target reports between reads goes out at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/packet.h"
#include "gdb/server.h"

namespace vxc5l {
namespace {

using gdb::PointKind;
using gdb::Resume;
using gdb::StopEvent;

// Four registers of 4 bytes (none a stop reply carries), no memory;
// `monitor` echoes its command.
class SmallTarget final : public gdb::Target {
 public:
  std::string features_xml(std::string_view) const override { return {}; }
  unsigned register_count() const override { return 4; }
  unsigned register_size(unsigned) const override { return 4; }
  bool read_register(unsigned regno, std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(regno);
    return true;
  }
  bool write_register(unsigned, std::span<const std::uint8_t>) override { return true; }
  std::size_t read_memory(std::uint32_t, std::span<std::uint8_t>) override { return 0; }
  bool write_memory(std::uint32_t, std::span<const std::uint8_t>) override { return false; }
  bool supports_point(PointKind) const override { return false; }
  bool insert_point(PointKind, std::uint32_t, std::uint32_t) override { return false; }
  bool remove_point(PointKind, std::uint32_t, std::uint32_t) override { return false; }
  bool resume(Resume) override { return true; }
  void interrupt() override {}
  StopEvent halt_reason() const override { return {}; }
  std::string monitor(std::string_view command) override { return std::string(command); }
  void detach() override {}
  void kill() override {}
};

std::string pkt(const std::string& payload) { return gdb::frame_packet(payload); }

struct Writes {
  std::vector<std::string> list;
  gdb::Server::Send sink() {
    return [this](std::string_view b) { list.emplace_back(b); };
  }
};

TEST(GdbServer, EachReadIsAnsweredInOneWriteInThePacketsOrder) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string stop = pkt("T05thread:1;");  // what '?' answers here
  const std::vector<Case> cases = {
      {"a packet: its ack, then its reply", pkt("p1"), "+" + pkt("01010101")},
      {"two packets", pkt("p2") + pkt("qC"), "+" + pkt("02020202") + "+" + pkt("QC1")},
      {"a bad checksum between two", pkt("p0") + "$p1#00" + pkt("p3"),
       "+" + pkt("00000000") + "-" + "+" + pkt("03030303")},
      {"a nack sends the last reply again", pkt("?") + "-", "+" + stop + stop},
      {"console output before its reply", pkt("qRcmd," + gdb::to_hex("hi")),
       "+" + pkt("O" + gdb::to_hex("hi")) + pkt("OK")},
      {"detach: the reply still goes, nothing after it", pkt("D") + pkt("p1"), "+" + pkt("OK")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallTarget target;
    Writes w;
    gdb::Server server(target, w.sink());
    server.feed(c.in);
    ASSERT_EQ(w.list.size(), 1u);
    EXPECT_EQ(w.list[0], c.out);
  }
}

TEST(GdbServer, NoAckModeAndWhatTheTargetReportsBetweenReads) {
  SmallTarget target;
  Writes w;
  gdb::Server server(target, w.sink());
  server.feed(pkt("QStartNoAckMode"));
  server.feed(pkt("p1") + pkt("vCont;s"));
  ASSERT_EQ(w.list.size(), 2u);
  EXPECT_EQ(w.list[0], "+" + pkt("OK"));  // acknowledged: the mode starts after it
  EXPECT_EQ(w.list[1], pkt("01010101"));
  ASSERT_TRUE(server.running());
  // The stop and the console output the run gives come while no read is
  // being answered: each at once.
  server.console_output("x");
  StopEvent stop;
  server.report_stop(stop);
  EXPECT_THAT(w.list, ::testing::ElementsAre(w.list[0], w.list[1], pkt("O78"),
                                             pkt("T05thread:1;")));
  EXPECT_FALSE(server.running());
  // Nothing to answer: nothing written.
  server.feed("+");
  EXPECT_EQ(w.list.size(), 4u);
}

}  // namespace
}  // namespace vxc5l
