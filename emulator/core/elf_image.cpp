/*
 * Turns a 32-bit little-endian ARM ELF file into an ElfImage holding the bytes to load, the
 * contents of executable sections, the mapping symbols and the named symbols. read_elf first takes
 * the whole file into one buffer, then copies headers, tables and contents out of it through
 * helpers that check bounds and throw LoadError. Symbol names are demangled and shortened on the
 * way. The mappings are sorted last, and mapping_at depends on that order for its binary search.
 */
#include "core/elf_image.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "core/board.h"

namespace vxc5l {
namespace {

template <class T>
T at(const std::vector<char>& file, std::size_t offset, const std::string& what) {
  // The first test keeps the unsigned subtraction from wrapping, and comparing the remainder
  // avoids an overflowing offset + sizeof(T). With 100 bytes and offset 90, 10 bytes remain, too
  // few for a 40-byte section header.
  if (offset > file.size() || file.size() - offset < sizeof(T)) {
    throw LoadError("truncated ELF file (" + what + ")");
  }
  T value;
  // Copied rather than cast, because a file offset need not be aligned for T.
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

std::vector<std::uint8_t> bytes_of(const std::vector<char>& file, std::size_t offset,
                                   std::size_t size, const std::string& what) {
  if (offset > file.size() || file.size() - offset < size) {
    throw LoadError("truncated ELF file (" + what + ")");
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(file.data() + offset);
  return {p, p + size};
}

std::string demangle(const std::string& name) {
  // The demangler also accepts bare type encodings, so without this test a C symbol named "i"
  // would come back as "int".
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string result(out);
  // __cxa_demangle allocates its result with malloc, so the caller has to free it.
  std::free(out);
  return result;
}

}  // namespace

// Reduces "ns::Foo<a::b>::bar(int) const" to "bar": the qualifier goes first so that the parameter
// list ends the string, then the list, then everything up to the last "::" outside brackets.
std::string unqualified_name(const std::string& demangled) {
  std::string s = demangled;
  // Drop a trailing parameter list (and cv-qualifiers after it).
  for (const char* suffix : {" const", " volatile"}) {
    const std::size_t n = std::strlen(suffix);
    if (s.size() > n && s.compare(s.size() - n, n, suffix) == 0) s.resize(s.size() - n);
  }
  if (!s.empty() && s.back() == ')') {
    int depth = 0;
    // Scanning backwards finds the parenthesis that opens the whole list, even with nested ones:
    // "f(void (*)(int))" is cut at index 1 and leaves "f".
    for (std::size_t i = s.size(); i-- > 0;) {
      if (s[i] == ')') ++depth;
      if (s[i] == '(' && --depth == 0) {
        if (i > 0) s.resize(i);
        break;
      }
    }
  }
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    // Later matches overwrite earlier ones, so the last separator at depth 0 wins; the one inside
    // "<a::b>" is passed over at depth 1.
    if (depth == 0 && c == ':' && s[i + 1] == ':') start = i + 2;
  }
  return s.substr(start);
}

namespace {

// Reads the whole file, but only a regular file of a size an image can have:
// a directory, a device or a FIFO is refused before anything is read.
std::vector<char> read_image_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw LoadError("cannot open " + name + ": " + std::strerror(errno));
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw LoadError("cannot read " + name + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw LoadError(name + " is not a regular file");
  if (st.st_size < static_cast<off_t>(sizeof(Elf32_Ehdr)))
    throw LoadError(name + " is not an ELF file (too short)");
  // Checked before the buffer is allocated, so the file's size cannot demand more memory than the
  // limit.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageFileSize)
    throw LoadError(name + " is too large for a firmware image (" + std::to_string(st.st_size) +
                    " bytes)");
  std::vector<char> file(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < file.size()) {
    // pread may return less than was asked for, so the loop continues from what has arrived.
    const ssize_t n = ::pread(fd, file.data() + got, file.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw LoadError("cannot read " + name + ": " + std::strerror(errno));
    if (n == 0) break;  // shrank meanwhile: the header checks see the rest
    got += static_cast<std::size_t>(n);
  }
  file.resize(got);
  return file;
}

// A table of `count` entries of `entsize` bytes at `offset` lies inside the file.
void check_table(const std::vector<char>& file, std::uint32_t offset, unsigned count,
                 unsigned entsize, std::size_t expected, const std::string& what) {
  // An absent table is accepted whatever its offset and entry size say.
  if (count == 0) return;
  if (entsize != expected)
    throw LoadError("bad ELF " + what + " entry size " + std::to_string(entsize) + " (expected " +
                    std::to_string(expected) + ")");
  // Summed in 64 bits: offset 0xFFFFFFF0 plus two 32-byte entries would wrap to 0x30 in 32 bits
  // and pass.
  const std::uint64_t end = std::uint64_t{offset} + std::uint64_t{count} * entsize;
  if (end > file.size()) throw LoadError("truncated ELF file (" + what + " table)");
}

}  // namespace

ElfImage read_elf(const std::filesystem::path& path) {
  const std::vector<char> file = read_image_file(path);
  if (file.size() < sizeof(Elf32_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    throw LoadError(path.string() + " is not an ELF file");
  }
  const auto eh = at<Elf32_Ehdr>(file, 0, "header");
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_ARM) {
    throw LoadError(path.string() + " is not a 32-bit little-endian ARM ELF file");
  }
  try {
    check_table(file, eh.e_phoff, eh.e_phnum, eh.e_phentsize, sizeof(Elf32_Phdr), "program header");
    check_table(file, eh.e_shoff, eh.e_shnum, eh.e_shentsize, sizeof(Elf32_Shdr), "section header");
  } catch (const LoadError& e) {
    throw LoadError(path.string() + ": " + e.what());
  }
  ElfImage image;
  image.entry = eh.e_entry;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const auto ph = at<Elf32_Phdr>(file, eh.e_phoff + std::size_t{i} * eh.e_phentsize, "segments");
    // A segment without file bytes, such as one holding only zero-initialised data, has nothing to
    // load.
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    // Segments are kept at their physical (load) address, while the code sections below use
    // sh_addr, the address they run at.
    image.segments.push_back({ph.p_paddr, bytes_of(file, ph.p_offset, ph.p_filesz, "segment")});
  }
  if (image.segments.empty()) throw LoadError(path.string() + " has no loadable segment");
  // All headers are gathered first because symbol tables refer to other sections by index.
  std::vector<Elf32_Shdr> sections;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    sections.push_back(
        at<Elf32_Shdr>(file, eh.e_shoff + std::size_t{i} * eh.e_shentsize, "sections"));
  }
  for (const auto& sh : sections) {
    if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_EXECINSTR) && (sh.sh_flags & SHF_ALLOC)) {
      image.code.push_back({sh.sh_addr, bytes_of(file, sh.sh_offset, sh.sh_size, "code")});
    }
  }
  for (const auto& sh : sections) {
    if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections.size()) continue;
    const auto& strtab = sections[sh.sh_link];
    const auto names = bytes_of(file, strtab.sh_offset, strtab.sh_size, "string table");
    // The exact entry size also rules out a division by zero below.
    if (sh.sh_entsize != sizeof(Elf32_Sym) || sh.sh_size > file.size())
      throw LoadError(path.string() + ": bad ELF symbol table");
    const std::size_t count = sh.sh_size / sh.sh_entsize;
    // Entry 0 of an ELF symbol table is the reserved null symbol.
    for (std::size_t i = 1; i < count; ++i) {
      const auto st = at<Elf32_Sym>(file, sh.sh_offset + i * sh.sh_entsize, "symbols");
      const unsigned type = ELF32_ST_TYPE(st.st_info);
      if (type == STT_SECTION || type == STT_FILE || st.st_name >= names.size()) continue;
      // The length is bounded by the table's end, in case the last string has no terminator.
      std::string name(reinterpret_cast<const char*>(names.data() + st.st_name),
                       strnlen(reinterpret_cast<const char*>(names.data() + st.st_name),
                               names.size() - st.st_name));
      // Mapping symbols ($a, $t, $d, $a.1, ...) mark code and data, not names.
      if (name.size() >= 2 && name[0] == '$' && std::strchr("atd", name[1]) &&
          (name.size() == 2 || name[2] == '.')) {
        image.mappings.push_back({st.st_value, name[1]});
        continue;
      }
      if (name.empty()) continue;
      ElfSymbol sym;
      sym.name = name;
      sym.demangled = demangle(name);
      sym.plain = sym.demangled == name ? name : unqualified_name(sym.demangled);
      // Stored unmasked, so a Thumb function's value keeps bit 0 set.
      sym.value = st.st_value;
      sym.size = st.st_size;
      sym.type = static_cast<std::uint8_t>(type);
      sym.bind = static_cast<std::uint8_t>(ELF32_ST_BIND(st.st_info));
      // The range test must precede the indexing: reserved indices such as SHN_ABS name no
      // section.
      sym.in_code = st.st_shndx < sections.size() && st.st_shndx != SHN_UNDEF &&
                    (sections[st.st_shndx].sh_flags & SHF_EXECINSTR);
      if (st.st_shndx == SHN_UNDEF) continue;
      image.symbols.push_back(std::move(sym));
    }
  }
  std::sort(image.mappings.begin(), image.mappings.end(),
            [](const ElfMapping& a, const ElfMapping& b) { return a.addr < b.addr; });
  return image;
}

// Finds the last mapping at or below the address. With 'a' at 0x100 and 'd' at 0x140, 0x13C gives
// 'a', 0x140 gives 'd' and 0xFC gives '?'. The last mapping has no upper end, so it covers every
// address above it.
char mapping_at(const ElfImage& image, std::uint32_t addr) {
  auto it = std::upper_bound(image.mappings.begin(), image.mappings.end(), addr,
                             [](std::uint32_t a, const ElfMapping& m) { return a < m.addr; });
  return it == image.mappings.begin() ? '?' : (it - 1)->kind;
}

}  // namespace vxc5l
