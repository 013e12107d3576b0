/* Console line discipline. The terminal does not echo for itself: every
 * character the operator sees of his input is sent back from here. */
#include "siorw.h"

#include "siochar.h"

#define SIORW_CHAR_BS (0x08)
#define SIORW_CHAR_LF (0x0A)
#define SIORW_CHAR_CR (0x0D)
#define SIORW_CHAR_SP (0x20)
#define SIORW_CHAR_TILDE (0x7E)

/* Lead bytes of a two-byte character. */
static bool SIORW_IsLeadByte(int_t c) {
  return ((c >= 0x80) && (c <= 0x9F)) || ((c >= 0xE0) && (c <= 0xFD));
}

/* One entry per call, so that a line feed is always preceded by a carriage
 * return on the line. */
static void SIORW_Echo(int_t c) {
  const int_t entry = c;
  (void)SioWrite(STDOUT, &entry, 1U);
}

extern "C" {

int32_t SioWrite(int32_t file_no, const int_t* buffer, uint32_t writing_b) {
  if ((file_no != STDOUT) && (file_no != STDERR)) {
    return SIORW_ERROR;
  }

  for (uint32_t offset = 0U; offset < writing_b; offset++) {
    /* The carriage return test sees only this call's entries. */
    if ((buffer[offset] == SIORW_CHAR_LF) &&
        ((offset == 0U) || (buffer[offset - 1U] != SIORW_CHAR_CR))) {
      IoPutchar(SIORW_CHAR_CR);
    }
    IoPutchar(buffer[offset]);
  }
  return static_cast<int32_t>(writing_b);
}

int32_t SioRead(int32_t file_no, int_t* buffer, uint32_t reading_b) {
  /* Kept across calls: a two-byte character may straddle two reads. */
  static int32_t sjis_flg = SIORW_FLAG_OFF;

  if (file_no != STDIN) {
    return SIORW_ERROR;
  }

  uint32_t offset = 0U;
  while (offset < reading_b) {
    const int_t char_mem = IoGetchar();
    if (char_mem == -1) {
      /* The partial line is abandoned; its echo stays on the terminal. */
      return SIORW_ERROR;
    }

    if (sjis_flg == SIORW_FLAG_ON) {
      /* Second byte of a two-byte character: taken whatever its value. */
      sjis_flg = SIORW_FLAG_OFF;
      SIORW_Echo(char_mem);
      buffer[offset] = char_mem;
      offset++;
    } else if ((char_mem >= SIORW_CHAR_SP) && (char_mem <= SIORW_CHAR_TILDE)) {
      SIORW_Echo(char_mem);
      buffer[offset] = char_mem;
      offset++;
    } else if (char_mem == SIORW_CHAR_BS) {
      if (offset > 0U) {
        const int_t SP_char = SIORW_CHAR_SP;
        SIORW_Echo(SIORW_CHAR_BS);
        SIORW_Echo(SP_char);
        SIORW_Echo(SIORW_CHAR_BS);
        offset--;
      }
    } else if (char_mem == SIORW_CHAR_CR) {
      buffer[offset] = SIORW_CHAR_LF;
      SIORW_Echo(buffer[offset]);
      return static_cast<int32_t>(offset + 1U);
    } else if (SIORW_IsLeadByte(char_mem)) {
      SIORW_Echo(char_mem);
      buffer[offset] = char_mem;
      offset++;
      sjis_flg = SIORW_FLAG_ON;
    } else {
      /* Control characters, delete and the bytes that start no character. */
    }
  }
  /* Full without a line end; the rest of the line comes with the next read. */
  return static_cast<int32_t>(reading_b);
}

} /* extern "C" */
