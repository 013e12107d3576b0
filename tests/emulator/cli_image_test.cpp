// Images that are not what they claim: each is refused in one line with exit
// status 5 before it is read whole; and flash that no segment fills reads as
// erased flash does.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/board.h"
#include "support/board_fixture.h"
#include "support/process.h"

namespace vxc5l {
namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::HasSubstr;

// Path of the emulator program, set at build time. The malformed-image test writes damaged copies
// of the real firmware to a directory of its own, runs this program on each as a child process,
// and judges it by exit status and stderr alone. The erased-flash test starts no process: it loads
// tiny assembled images into a Board in the test's own process and reads memory back.
const std::string kEmu = VXC5L_EMU_EXE;

// Process id and running test's name together keep parallel test processes and neighbouring tests
// apart. Call it from a test body only: outside one, current_test_info() is null.
fs::path temp_dir() {
  fs::path dir = fs::temp_directory_path() /
                 ("vxc5l-image-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(dir);
  return dir;
}

std::vector<char> firmware_bytes() {
  std::ifstream in(VXC5L_FIRMWARE_ELF, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The real image with its header changed by `patch`.
fs::path patched(const fs::path& dir, const std::string& name,
                 const std::function<void(Elf32_Ehdr&, std::vector<char>&)>& patch) {
  // An unreadable firmware file yields an empty vector, and the header copy below needs at least
  // sizeof(Elf32_Ehdr) bytes, 52, to read.
  std::vector<char> bytes = firmware_bytes();
  Elf32_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  // Header edits must go through `eh`, because it is copied back over the front of `bytes`
  // afterwards. A patch may edit or shrink `bytes`, but not below the size of that header.
  patch(eh, bytes);
  std::memcpy(bytes.data(), &eh, sizeof eh);
  fs::path p = dir / name;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

TEST(CliImage, MalformedImagesAreRefusedInOneLine) {
  fs::path dir = temp_dir();
  // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here, so
  // the file type has to be checked without such an open.
  fs::path fifo = dir / "fifo.elf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path huge = dir / "huge.elf";
  {
    // Sparse: no disk space, but far larger than any image.
    std::vector<char> head = firmware_bytes();
    std::ofstream(huge, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
    // 2^32 bytes is one more than 32 bits can count: cut to 32 bits, this size would read as 0.
    // The front is the genuine firmware, so only the size is wrong.
    fs::resize_file(huge, std::uintmax_t{1} << 32);
  }
  struct Case {
    std::string name;
    fs::path image;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a directory", dir, "not a regular file"},
      {"a device", "/dev/zero", "not a regular file"},
      {"a FIFO", fifo, "not a regular file"},
      {"4 GiB", huge, "too large"},
      {"program header entry size 0", patched(dir, "phentsize.elf", [](Elf32_Ehdr& h, auto&) {
         h.e_phentsize = 0;
       }), "program header entry size 0"},
      {"65535 sections of size 0", patched(dir, "shentsize.elf", [](Elf32_Ehdr& h, auto&) {
         // 65535 entries of 0 bytes make a table of 0 bytes, which fits in any file, so a check of
         // the table's extent alone would accept it.
         h.e_shentsize = 0;
         h.e_shnum = 65535;
       }), "section header entry size 0"},
      {"program headers past the end", patched(dir, "phoff.elf", [](Elf32_Ehdr& h, auto&) {
         // Eight 32-byte program headers from here end exactly at 2^32, which 32-bit arithmetic
         // would wrap to 0.
         h.e_phoff = 0xFFFFFF00;
       }), "truncated"},
      {"section headers past the end", patched(dir, "shoff.elf", [](Elf32_Ehdr& h, auto& b) {
         // The table starts inside the file, but a section header takes 40 bytes and only 8 are
         // left, so the end has to be checked and not just the start.
         h.e_shoff = static_cast<Elf32_Off>(b.size() - 8);
       }), "truncated"},
      {"a segment past the end", patched(dir, "poffset.elf", [](Elf32_Ehdr& h, auto& b) {
         for (unsigned i = 0; i < h.e_phnum; ++i) {
           char* at = b.data() + h.e_phoff + i * sizeof(Elf32_Phdr);
           Elf32_Phdr ph;
           std::memcpy(&ph, at, sizeof ph);
           // A segment without file bytes reads nothing from the file, so moving its offset would
           // not make the image truncated. The first one with bytes is moved, and one is enough.
           if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
           ph.p_offset = static_cast<Elf32_Off>(b.size());
           std::memcpy(at, &ph, sizeof ph);
           break;
         }
       }), "truncated"},
      {"no program headers", patched(dir, "phnum.elf", [](Elf32_Ehdr& h, auto&) {
         h.e_phnum = 0;
       }), "no loadable segment"},
      {"a header and nothing else", patched(dir, "short.elf", [](Elf32_Ehdr&, auto& b) {
         // The 52 bytes that remain still point to the tables of the full firmware, now past the
         // end.
         b.resize(sizeof(Elf32_Ehdr));
       }), "truncated"},
  };
  for (const auto& c : cases) {
    // Should an image be accepted by mistake, the virtual clock and the limit of one second still
    // end the run.
    auto r = test::run_process({kEmu, "--clock", "virtual", "--time-limit", "1", c.image.string()},
                               "", 20);
    EXPECT_EQ(r.status, 5) << c.name << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
  }
}

TEST(CliImage, FlashNoSegmentFillsReadsErased) {
  Board board;
  install_vxc5l_devices(board);
  // The branch takes bytes 0 to 3 and the zero word bytes 4 to 7. Zeros differ from erased 0xFF,
  // so the reads below can tell image from empty flash.
  board.load_elf(assemble(".arm\n1: b 1b\n.word 0\n"));
  board.power_on();
  // The image's own bytes, then erased flash right after them and far away.
  EXPECT_EQ(board.read_physical(4, 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_THAT(board.read_physical(0x100, 64), Each(0xFF));
  EXPECT_THAT(board.read_physical(0x03FFF000, 64), Each(0xFF));

  // A second image over the first: what the first left beyond the second's end is erased again.
  board.load_elf(assemble(".arm\n1: b 1b\n"));
  // This image is only 4 bytes long, so the first image's zero word now lies past its end and must
  // be gone.
  EXPECT_THAT(board.read_physical(4, 4), Each(0xFF));
}

}  // namespace
}  // namespace vxc5l
