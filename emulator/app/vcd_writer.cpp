/*
 * Writes the LED level as a value change dump: the constructor puts out the header and a dark LED
 * at time 0, change() adds each new level, and finish() sets the end time. Times are cut to whole
 * nanoseconds, and the first error stops further output.
 */
#include "app/vcd_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/time_text.h"

namespace vxc5l::app {

VcdWriter::VcdWriter(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error("--vcd: cannot write " + path + ": " + std::strerror(errno));
  put("$date vxc5l-emu $end\n"
      "$version vxc5l-emu heartbeat LED $end\n"
      "$timescale 1ns $end\n"
      "$scope module board $end\n"
      "$var wire 1 ! led_n $end\n"
      "$var wire 1 \" led_lit $end\n"
      "$upscope $end\n"
      "$enddefinitions $end\n"
      "#0\n$dumpvars\n1!\n0\"\n$end\n");
}

VcdWriter::~VcdWriter() {
  if (file_) std::fclose(file_);
}

void VcdWriter::put(const std::string& text) {
  if (error_ || !file_) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) error_ = errno ? errno : EIO;
}

void VcdWriter::change(Picos time, bool lit) {
  Picos ns = time / kNanosecond;
  std::string text;
  // Changes within one nanosecond share a timestamp: 5000 ps and 5999 ps both fall under #5.
  if (!started_ || ns != last_) text = '#' + picos_text(ns) + '\n';
  started_ = true;
  last_ = ns;
  // Both wires change together, as led_n is the inverse of led_lit.
  text += lit ? "0!\n1\"\n" : "1!\n0\"\n";
  put(text);
  // A viewer may read the dump while the board runs.
  if (!error_ && std::fflush(file_) != 0) error_ = errno ? errno : EIO;
}

bool VcdWriter::finish(Picos time, std::string& error) {
  if (!file_) return error_ == 0;
  Picos ns = time / kNanosecond;
  // Written only when later than the last change, so that time never runs backwards in the dump.
  if (ns > last_) put('#' + picos_text(ns) + '\n');
  errno = 0;
  if (std::fflush(file_) != 0 && !error_) error_ = errno ? errno : EIO;
  if (std::fclose(file_) != 0 && !error_) error_ = errno ? errno : EIO;
  file_ = nullptr;
  if (error_) {
    error = "--vcd: cannot write " + path_ + ": " + std::strerror(error_) + "; the dump is incomplete";
    return false;
  }
  return true;
}

}  // namespace vxc5l::app
