/*
 * Gives tests a board running the firmware image, filters its peripheral trace, and builds small
 * assembler programs. Booting is costly, so one process-wide board is booted to `$Sub$$main`,
 * saved, and restored before each FirmwareTest, while BootTest builds its own board every time. A
 * missing image skips the tests, but an image that fails to boot makes them fail.
 */
#include "support/board_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vxc5l {

std::filesystem::path firmware_elf() { return VXC5L_FIRMWARE_ELF; }

std::unique_ptr<Board> make_firmware_board(BoardOptions options) {
  auto board = std::make_unique<Board>(options);
  install_vxc5l_devices(*board);
  board->load_elf(firmware_elf());
  board->power_on();
  return board;
}

// --- trace filtering ---------------------------------------------------------

void PrintTo(const Access& a, std::ostream* os) {
  char text[48];
  // Width is in bytes: 2 gives "16" bits and four hex digits, so the value 0x400 prints as 0x0400.
  std::snprintf(text, sizeof text, "%c%u 0x%08x=0x%0*x", a.kind == AccessKind::kRead ? 'R' : 'W',
                8 * a.width, a.addr, static_cast<int>(2 * a.width), a.value);
  *os << text;
}

namespace {

// A null `only` keeps both kinds. Only the start address is compared, so a 4-byte access at first
// - 2 is left out although it reaches into the range.
std::vector<Access> select(const std::vector<TraceEntry>& trace, std::uint32_t first,
                           std::uint32_t last, const AccessKind* only) {
  std::vector<Access> out;
  for (const TraceEntry& e : trace) {
    if (e.addr < first || e.addr > last || (only && e.kind != *only)) continue;
    out.push_back({e.kind, e.width, e.addr, e.value});
  }
  return out;
}

}  // namespace

std::vector<Access> accesses(const std::vector<TraceEntry>& trace, std::uint32_t first,
                             std::uint32_t last) {
  return select(trace, first, last, nullptr);
}

std::vector<Access> writes(const std::vector<TraceEntry>& trace, std::uint32_t first,
                           std::uint32_t last) {
  const AccessKind k = AccessKind::kWrite;
  return select(trace, first, last, &k);
}

std::vector<Access> reads(const std::vector<TraceEntry>& trace, std::uint32_t first,
                          std::uint32_t last) {
  const AccessKind k = AccessKind::kRead;
  return select(trace, first, last, &k);
}

// --- the booted image, once per process -------------------------------------------

namespace {

class BootedImage {
 public:
  static BootedImage& instance() {
    static BootedImage image;
    return image;
  }

  // Empty when the board is ready; otherwise why not.
  const std::string& problem() const { return problem_; }
  bool missing() const { return missing_; }

  // The shared board, back at `$Sub$$main`.
  Board& fresh() {
    // The restore throws std::invalid_argument when the snapshot no longer fits the board. A
    // rebuild that fails throws in turn, so no caller gets a board that is not at the start point.
    try {
      board_->restore(*at_main_);
    } catch (const std::invalid_argument&) {
      boot();  // a test changed the board's devices: build it again
      if (!problem_.empty()) throw std::runtime_error(problem_);
    }
    return *board_;
  }

 private:
  BootedImage() { boot(); }

  void boot() {
    if (!std::filesystem::exists(firmware_elf())) {
      missing_ = true;
      problem_ = "no firmware image at " + firmware_elf().string();
      return;
    }
    try {
      board_ = make_firmware_board();
      board_->set_trace(true);
      const RunResult r = board_->run_to_symbol("$Sub$$main", kSecond);
      if (r.reason != StopReason::kCondition) {
        problem_ = "the image did not reach $Sub$$main: " + r.message;
        return;
      }
      board_->clear_trace();
      at_main_ = board_->snapshot();
      // Cleared only once the snapshot exists, so an empty text means that fresh() has something
      // to restore.
      problem_.clear();
    } catch (const std::exception& e) {
      problem_ = std::string("the image did not boot: ") + e.what();
    }
  }

  std::unique_ptr<Board> board_;
  std::shared_ptr<const Board::Snapshot> at_main_;
  std::string problem_;
  bool missing_ = false;
};

// Undoes what a test may have hooked to the shared board. It runs in TearDown too, because a
// callback left behind could refer to locals of a test that has ended.
void reset_host_side(Board& board) {
  board.set_host_poll(nullptr);
  board.set_trace_sink(nullptr);
  board.set_clock_mode(ClockMode::kVirtual);
}

}  // namespace

void FirmwareTest::SetUp() {
  BootedImage& image = BootedImage::instance();
  // The skip returns from SetUp with board_ still null. GoogleTest runs TearDown even then, hence
  // the null check there.
  if (image.missing()) GTEST_SKIP() << image.problem();
  ASSERT_TRUE(image.problem().empty()) << image.problem();
  board_ = &image.fresh();
  reset_host_side(*board_);
  board_->set_trace(true);
}

void FirmwareTest::TearDown() {
  if (board_) reset_host_side(*board_);
}

RunResult FirmwareTest::run_for(Picos duration) {
  RunResult r = board_->run_for(duration);
  EXPECT_TRUE(r.reason != StopReason::kViolation && r.reason != StopReason::kHalted) << r.message;
  return r;
}

// The failure is not fatal: the test goes on with whatever r0 held, so the value means something
// only if the call returned.
std::uint32_t FirmwareTest::call(std::string_view function,
                                 std::initializer_list<std::uint32_t> args, Picos timeout) {
  const Board::CallResult r = board_->call(function, args, timeout);
  EXPECT_TRUE(r.returned()) << function << " did not return: " << r.run.message;
  return r.r0;
}

std::vector<Access> FirmwareTest::accesses(std::uint32_t first, std::uint32_t last) const {
  // The qualified name is needed: inside the class, the member functions hide the free ones of the
  // same name.
  return vxc5l::accesses(board_->trace(), first, last);
}
std::vector<Access> FirmwareTest::writes(std::uint32_t first, std::uint32_t last) const {
  return vxc5l::writes(board_->trace(), first, last);
}
std::vector<Access> FirmwareTest::reads(std::uint32_t first, std::uint32_t last) const {
  return vxc5l::reads(board_->trace(), first, last);
}

void BootTest::SetUp() {
  if (!std::filesystem::exists(firmware_elf())) {
    GTEST_SKIP() << "no firmware image at " << firmware_elf();
  }
  // Tracing is asked for in the options because the board has already been powered on by the time
  // it is returned.
  board_ = make_firmware_board(BoardOptions{.trace = true});
}

// --- small programs ------------------------------------------------------------------

namespace {

// Runs a tool without a shell, so no path can change what runs.
bool run_tool(std::vector<std::string> args) {
  // The pointers refer to the strings in `args`, which is a by-value copy and outlives the spawn.
  // The list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A tool ended by a signal counts as failed, as does a nonzero exit code.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::filesystem::path assemble(std::string_view source, std::uint32_t text_address) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::uint32_t>, std::filesystem::path> cache;
  // Held for the whole build, so two threads cannot pick the same file number or build the same
  // program twice.
  std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_pair(std::string(source), text_address);
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  // The programs of one test process, removed when it ends.
  static const struct Dir {
    // The process id keeps test processes running in parallel out of each other's files.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vxc5l-core-" + std::to_string(::getpid()));
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } dir_holder;
  const std::filesystem::path& dir = dir_holder.path;
  std::filesystem::create_directories(dir);
  // The first program is p0, the next p1. The cache grows only on success, so a failed program's
  // number is used again and its files are overwritten.
  const std::string stem = (dir / ("p" + std::to_string(cache.size()))).string();
  // The temporary stream closes at the end of this statement, so the source is completely written
  // before the assembler opens it.
  std::ofstream(stem + ".s") << source << "\n";
  char address[16];
  std::snprintf(address, sizeof address, "0x%x", text_address);
  // The address serves as both text start and entry point: 0x8000 gives -Ttext=0x8000 -e 0x8000,
  // so the source needs no entry label.
  if (!run_tool({"arm-none-eabi-as", "-mcpu=cortex-a9", "-mfpu=vfpv3", "-o", stem + ".o",
                 stem + ".s"}) ||
      !run_tool({"arm-none-eabi-ld", std::string("-Ttext=") + address, "-e", address, "-o",
                 stem + ".elf", stem + ".o"})) {
    throw std::runtime_error("cannot assemble the test program " + stem + ".s");
  }
  return cache[key] = stem + ".elf";
}

}  // namespace vxc5l
