// What the debugger costs on this host: emulation speed without a debugger,
// with one attached and the board continuing, and with 8 breakpoints and 2
// watchpoints set; the host time of a stepi round trip (packet in, one
// instruction, stop reply out) and of Ctrl-C to the stop reply.
//
//   vxc5l_gdb_bench [--check] [firmware.elf]
//
// The debugger is a client on a loopback socket speaking the remote protocol
// to the server of vxc5l-emu, run in this process. --check exits with status 1
// when a target is missed (95 % and 80 % of the speed without a debugger,
// stepi under 2 ms, Ctrl-C under 50 ms, medians).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "timing.h"
#include "app/console_port.h"
#include "app/gdb_session.h"
#include "core/board.h"
#include "gdb/packet.h"

namespace vxc5l {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

// A console nobody uses.
class NoConsole final : public app::ConsolePort {
 public:
  std::size_t wait_fds(pollfd*, std::size_t) const override { return 0; }
  app::ConsoleKey on_ready(const pollfd*, std::size_t, std::string&) override {
    return app::ConsoleKey::kNone;
  }
  void send(std::string_view) override {}
  void notice(std::string_view) override {}
};

// Loads and stores in RAM among ALU work, for ever.
constexpr const char* kBusyLoop = R"(
    .arm
    .global _start
_start:
    ldr     r1, =0x20100000
    mov     r0, #0
1:  ldr     r2, [r1, r0, lsl #2]
    add     r2, r2, r0
    str     r2, [r1, r0, lsl #2]
    add     r0, r0, #1
    and     r0, r0, #0xFF
    eor     r3, r3, r2
    add     r4, r4, r3, lsl #1
    subs    r5, r4, #7
    b       1b
)";

std::optional<fs::path> assemble_busy_loop() {
  const fs::path dir =
      fs::temp_directory_path() / ("vxc5l-gdb-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "busy.S") << kBusyLoop;
  const std::string cmd = "arm-none-eabi-as -mcpu=cortex-a9 " + (dir / "busy.S").string() + " -o " +
                          (dir / "busy.o").string() + " && arm-none-eabi-ld -Ttext=0 " +
                          (dir / "busy.o").string() + " -o " + (dir / "busy.elf").string();
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return dir / "busy.elf";
}

// The debugger's end of the connection.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    for (int i = 0; i < 100 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    request("QStartNoAckMode");
  }
  ~Client() { ::close(fd_); }

  void send_packet(const std::string& payload) { send_raw(gdb::frame_packet(payload)); }
  void send_raw(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), 0); }

  // The next packet's payload (acknowledgements skipped).
  std::string receive() {
    for (;;) {
      if (!packets_.empty()) {
        std::string p = std::move(packets_.front().payload);
        packets_.erase(packets_.begin());
        return p;
      }
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      std::vector<gdb::PacketEvent> events;
      reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)), events);
      for (auto& e : events) {
        const bool console = e.payload.size() > 1 && e.payload[0] == 'O' && e.payload != "OK";
        if (e.kind == gdb::PacketEvent::Kind::kPacket && !console) packets_.push_back(std::move(e));
      }
    }
  }
  std::string request(const std::string& payload) {
    send_packet(payload);
    return receive();
  }

 private:
  int fd_ = -1;
  gdb::PacketReader reader_{0x10000};
  std::vector<gdb::PacketEvent> packets_;
};

struct Emu {
  Board board;
  NoConsole console;
  std::unique_ptr<app::GdbSession> session;
  explicit Emu(const fs::path& elf, ClockMode clock) : board(BoardOptions{clock, true, false}) {
    install_vxc5l_devices(board);
    board.load_elf(elf);
    session = std::make_unique<app::GdbSession>(
        board, 0,
        app::GdbSession::Host{console, [](std::chrono::nanoseconds) {}, [] { return false; },
                              [] { return std::string(); }, nullptr, nullptr});
    board.power_on();
  }
};

constexpr Picos kSpan = 300 * kMillisecond;

// Million instructions a second over kSpan of virtual time, the board
// continuing under a debugger with these packets sent first (or none at all).
double speed(const fs::path& elf, const std::vector<std::string>* setup) {
  // No warm-up: the debugger sets its points before the code is translated,
  // as gdb does from the reset vector.
  Emu emu(elf, ClockMode::kVirtual);
  const std::uint64_t before = emu.board.instructions();
  const Picos limit = emu.board.now() + kSpan;
  if (!setup) {
    const auto start = Clock::now();
    while (emu.board.now() < limit) emu.board.run_for(std::min(kSecond, limit - emu.board.now()));
    return static_cast<double>(emu.board.instructions() - before) / ms_since(start) / 1000.0;
  }
  std::thread debugger([&] {
    Client c(emu.session->port());
    for (const auto& p : *setup) c.request(p);
    c.send_packet("vCont;c");
    c.receive();  // W00 at the time limit
  });
  const auto start = Clock::now();
  emu.session->run(true, limit);
  const double ms = ms_since(start);
  debugger.join();
  return static_cast<double>(emu.board.instructions() - before) / ms / 1000.0;
}

}  // namespace
}  // namespace vxc5l

int main(int argc, char** argv) {
  using namespace vxc5l;
  bool check = false;
  fs::path elf = VXC5L_FIRMWARE_ELF;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else {
      elf = argv[i];
    }
  }
  bool ok = true;
  const auto busy = assemble_busy_loop();
  if (!busy) {
    std::fprintf(stderr, "vxc5l_gdb_bench: cannot assemble the busy loop (arm-none-eabi-as)\n");
    return 2;
  }

  // Breakpoints on code that never runs and watchpoints on RAM nobody
  // touches: what they cost where they do not hit.
  std::vector<std::string> points;
  for (unsigned i = 0; i < 8; ++i) {
    char p[32];
    std::snprintf(p, sizeof p, "Z0,%x,4", 0x1000 + 0x40 * i);
    points.push_back(p);
  }
  points.push_back("Z2,20200000,4");
  points.push_back("Z2,20200100,4");
  const std::vector<std::string> none;
  // A write watchpoint on the page the loop stores to: those stores leave the
  // generated code (a read watchpoint slows every access, wherever it is).
  const std::vector<std::string> same_page = {"Z2,20100200,4"};
  const std::vector<std::string> read_watch = {"Z3,20200000,4"};

  std::vector<double> bare, attached, pointed, paged, read;
  for (int round = 0; round < 5; ++round) {
    bare.push_back(speed(*busy, nullptr));
    attached.push_back(speed(*busy, &none));
    pointed.push_back(speed(*busy, &points));
    paged.push_back(speed(*busy, &same_page));
    read.push_back(speed(*busy, &read_watch));
  }
  const double b = median(bare), a = median(attached), p = median(pointed);
  std::printf("busy loop, no debugger:              %7.1f MIPS\n", b);
  std::printf("debugger attached, no breakpoints:   %7.1f MIPS (%5.1f %%, target >= 95 %%)\n", a,
              100 * a / b);
  std::printf("8 breakpoints and 2 watchpoints:     %7.1f MIPS (%5.1f %%, target >= 80 %%)\n", p,
              100 * p / b);
  ok = ok && a >= 0.95 * b && p >= 0.80 * b;
  const double s = median(paged), rw = median(read);
  std::printf("write watchpoint on the loop's page: %7.1f MIPS (%5.1f %%)\n", s, 100 * s / b);
  std::printf("one read watchpoint:                 %7.1f MIPS (%5.1f %%)\n", rw, 100 * rw / b);

  // stepi: the firmware from the reset vector, one instruction a packet.
  {
    Emu emu(elf, ClockMode::kVirtual);
    std::vector<double> rtt;
    std::thread debugger([&] {
      Client c(emu.session->port());
      c.request("?");
      for (int i = 0; i < 2000; ++i) {
        const auto start = Clock::now();
        c.send_packet("vCont;s:1;c");
        c.receive();
        rtt.push_back(ms_since(start));
      }
      c.send_packet("k");
    });
    emu.session->run(true, 0);
    debugger.join();
    const double m = median(rtt);
    std::printf("stepi round trip:                    %7.3f ms (median of %zu, target < 2 ms)\n", m,
                rtt.size());
    ok = ok && m < 2.0;
  }

  // Ctrl-C: the firmware idle at its prompt in realtime, and the busy loop.
  for (int kind = 0; kind < 2; ++kind) {
    Emu emu(kind == 0 ? elf : *busy, kind == 0 ? ClockMode::kRealtime : ClockMode::kVirtual);
    std::vector<double> latency;
    std::thread debugger([&] {
      Client c(emu.session->port());
      c.request("?");
      for (int i = 0; i < 20; ++i) {
        c.send_packet("vCont;c");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto start = Clock::now();
        c.send_raw("\x03");
        c.receive();
        latency.push_back(ms_since(start));
      }
      c.send_packet("k");
    });
    emu.session->run(true, 0);
    debugger.join();
    const double m = median(latency);
    std::printf("Ctrl-C to the stop reply, %-10s %7.3f ms (median of %zu, target < 50 ms)\n",
                kind == 0 ? "idle:" : "busy:", m, latency.size());
    ok = ok && m < 50.0;
  }
  std::error_code ec;
  fs::remove_all(busy->parent_path(), ec);
  return check && !ok ? 1 : 0;
}
