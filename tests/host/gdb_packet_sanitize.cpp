// The GDB server's framing and dispatch under AddressSanitizer and UBSan:
// the malformed inputs a client can send, then a fixed series of
// pseudo-random byte strings built from protocol fragments.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gdb/packet.h"
#include "gdb_packet_harness.h"

namespace {

// Counts mismatches from the fixed cases; main turns a nonzero count into exit status 1.
int g_failures = 0;

// Reports and carries on, so one run lists every fixed case that fails.
void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}

// 0x10 is 16, and 1 + 16 % 17 makes 17. That byte reaches the server as well, ahead of the first
// packet, and the expected replies count on it drawing no answer.
std::string feed(const std::string& bytes) {
  // The first byte sets the piece size: 17 bytes a feed.
  const std::string all = std::string(1, '\x10') + bytes;
  return gdb_packet_harness::check_one(reinterpret_cast<const std::uint8_t*>(all.data()),
                                       all.size());
}

// Uses the library's own framing for inputs and expected replies alike, so a checksum error in
// frame_packet itself is caught only by the cases written out by hand.
std::string pkt(const std::string& payload) {
  return vxc5l::gdb::frame_packet(payload);
}

// Compares the complete output, acknowledgements included: a well-framed packet gives '+' and then
// the framed reply, and a bad checksum gives '-' alone.
void malformed_inputs() {
  struct Case {
    std::string what, in, out;
  };
  // 20480 characters of payload, which must be answered with an error and not cut short and run.
  const std::string big(0x5000, 'm');
  // In the binary write each '}' is dropped and the next byte is XORed with 0x20: 03, 04, 5d and
  // 0a become 23, 24, 7d and 2a, which the following read returns as hex. The restart case borrows
  // the checksum of a plain qC packet, so it passes only if the text before the second '$' is
  // thrown away.
  const std::vector<Case> cases = {
      {"bad checksum", "$g#00", "-"},
      {"checksum not hex", "$g#zz", "-"},
      {"unknown packet", pkt("qNoSuchThing"), "+" + pkt("")},
      {"empty packet", pkt(""), "+" + pkt("")},
      {"garbage around", "xyz\r\n" + pkt("qC") + "!!", "+" + pkt("QC1")},
      {"over-long packet", pkt(big), "+" + pkt("E01")},
      {"a restart inside a packet", "$qAtt$qC#" + pkt("qC").substr(pkt("qC").size() - 2),
       "+" + pkt("QC1")},
      {"binary write with escapes", pkt("X10000,4:}\x03}\x04}]}\x0a") + pkt("m10000,4"),
       "+" + pkt("OK") + "+" +
           pkt("2324"
               "7d2a")},
      {"binary write cut after the escape", pkt("X10000,1:}"), "+" + pkt("E01")},
      {"binary length mismatch", pkt("X10000,2:a"), "+" + pkt("E01")},
      {"memory outside", pkt("m0,4"), "+" + pkt("E14")},
      {"memory partly outside", pkt("m1fffe,4"), "+" + pkt("5a5a")},
      {"range wraps", pkt("mffffffff,2"), "+" + pkt("E01")},
      {"range not hex", pkt("mzz,2"), "+" + pkt("E01")},
      {"hex write odd", pkt("M10000,1:5"), "+" + pkt("E01")},
      {"register out of range", pkt("p99"), "+" + pkt("E01")},
      {"register unreadable", pkt("p7"), "+" + pkt("xxxxxxxx")},
      {"register write wrong size", pkt("P1=00"), "+" + pkt("E01")},
      {"unsupported point kind", pkt("Z4,10000,4"), "+" + pkt("")},
      {"point without a range", pkt("Z0,"), "+" + pkt("E01")},
      {"nack resends", pkt("qC") + "-", "+" + pkt("QC1") + pkt("QC1")},
      {"interrupt while halted is ignored", "\x03" + pkt("qC"), "+" + pkt("QC1")},
      {"monitor hex odd", pkt("qRcmd,abc"), "+" + pkt("E01")},
      {"features past the end", pkt("qXfer:features:read:target.xml:1000,10"), "+" + pkt("l")},
      {"features of another annex", pkt("qXfer:features:read:other.xml:0,10"), "+" + pkt("E00")},
      {"reverse without support", pkt("bc"), "+" + pkt("")},
  };
  for (const Case& c : cases) {
    // Each case gets its own server and target, so no state carries over and the order of the
    // cases doesn't matter.
    const std::string got = feed(c.in);
    expect(got == c.out, c.what + ": got '" + got + "'");
  }
}

void random_inputs() {
  const std::vector<std::string> parts = {
      "$",           "#",     "}",        "*",
      "\x03",        "+",     "-",        "qSupported",
      "g",           "G",     "m10000,",  "M10000,4:",
      "X10000,",     ":",     ",",        "Z0,",
      "z2,",         "10000", "ffffffff", "4",
      "vCont;s:1;c", "c",     "s",        "qXfer:features:read:target.xml:",
      "qRcmd,",      "6869",  "P0=",      "p",
      "00112233",    "D",     "k",        "QStartNoAckMode",
      "?",           "#00",   "#ff"};
  // The fixed seed and the standard's exact definition of this generator repeat the same inputs on
  // each run, so a failure can be reproduced.
  std::mt19937 rng(1);
  for (int i = 0; i < 20000; ++i) {
    std::string in;
    // Joins 0 to 11 fragments; with none the input may be empty or an empty packet.
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) in += parts[rng() % parts.size()];
    // Random text rarely carries a right checksum. Framing about half of the inputs gets them
    // through to the dispatch, while the rest work on the framing.
    if (rng() % 2) in = pkt(in);
    std::vector<std::uint8_t> bytes(in.begin(), in.end());
    // Inserted after framing, so it sets the piece size without spoiling the packet's checksum.
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(rng()));
    // The reply is not compared here; a failure shows as an abort in the harness or a sanitizer
    // report.
    gdb_packet_harness::check_one(bytes.data(), bytes.size());
  }
}

}  // namespace

int main() {
  malformed_inputs();
  random_inputs();
  if (g_failures) std::fprintf(stderr, "%d failures\n", g_failures);
  return g_failures ? 1 : 0;
}
