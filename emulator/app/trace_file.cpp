/*
 * Writes peripheral accesses to a file, holding one record back so that repeated reads can be
 * folded into it. The board's sink calls add(), which either extends the held record or writes it
 * out and starts another; flush_pending() resolves the names and formats the line. The first write
 * error is kept in error_, after which accesses are dropped. finish() must run to get the last
 * record into the file and to take the sink off the board.
 */
#include "app/trace_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <stdexcept>

#include "core/time_text.h"

namespace vxc5l::app {
namespace {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// A column holds one word: C++ names such as "operator new" keep theirs.
std::string one_word(std::string s) {
  if (s.empty()) return "-";
  for (char& c : s)
    if (c == ' ' || c == '\t') c = '_';
  return s;
}

// Nanoseconds with the picoseconds as three padded decimals: 1234005 ps gives "1234.005".
std::string ns_text(Picos t) {
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03u", static_cast<unsigned>(t % kNanosecond));
  return picos_text(t / kNanosecond) + frac;
}

// Compared with the first access of the run. A write matches nothing, so each write gets its own
// entry, and a status read that returns a new value starts a new one.
bool same_poll(const TraceRecord& r, const TraceEntry& e) {
  const TraceEntry& f = r.first;
  return e.kind == AccessKind::kRead && f.kind == AccessKind::kRead && e.pc == f.pc &&
         e.addr == f.addr && e.width == f.width && e.value == f.value && e.claimed == f.claimed;
}

}  // namespace

std::string format_trace_text(const TraceRecord& r, const std::string& function,
                              const std::string& register_name) {
  const TraceEntry& e = r.first;
  const std::string reg = !e.claimed ? "?" : one_word(register_name);
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%14s %12" PRIu64 " 0x%08" PRIx32 " %-28s %c%-2u 0x%08" PRIx32 " 0x%0*" PRIx32
                " %-12s %6" PRIu64 " %14s",
                ns_text(e.time).c_str(), r.instructions, e.pc, one_word(function).c_str(),
                e.kind == AccessKind::kRead ? 'R' : 'W', static_cast<unsigned>(e.width) * 8u, e.addr,
                static_cast<int>(e.width) * 2, e.value, reg.c_str(), r.count,
                ns_text(r.last_time).c_str());
  return buf;
}

std::string format_trace_json(const TraceRecord& r, const std::string& function,
                              const std::string& register_name) {
  const TraceEntry& e = r.first;
  // Holds only fixed text and numbers; the names, which can have any length, are appended to the
  // string directly.
  char buf[256];
  std::snprintf(buf, sizeof buf, ",\"instructions\":%" PRIu64 ",\"pc\":%" PRIu32 ",\"function\":",
                r.instructions, e.pc);
  std::string out = "{\"time_ps\":" + picos_text(e.time) + buf;
  out += json_string(function);
  std::snprintf(buf, sizeof buf,
                ",\"access\":\"%c\",\"width\":%u,\"address\":%" PRIu32 ",\"value\":%" PRIu32
                ",\"register\":",
                e.kind == AccessKind::kRead ? 'R' : 'W', static_cast<unsigned>(e.width) * 8u, e.addr,
                e.value);
  out += buf;
  out += json_string(register_name);
  std::snprintf(buf, sizeof buf, ",\"claimed\":%s,\"count\":%" PRIu64 ",\"last_time_ps\":",
                e.claimed ? "true" : "false", r.count);
  out += buf;
  out += picos_text(r.last_time) + "}";
  return out;
}

TraceFile::TraceFile(const std::string& path, TraceFormat format, RegisterNamer namer)
    : path_(path), format_(format), namer_(std::move(namer)), file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error("--trace: cannot write " + path + ": " + std::strerror(errno));
  // A failed header write does not throw: it is kept in error_ and shows in failed() and finish().
  if (format_ == TraceFormat::kText &&
      std::fputs("# time_ns instructions pc function access address value register count last_ns\n",
                 file_) < 0)
    error_ = errno ? errno : EIO;
}

TraceFile::~TraceFile() {
  // Still open only when finish() was not called; the held record is then not written.
  if (file_) std::fclose(file_);
}

void TraceFile::attach(Board& board) {
  board_ = &board;
  // The sink keeps this object's address, so the object must stay in place until finish() removes
  // the sink.
  board.set_trace_sink([this](const TraceEntry& e) { add(e); });
}

void TraceFile::add(const TraceEntry& e) {
  if (error_) return;
  if (pending_ && same_poll(*pending_, e)) {
    ++pending_->count;
    pending_->last_time = e.time;
    return;
  }
  flush_pending();
  // The instruction count belongs to the first access of the run, so it is taken now and not when
  // the line is written.
  pending_ = TraceRecord{e, board_ ? board_->instructions() : 0, 1, e.time};
}

void TraceFile::flush_pending() {
  if (!pending_ || error_) return;
  const std::string function = board_ ? board_->function_at(pending_->first.pc) : std::string();
  const std::string reg = namer_ ? namer_(pending_->first.addr) : std::string();
  std::string line = format_ == TraceFormat::kJsonl ? format_trace_json(*pending_, function, reg)
                                                    : format_trace_text(*pending_, function, reg);
  line.push_back('\n');
  pending_.reset();
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) error_ = errno ? errno : EIO;
}

bool TraceFile::failed() const { return error_ != 0 || (file_ && std::ferror(file_)); }

bool TraceFile::finish(std::string& error) {
  // Must come before board_ is cleared, since the function name is looked up through the board.
  flush_pending();
  if (board_) board_->set_trace_sink(nullptr);
  board_ = nullptr;
  if (!file_) return error_ == 0;
  errno = 0;
  if (std::fflush(file_) != 0 && !error_) error_ = errno ? errno : EIO;
  if (std::ferror(file_) && !error_) error_ = EIO;
  // Buffered data may fail only here, so the result of closing counts as a write error too.
  if (std::fclose(file_) != 0 && !error_) error_ = errno ? errno : EIO;
  file_ = nullptr;
  if (error_) {
    error = "--trace: cannot write " + path_ + ": " + std::strerror(error_) + "; the trace is incomplete";
    return false;
  }
  return true;
}

}  // namespace vxc5l::app
