// libFuzzer target: the ELF loader on any file. A file it cannot use must be
// refused with LoadError and nothing else; what it accepts must be coherent.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/board.h"
#include "core/elf_image.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "==elf loader: %s\n", what.c_str());
  std::abort();
}

int file() {
  static const int fd = memfd_create("vxc5l-elf-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = file();
  // Written over and then cut to the input's length: emptying the file first
  // would give back its pages, only for the write to take them again.
  if (pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
      ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::abort();
  }
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  vxc5l::ElfImage image;
  try {
    image = vxc5l::read_elf(path);
  } catch (const vxc5l::LoadError& e) {
    const std::string message = e.what();
    if (message.empty() || message.find('\n') != std::string::npos) {
      finding("the refusal is not one line: \"" + message + "\"");
    }
    return 0;
  } catch (const std::exception& e) {
    finding(std::string("refused with something other than LoadError: ") + e.what());
  }
  // What was read came out of the file: no segment or section can be larger.
  for (const auto& s : image.segments) {
    if (s.bytes.size() > size) finding("a segment larger than the file");
  }
  for (const auto& c : image.code) {
    if (c.bytes.size() > size) finding("a code section larger than the file");
  }
  for (std::size_t i = 1; i < image.mappings.size(); ++i) {
    if (image.mappings[i - 1].addr > image.mappings[i].addr) finding("mappings out of order");
  }
  for (const auto& sym : image.symbols) {
    (void)vxc5l::mapping_at(image, sym.value);
    if (sym.plain != vxc5l::unqualified_name(sym.demangled) && sym.plain != sym.name) {
      finding("symbol \"" + sym.name + "\": plain name \"" + sym.plain + "\" not derived");
    }
  }
  return 0;
}
