/* The standard library's character streams on the console: every output
 * stream goes to the terminal and every input stream comes from it, through
 * the line discipline of siorw. */
#ifndef RETARGET_H
#define RETARGET_H

#include <stddef.h>
#include <stdio.h>

#include "v_typedefs.h"

#ifndef STDIN
#define STDIN (0)
#endif
#ifndef STDOUT
#define STDOUT (1)
#endif
#ifndef STDERR
#define STDERR (2)
#endif

#define IOSTREAM (1)    /* buffered input streams */
#define BUFF_SIZE (256) /* entries per input buffer */

/* The firmware's own stream descriptor. The library has a FILE of its own, so
 * this one has a name of its own; it only identifies a stream by number. */
typedef struct retarget_file {
  int_t handle;
} retarget_file_t;

#ifdef __cplusplus
extern "C" {
#endif

extern retarget_file_t __stdin;
extern retarget_file_t __stdout;

/* Hooks the library calls. The stream argument is ignored. */
int fputc(int character, FILE* file_p);
int fgetc(FILE* file_p);
int ferror(FILE* file_p);
int __backspace(FILE* file_p);
void _ttywrch(int character);
void _sys_exit(int returncode) __attribute__((noreturn));
char* _sys_command_string(char* cmd, int len);

/* The library's system calls for the descriptors of its streams. */
int _write(int fd, const void* buf, size_t count);
int _read(int fd, void* buf, size_t count);

/* One line of standard input into `s`: the characters up to the line feed,
 * which is not stored, then a NUL. At most `size` - 1 characters are stored;
 * the rest of a longer line is still read to its end (and echoed), but
 * dropped, and `*too_long` is set so that the caller refuses the line rather
 * than use its head; it is cleared otherwise. Returns `s`, or a null pointer
 * (and `s` untouched) when the input failed before any character of the line
 * or an argument is null or `size` is 0. */
char_t* gets_bounded(char_t* s, size_t size, bool_t* too_long);

#ifdef __cplusplus
}
#endif

#endif /* RETARGET_H */
