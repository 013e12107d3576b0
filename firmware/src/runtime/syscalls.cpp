/* newlib's system calls for a bare-metal target without files or processes.
 * _write and _read, the console, are in retarget.cpp. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

extern "C" {

/* ARM_LIB_HEAP of the memory layout. */
extern uint8_t Image$$ARM_LIB_HEAP$$ZI$$Base[];
extern uint8_t Image$$ARM_LIB_HEAP$$ZI$$Limit[];

namespace {
uint8_t* sbrk_break = nullptr;
}

/* Moves the break within ARM_LIB_HEAP only; the firmware itself allocates
 * nothing, so this serves the library alone. */
void* _sbrk(ptrdiff_t increment) {
  uint8_t* const base = Image$$ARM_LIB_HEAP$$ZI$$Base;
  uint8_t* const limit = Image$$ARM_LIB_HEAP$$ZI$$Limit;
  if (sbrk_break == nullptr) {
    sbrk_break = base;
  }
  uint8_t* const old_break = sbrk_break;
  /* Compared as distances, so that no increment can wrap the pointer. */
  const ptrdiff_t used = old_break - base;
  const ptrdiff_t room = limit - old_break;
  if (increment > room || increment < -used) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  sbrk_break = old_break + increment;
  return old_break;
}

/* Nothing to return to: stop here until a reset. */
__attribute__((noreturn)) void _exit(int status) {
  (void)status;
  for (;;) {
  }
}

int _close(int file) {
  (void)file;
  errno = EBADF;
  return -1;
}

/* The standard streams are the serial console, a character device. */
int _fstat(int file, struct stat* st) {
  (void)file;
  st->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int file) {
  (void)file;
  return 1;
}

off_t _lseek(int file, off_t offset, int whence) {
  (void)file;
  (void)offset;
  (void)whence;
  return 0;
}

int _kill(int pid, int sig) {
  (void)pid;
  (void)sig;
  errno = EINVAL;
  return -1;
}

int _getpid(void) {
  return 1;
}

} /* extern "C" */
