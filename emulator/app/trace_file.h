// The --trace file: one line per peripheral access.
#pragma once

#include <cstdio>
#include <string>

#include "core/board.h"

namespace vxc5l::app {

// "<virtual time in ns> <pc> <function> <R|W><width*8> <address> <value>"
std::string format_trace_line(const Board& board, const TraceEntry& e);

class TraceFile {
 public:
  explicit TraceFile(const std::string& path);  // throws std::runtime_error
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  void attach(Board& board);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace vxc5l::app
