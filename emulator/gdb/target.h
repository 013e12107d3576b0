// What the GDB server asks of the thing it debugs. The protocol layer knows
// packets; the target knows the board. A resume only starts the target
// moving: whoever runs it tells the server when it stops (Server::report_stop).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vxc5l::gdb {

enum class PointKind : std::uint8_t {
  kSoftware,  // Z0
  kHardware,  // Z1
  kWrite,     // Z2
  kRead,      // Z3
  kAccess,    // Z4
};

enum class Resume : std::uint8_t {
  kContinue,
  kStep,
  kReverseContinue,  // bc
  kReverseStep,      // bs
};

struct StopEvent {
  enum class Kind : std::uint8_t { kSignal, kExited };
  // What stopped it, as the stop reply names it.
  enum class Reason : std::uint8_t { kNone, kSwBreak, kHwBreak, kWatch, kRWatch, kAWatch };
  Kind kind = Kind::kSignal;
  int signal = 5;  // SIGTRAP
  Reason reason = Reason::kNone;
  std::uint32_t data_addr = 0;  // watchpoints: the address accessed
  int exit_code = 0;            // kExited
  std::string extra;            // more "name:value;" pairs for the stop reply
  std::string message;          // a line for the debugger's console first
};

inline constexpr int kSigInt = 2;
inline constexpr int kSigIll = 4;
inline constexpr int kSigTrap = 5;
inline constexpr int kSigSegv = 11;

class Target {
 public:
  virtual ~Target() = default;

  // The target description (qXfer:features:read) for `annex`; empty when
  // there is no such document.
  virtual std::string features_xml(std::string_view annex) const = 0;
  // Registers in the numbering of the description; little-endian bytes.
  virtual unsigned register_count() const = 0;
  virtual unsigned register_size(unsigned regno) const = 0;
  virtual bool read_register(unsigned regno, std::span<std::uint8_t> out) = 0;
  virtual bool write_register(unsigned regno, std::span<const std::uint8_t> in) = 0;

  // Reads as many leading bytes as it can; returns their number.
  virtual std::size_t read_memory(std::uint32_t addr, std::span<std::uint8_t> out) = 0;
  virtual bool write_memory(std::uint32_t addr, std::span<const std::uint8_t> in) = 0;

  // false: refused (an error reply); unsupported kinds are not asked for
  // unless supports_point() says so.
  virtual bool supports_point(PointKind kind) const = 0;
  virtual bool insert_point(PointKind kind, std::uint32_t addr, std::uint32_t len) = 0;
  virtual bool remove_point(PointKind kind, std::uint32_t addr, std::uint32_t len) = 0;

  virtual bool supports(Resume how) const {
    return how == Resume::kContinue || how == Resume::kStep;
  }
  // Starts moving; false when it cannot (an error reply).
  virtual bool resume(Resume how) = 0;
  // Ctrl-C from the debugger while it moves: stop soon, report SIGINT.
  virtual void interrupt() = 0;
  // Why it stands still now ('?').
  virtual StopEvent halt_reason() const = 0;

  // `monitor CMD`: what to show on the debugger's console.
  virtual std::string monitor(std::string_view command) = 0;
  // The debugger leaves (D) and the target runs on, or ends the run (k).
  virtual void detach() = 0;
  virtual void kill() = 0;
};

}  // namespace vxc5l::gdb
