// The engine's buffer of generated code, watched from outside.
//
// The engine writes each new translation after the last one and never reuses
// the space of translations it drops: code translated again (after a reset
// refills RAM, a snapshot is restored, a hook is added or removed) moves
// further into its buffer (1 GiB in the installed version), and when the
// buffer is full the engine empties it from inside a run, where this version
// crashes. The core empties it itself, between slices, long before that:
// once code has been written `limit` bytes into the buffer, a flush starts
// the engine over at the buffer's start, and the pages beyond `kept` bytes
// are handed back to the kernel (they hold no live code after a flush).
//
// The installed engine's flush writes zeros over its whole buffer: the kernel
// would fault in and clear 1 GiB of fresh pages only to have them handed back
// right after. Where the engine's bounds of its buffer are found where this
// release keeps them, the flush is told that the buffer ends at `kept` bytes
// for its duration; the pages beyond are handed back instead, which leaves
// them reading as zeros all the same, and the bounds are put back as the
// flush would have left them.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxc5l {

class CodeBuffer {
 public:
  struct Range {
    std::uintptr_t begin, end;
  };
  // The writable and executable anonymous mappings of the process now.
  static std::vector<Range> executable_mappings();
  // After the engine's first use: its buffer is the large executable mapping
  // that is not among `before` and no other board has claimed.
  void find(const std::vector<Range>& before);
  ~CodeBuffer();

  bool found() const { return range_.end > range_.begin; }
  Range range() const { return range_; }
  std::size_t size() const { return range_.end - range_.begin; }
  // True when the engine has written code at `offset` bytes into the buffer
  // or beyond (the page there is resident).
  bool written_past(std::size_t offset) const;
  // Hands the pages from `offset` to the end back to the kernel; they read
  // as zeros again, which is what the engine's flush leaves in them.
  void release_after(std::size_t offset) const;
  // The engine's flush of all translated code, then release_after(kept):
  // afterwards the buffer holds what that flush leaves in it, zeros from
  // its start on, with the pages beyond `kept` bytes handed back.
  void empty(uc_engine* uc, std::size_t kept) const;

 private:
  Range range_{0, 0};
};

}  // namespace vxc5l
