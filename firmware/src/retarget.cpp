/* The standard library's hooks onto the console. Output reaches fputc and
 * SioWrite one character at a time; input comes a line at a time from SioRead
 * through the buffer that fgetc hands out. */
#include "retarget.h"

#include "siorw.h"

/* The input buffer of standard input (row 0). */
static int_t lowsrc_io_buff[IOSTREAM][BUFF_SIZE];

namespace {

/* The library's stdout is line-buffered and its buffer is allocated on first
 * use. A prompt without a line end must reach the terminal before the line is
 * read, and the firmware allocates nothing of its own, so both streams pass
 * every character straight through. Runs with the static constructors, before
 * anything prints. */
__attribute__((constructor)) void RETARGET_InitStreams(void) {
  (void)setvbuf(stdout, nullptr, _IONBF, 0U);
  (void)setvbuf(stdin, nullptr, _IONBF, 0U);
}

}  // namespace

extern "C" {

retarget_file_t __stdin = {0};
retarget_file_t __stdout = {0};

int fputc(int character, FILE* file_p) {
  (void)file_p;
  const int_t temp_data = character;
  (void)SioWrite(STDOUT, &temp_data, 1U);
  return character;
}

int fgetc(FILE* file_p) {
  /* Characters of the last read still to hand out, -1 for good after a
   * failed read; and where the next one is. */
  static int32_t buff_num = 0;
  static int32_t read_pos = 0;

  (void)file_p;
  if (buff_num == 0) {
    buff_num = SioRead(STDIN, &lowsrc_io_buff[0][0], BUFF_SIZE);
    read_pos = 0;
  }
  if (buff_num <= 0) {
    return -1;
  }
  const int_t get_data = lowsrc_io_buff[0][read_pos];
  buff_num--;
  read_pos++;
  return get_data;
}

int ferror(FILE* file_p) {
  (void)file_p;
  return 0;
}

int __backspace(FILE* file_p) {
  (void)file_p;
  return 0;
}

void _ttywrch(int character) {
  (void)character;
}

void _sys_exit(int returncode) {
  (void)returncode;
  for (;;) {
    __asm__ volatile("");
  }
}

char* _sys_command_string(char* cmd, int len) {
  (void)len;
  return cmd;
}

/* Every descriptor is the terminal. */
int _write(int fd, const void* buf, size_t count) {
  (void)fd;
  const unsigned char* const bytes = static_cast<const unsigned char*>(buf);
  for (size_t i = 0U; i < count; i++) {
    (void)fputc(bytes[i], stdout);
  }
  return static_cast<int>(count);
}

/* What fgetc gives, up to and including a line feed, so that the library's own
 * stream functions read the same lines and never wait past a line end. A
 * failed read before any character is an error to the library. */
int _read(int fd, void* buf, size_t count) {
  (void)fd;
  unsigned char* const bytes = static_cast<unsigned char*>(buf);
  size_t n = 0U;
  while (n < count) {
    const int c = fgetc(stdin);
    if (c < 0) {
      break;
    }
    bytes[n] = static_cast<unsigned char>(c);
    n++;
    if (c == '\n') {
      break;
    }
  }
  if ((n == 0U) && (count > 0U)) {
    return -1;
  }
  return static_cast<int>(n);
}

char_t* gets_bounded(char_t* s, size_t size, bool_t* too_long) {
  if ((s == nullptr) || (size == 0U) || (too_long == nullptr)) {
    return nullptr;
  }

  size_t stored = 0U;
  bool dropped = false;
  bool any_read = false;
  for (;;) {
    const int c = fgetc(stdin);
    if (c < 0) {
      if (!any_read) {
        return nullptr;
      }
      break;
    }
    if (c == '\n') {
      break;
    }
    any_read = true;
    /* Past the buffer's room the line is still read to its end (and echoed),
     * so that the next read starts with the next line. */
    if (stored < (size - 1U)) {
      s[stored] = static_cast<char_t>(c);
      stored++;
    } else {
      dropped = true;
    }
  }
  s[stored] = '\0';
  *too_long = dropped ? 1 : 0;
  return s;
}

} /* extern "C" */
