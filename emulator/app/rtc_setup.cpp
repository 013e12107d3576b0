/*
 * Sets the clock model's power-on state and keeps its battery text on disk between runs. setup_rtc
 * applies the start option first, then opens the battery file and loads its content on top, adding
 * the seconds that passed on the host. BatteryFile::open follows links, takes a lock held for the
 * object's lifetime, and reads the content once. Saving goes to the path resolved at that time,
 * through a temporary file and a rename, so a failed write leaves the old file in place.
 */
#include "app/rtc_setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "models/rtc.h"

namespace vxc5l::app {
namespace {

// The directory part of a path: "d/a" gives "d", "/a" gives "/", and a bare "a" gives ".".
std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string why(int err) { return std::strerror(err); }

// Follows symbolic links to the file they finally name (which need not exist
// yet). A relative link is taken from the link's own directory.
std::string resolve_links(const std::string& given) {
  std::string path = given;
  // The hop limit turns a cycle of links into an error instead of an endless loop.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A failed lstat ends the walk too, so a link to a file not made yet yields the name it points
    // to.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) throw std::runtime_error("--rtc-file " + given + ": " + why(errno));
    // readlink does not terminate its result, so the length has to come from n.
    std::string link(buf, static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : dir_of(path) + "/" + link;
  }
  throw std::runtime_error("--rtc-file " + given + ": too many levels of symbolic links");
}

// write may take only part of the text or be interrupted by a signal; the loop carries on from
// `done` in both cases.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<BatteryFile> BatteryFile::open(const std::string& path) {
  std::unique_ptr<BatteryFile> file(new BatteryFile);
  file->path_ = path;
  file->target_ = resolve_links(path);
  const std::string& target = file->target_;
  const std::string shown = "--rtc-file " + path;
  const std::string dir = dir_of(target);
  // Lock, temporary file and rename all need write and search rights on the directory, so this
  // fails at the start rather than at the save.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error(shown + ": cannot write in " + dir + ": " + why(errno));

  // The lock first: a second emulator must not even read a file the first
  // one is about to replace.
  const std::string lock = target + ".lock";
  file->lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file->lock_fd_ < 0) throw std::runtime_error(shown + ": cannot open the lock " + lock + ": " + why(errno));
  // LOCK_NB fails at once instead of waiting. The lock lasts while lock_fd_ is open, and a throw
  // below drops it because `file` is destroyed.
  if (::flock(file->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      throw std::runtime_error(shown + ": in use by another emulator (" + lock + " is locked)");
    throw std::runtime_error(shown + ": cannot lock " + lock + ": " + why(errno));
  }

  // Links are already resolved, so one found here is refused. O_NONBLOCK keeps the open from
  // hanging on a FIFO before the type check below.
  const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // content_ stays nullopt, which differs from an existing empty file, whose content is an empty
    // string. The lock is kept.
    if (errno == ENOENT) return file;  // a new battery
    throw std::runtime_error(shown + ": cannot read " + target + ": " + why(errno));
  }
  struct stat st {};
  std::string text;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<std::size_t>(st.st_size) <= kMaxBatteryFileSize) {
    char buf[4096];
    ssize_t n;
    // The size is checked again while reading, as the file can grow after fstat.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxBatteryFileSize)
      text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The checks that throw come after the close, so the descriptor does not leak.
  if (!regular) throw std::runtime_error(shown + ": " + target + " is not a regular file");
  if (text.size() > kMaxBatteryFileSize || static_cast<std::size_t>(st.st_size) > kMaxBatteryFileSize)
    throw std::runtime_error(shown + ": " + target + " is too large for a battery file");
  // A rename needs rights on the directory only, so without this check a read-only file would be
  // replaced.
  if (::access(target.c_str(), W_OK) != 0)
    throw std::runtime_error(shown + ": cannot replace " + target + ": " + why(errno));
  file->content_ = std::move(text);
  return file;
}

BatteryFile::~BatteryFile() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool BatteryFile::save(const Board& board, std::string& error) const {
  return save_text(board.device<RtcModel>().save_battery(), error);
}

bool BatteryFile::save_text(const std::string& text, std::string& error) const {
  // Made in the target's directory because rename cannot cross file systems.
  std::string tmp = target_ + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot save the RTC battery file " + target_ + ": " + why(errno);
    return false;
  }
  struct stat st {};
  // mkostemp creates the file with mode 0600; the permissions of the file being replaced are
  // carried over, or 0644 is set for a new one.
  const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  // The data must be on disk before the rename, or a crash could leave the final name on
  // incomplete content.
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  // Taken before close, which may overwrite errno.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), target_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    error = "cannot save the RTC battery file " + target_ + ": " + why(err) + "; it keeps its old state";
    return false;
  }
  // The rename itself reaches the disk with the directory.
  const int dir = ::open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place here, so a failure to sync the directory does not turn the
  // save into an error.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<std::int64_t> battery_elapsed(std::int64_t saved_utc, std::int64_t now_utc) {
  std::int64_t elapsed = 0;
  // The times come from a file and may be extreme: the lowest 64-bit value subtracted from 1
  // overflows and gives nullopt.
  if (__builtin_sub_overflow(now_utc, saved_utc, &elapsed)) return std::nullopt;
  if (elapsed > kMaxBatteryAgeSeconds || elapsed < -kMaxBatteryAgeSeconds) return std::nullopt;
  // Negative when the host's clock is behind the save time.
  return elapsed;
}

std::unique_ptr<BatteryFile> setup_rtc(Board& board, const RtcStart& start,
                                       const std::string& battery_path) {
  auto& rtc = board.device<RtcModel>();
  // Done even when a battery file will override it, so a bad --rtc date is refused in either case.
  switch (start.kind) {
    case RtcStart::Kind::kZero:
      rtc.set_power_on_zero();
      break;
    case RtcStart::Kind::kNow:
      rtc.set_power_on_state(host_local_date_time(), true);
      break;
    case RtcStart::Kind::kGiven: {
      std::string reason;
      auto dt = parse_rtc_date_time(start.given, &reason);
      if (!dt) throw std::runtime_error("--rtc " + start.given + ": " + reason);
      rtc.set_power_on_state(*dt, true);
      break;
    }
  }
  if (battery_path.empty()) return nullptr;

  auto file = BatteryFile::open(battery_path);
  if (!file->content()) return file;  // a new battery: starts as --rtc says, saved at the end
  const std::string& content = *file->content();
  std::int64_t elapsed = 0;
  // Content without a save time is loaded with no time added.
  if (auto saved = RtcModel::battery_saved_utc(content)) {
    auto since = battery_elapsed(*saved, static_cast<std::int64_t>(std::time(nullptr)));
    if (!since)
      throw std::runtime_error("--rtc-file " + battery_path +
                               ": saved-utc lies more than a century from the host's clock");
    elapsed = *since;
  }
  std::string reason;
  if (!rtc.load_battery(content, elapsed, &reason))
    throw std::runtime_error("--rtc-file " + battery_path + ": " + reason);
  return file;
}

}  // namespace vxc5l::app
