// The --trace file: one entry per peripheral access, as text columns or as
// one JSON object per line. A run of identical reads (same PC, address, width
// and value: a status poll) is one entry with its count and the time of its
// last read.
//
// Text columns (every line has all of them):
//   time_ns instructions pc function access address value register count last_ns
// access is R or W with the width in bits (R16); register is the register's
// name, "-" when it has none, "?" when no model has a register there.
//
// JSON keys: time_ps, instructions, pc, function, access ("R"/"W"), width
// (bits), address, value, register ("" when unnamed), claimed, count,
// last_time_ps; numbers are plain JSON integers.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "app/options.h"
#include "core/board.h"

namespace vxc5l::app {

// The name of the register at a physical address ("" when it has none).
using RegisterNamer = std::function<std::string(std::uint32_t)>;

// One trace entry as it is written: the first access of a run and its length.
struct TraceRecord {
  TraceEntry first;
  std::uint64_t instructions = 0;
  std::uint64_t count = 1;
  Picos last_time = 0;
};

std::string format_trace_text(const TraceRecord& r, const std::string& function,
                              const std::string& register_name);
std::string format_trace_json(const TraceRecord& r, const std::string& function,
                              const std::string& register_name);

class TraceFile {
 public:
  // Throws std::runtime_error when the file cannot be created.
  TraceFile(const std::string& path, TraceFormat format, RegisterNamer namer);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  void attach(Board& board);
  // Writes what is held back and closes the file. False (with the reason)
  // when anything could not be written.
  bool finish(std::string& error);
  // A write has failed already; the run should end.
  bool failed() const;

 private:
  void add(const TraceEntry& e);
  void flush_pending();

  std::string path_;
  TraceFormat format_;
  RegisterNamer namer_;
  Board* board_ = nullptr;
  std::FILE* file_ = nullptr;
  std::optional<TraceRecord> pending_;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace vxc5l::app
