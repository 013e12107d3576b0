#include "cpu_compare/machines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "models/gic.h"
#include "core/board.h"
#include "core/elf_image.h"
#include "support/process.h"

namespace vxc5l::cpu_compare {
namespace {

std::uint32_t symbol_value(const ElfImage& image, std::string_view name) {
  for (const ElfSymbol& s : image.symbols) {
    if (s.name == name) return s.value;
  }
  throw std::runtime_error("the scenario program has no symbol " + std::string(name));
}

// A loopback port nobody listens on right now.
int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket for a free port");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  close(fd);
  if (!ok) throw std::runtime_error("no free loopback port");
  return ntohs(addr.sin_port);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::filesystem::path board_program() {
  return VXC5L_CPU_COMPARE_BOARD_ELF;
}
std::filesystem::path qemu_program() {
  return VXC5L_CPU_COMPARE_QEMU_ELF;
}

Results run_on_board(const std::filesystem::path& elf) {
  const ElfImage image = read_elf(elf);
  Board board;
  // Nothing but the interrupt controller: the program needs no other device.
  auto& gic = static_cast<GicModel&>(board.add_device(std::make_unique<GicModel>(board)));
  board.set_interrupt_controller(&gic);
  board.power_on();
  for (const ElfSegment& seg : image.segments) board.write_physical(seg.paddr, seg.bytes);
  board.set_reg(15, image.entry);
  const RunResult run = board.run_for(100 * kMillisecond);
  const std::uint32_t done = symbol_value(image, "done");
  if (run.reason != StopReason::kHalted || (board.reg(15) & ~1u) != (done & ~1u)) {
    char where[64];
    std::snprintf(where, sizeof where, "stopped (reason %d) at PC 0x%08x",
                  static_cast<int>(run.reason), board.reg(15));
    throw std::runtime_error("the program did not reach done on the board: " + std::string(where) +
                             " " + run.message);
  }
  const std::uint32_t first = symbol_value(image, "results");
  const std::uint32_t last = symbol_value(image, "results_end");
  return parse_results(board.read_physical(first, last - first));
}

namespace {

// QEMU's option for one instruction per translation block: its newer name
// where the help lists it, else the older one.
std::string one_instruction_per_block() {
  static const std::string option = [] {
    const test::ProcessResult help = test::run_process({"qemu-system-arm", "-h"}, "", 20);
    return help.out.find("-one-insn-per-tb") != std::string::npos ? "-one-insn-per-tb"
                                                                  : "-singlestep";
  }();
  return option;
}

// One run of QEMU under GDB; the results area's bytes, or empty with `log`
// saying why.
std::vector<std::uint8_t> qemu_once(const std::filesystem::path& elf, std::string& log) {
  const int port = free_loopback_port();
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  const std::filesystem::path dump =
      std::filesystem::temp_directory_path() /
      ("cpu_compare_" + std::to_string(getpid()) + "_" + std::to_string(port) + ".bin");
  // One instruction per translation block, so that QEMU takes an interrupt
  // at the instruction boundary where it becomes pending, as the core does,
  // not at the end of a block.
  test::Process qemu = test::spawn_process(
      {"qemu-system-arm", "-M", "vexpress-a9", "-cpu", "cortex-a9", "-nographic", "-monitor",
       "none", "-serial", "none", "-audiodev", "none,id=snd0", one_instruction_per_block(),
       "-kernel", elf.string(), "-S", "-gdb", "tcp:" + endpoint});
  // GDB retries the connection until QEMU listens.
  const test::ProcessResult gdb = test::run_process(
      {"gdb-multiarch", "-batch", "-nx", "-ex", "set debuginfod enabled off", "-ex",
       "set tcp connect-timeout 10", "-ex", "file " + elf.string(), "-ex",
       "target remote " + endpoint, "-ex", "break done", "-ex", "continue", "-ex",
       "dump binary memory " + dump.string() + " &results &results_end", "-ex", "kill"},
      "", 60);
  const int qemu_status = qemu.wait(10);  // -1: it would not start
  std::vector<std::uint8_t> bytes = read_file(dump);
  std::filesystem::remove(dump);
  if (gdb.status == 0 && !bytes.empty() && gdb.out.find("Breakpoint 1, ") != std::string::npos) {
    return bytes;
  }
  log = "gdb status " + std::to_string(gdb.status) + ", qemu-system-arm status " +
        std::to_string(qemu_status) + ":\n" + gdb.out + gdb.err + qemu.err_so_far();
  return {};
}

}  // namespace

Results run_on_qemu(const std::filesystem::path& elf) {
  // Another program may take the port between our look and QEMU's bind.
  std::string log;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::vector<std::uint8_t> bytes = qemu_once(elf, log);
    if (!bytes.empty()) return parse_results(bytes);
  }
  throw std::runtime_error("QEMU did not run the program to done (" + log + ")");
}

}  // namespace vxc5l::cpu_compare
