#include "app/trace_file.h"

#include <cinttypes>
#include <stdexcept>

namespace vxc5l::app {

std::string format_trace_line(const Board& board, const TraceEntry& e) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%14.3f 0x%08" PRIx32 " %-28s %c%-2u 0x%08" PRIx32 " 0x%0*" PRIx32 "%s",
                static_cast<double>(e.time) / static_cast<double>(kNanosecond), e.pc,
                board.function_at(e.pc).c_str(), e.kind == AccessKind::kRead ? 'R' : 'W',
                static_cast<unsigned>(e.width) * 8u, e.addr, static_cast<int>(e.width) * 2, e.value,
                e.claimed ? "" : "  (no register)");
  return buf;
}

TraceFile::TraceFile(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error("cannot write " + path);
  std::fputs("# time_ns pc function access address value\n", file_);
}

TraceFile::~TraceFile() {
  if (file_) std::fclose(file_);
}

void TraceFile::attach(Board& board) {
  board.set_trace_sink([this, &board](const TraceEntry& e) {
    std::string line = format_trace_line(board, e);
    line.push_back('\n');
    std::fputs(line.c_str(), file_);
  });
}

}  // namespace vxc5l::app
