#include "app/vcd_writer.h"

#include <stdexcept>

namespace vxc5l::app {

VcdWriter::VcdWriter(const std::string& path) : out_(path, std::ios::trunc) {
  if (!out_) throw std::runtime_error("cannot write " + path);
  out_ << "$date vxc5l-emu $end\n"
          "$version vxc5l-emu heartbeat LED $end\n"
          "$timescale 1ns $end\n"
          "$scope module board $end\n"
          "$var wire 1 ! led_n $end\n"
          "$var wire 1 \" led_lit $end\n"
          "$upscope $end\n"
          "$enddefinitions $end\n"
          "#0\n$dumpvars\n1!\n0\"\n$end\n";
}

void VcdWriter::change(Picos time, bool lit) {
  Picos ns = time / kNanosecond;
  if (!started_ || ns != last_) out_ << '#' << ns << '\n';
  started_ = true;
  last_ = ns;
  out_ << (lit ? "0!\n1\"\n" : "1!\n0\"\n");
  out_.flush();
}

void VcdWriter::finish(Picos time) {
  Picos ns = time / kNanosecond;
  if (ns > last_) out_ << '#' << ns << '\n';
  out_.flush();
}

}  // namespace vxc5l::app
